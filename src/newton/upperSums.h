// Masses above a point, M(x) = integral of exp(phi) over (x, Inf), for the
// derivatives of the proportional-hazards log-likelihood.
//
// M(x) splits into a local part (the piece of the segment or tail that holds
// x, up to its next knot) and the sum of every whole element above that knot
// (the segments, then the right tail). The whole elements' gradients and
// Hessian pieces are the same for every point of one gap, so a sum over
// observations of gradients, outer products and Hessian pieces of log M is
// collected per gap (a coefficient per gap or pair of gaps) and expanded
// once at the end: O(n + K^3) for the Hessian instead of O(n K^2).
#pragma once

#include <vector>

#include "newton/baseline.h"

namespace tarvemix {
namespace newton {

// Nonzero entries of the gradient of log M (M a mass), in the indices of the
// full parameter vector (p coefficients first).
struct LogMassGradient {
  std::vector<int> index;
  std::vector<double> value;
  void from(const MassTerm& term, int p, int slots);
  // The same with the entries multiplied by `inv` instead of 1 / term.mass.
  void fromScaled(const MassTerm& term, int p, int slots, double inv);
};

// The gradient of log M(x) = (local + suffix) / M: the local part's entries
// (already divided by M), the index of the first whole element above x
// (K = none) and the suffix's factor `alpha`: 1 / M, or in a log-scaled
// table (see SuffixTable) the suffix's unit over M. `unit` is the suffix's
// unit in the scale of the row's local term (1 in an ordinary table).
struct UpperSplit {
  LogMassGradient local;
  int suffix = 0;
  double alpha = 0.0;
  double unit = 1.0;
};

// Whole elements e = 0 .. K-1 (segment e for e < K-1, the right tail for
// e = K-1) and their suffix sums.
//
// A log-scaled table serves baselines whose masses leave the range of
// doubles: each suffix m is kept in its own unit exp(ref_m) (its log mass,
// or for a right tail of zero scale exp(phi) at the last knot), its gradient
// and Hessian pieces relative to that unit, and each row's local term in a
// unit of its own, exp(S) with S at least the suffix's ref; M(x) is then
// returned in units of exp(S), and log M(x) = S + log of it. Ratios of the
// masses never under- or overflow there, however far below the peak the
// density falls.
class SuffixTable {
 public:
  SuffixTable(const Baseline& base, const std::vector<SegmentPiece>& whole,
              bool logScaled = false);
  // Mass above x with the local part's derivatives in `local`; `split` gets
  // the gradient of log M(x). Returns M(x).
  double above(double x, MassTerm& local, UpperSplit& split, int p) const {
    int hint = 0;
    return above(x, local, split, p, hint);
  }
  // The same, x located from `hint` (see locateFrom in massAbove.h).
  double above(double x, MassTerm& local, UpperSplit& split, int p, int& hint) const;
  // log M(x), with `local` and `split` as above() gives them. Far in the right
  // tail (see logRightTailTerm), and everywhere in a log-scaled table,
  // `local` holds the mass and its derivatives scaled by one common factor;
  // `scaled` gets the mass in that scale (M(x) itself elsewhere), the
  // divisor of `local`'s Hessian pieces.
  double logAbove(double x, MassTerm& local, UpperSplit& split, int p, int& hint,
                  double& scaled) const;
  // The total mass, split in the same way (the left tail is local); in a
  // log-scaled table in the unit of its local term, whose log goes to
  // `logTotal` (the log of the returned mass elsewhere).
  double total(MassTerm& local, UpperSplit& split, int p) const;
  double total(MassTerm& local, UpperSplit& split, int p, double& logTotal) const;

  bool logScaled() const { return logScaled_; }
  // Log-scaled: exp(ref_e - ref_{e-1}), the unit of suffix e in that of e - 1.
  double unitRatio(int e) const { return ratio_[static_cast<std::size_t>(e)]; }

  int elements() const { return k_; }
  int slots() const { return slots_; }
  // Gradient of the whole elements e >= m over the slots (m = 0 .. K).
  const double* sum(int m) const {
    return grad_.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(slots_);
  }
  double massFrom(int m) const { return mass_[static_cast<std::size_t>(m)]; }
  const std::vector<HessianPiece>& pieces() const { return pieces_; }

 private:
  double finish(MassTerm& local, int m, UpperSplit& split, int p) const;
  void buildLogScaled();
  // Log-scaled: M(x) in the unit exp(shift) with its local part in `local`.
  double aboveScaled(double x, MassTerm& local, UpperSplit& split, int p, int& hint,
                     double& shift) const;
  double finishScaled(MassTerm& local, int m, double shift, UpperSplit& split, int p) const;

  const Baseline& base_;
  const std::vector<SegmentPiece>& whole_;
  int k_;
  int slots_;
  bool logScaled_;
  std::vector<double> mass_;         // mass of the elements e >= m (log-scaled: 1)
  std::vector<double> grad_;         // (K + 1) x slots
  std::vector<HessianPiece> pieces_;  // element e's piece (may be empty: i < 0)
  // Log-scaled only.
  std::vector<double> logMass_;  // log of the mass of the elements e >= m
  std::vector<double> ref_;      // log of suffix m's unit
  std::vector<double> ratio_;    // see unitRatio()
  Baseline leftShifted_;         // phi - leftShift_: left-tail rows' local terms
  double leftShift_ = 0.0;
};


// Coefficients collected per gap during a pass over the observations, and
// their expansion into a gradient and Hessian (row-major, `dimension`
// square, baseline slots after p coefficients).
class SuffixSums {
 public:
  SuffixSums(const SuffixTable& table, int p, bool hessian);

  // c g (g the gradient of a log M).
  void gradient(const UpperSplit& u, double c);
  // c u u' when &u == &v, else c (u v' + v u'); only the parts that involve
  // a suffix (the local-local part is the caller's).
  void outer(const UpperSplit& u, const UpperSplit& v, double c);
  // c times the Hessian pieces of the suffix of M (not log M).
  void pieces(const UpperSplit& u, double c);
  // c x g' + its transpose: the suffix part.
  void betaCross(const double* x, const UpperSplit& u, double c);

  void expand(std::vector<double>& grad, std::vector<double>* hess, int dimension) const;

 private:
  // The unit of suffix m's entries in d_: its whole elements' mass (1 when
  // it has none).
  double suffixUnit(int m) const {
    const double mass = table_.massFrom(m);
    return mass > 0.0 ? mass : 1.0;
  }

  const SuffixTable& table_;
  int p_;
  int rows_;   // K + 1 suffix indices
  int slots_;
  bool hessian_;
  std::vector<double> g_;   // per suffix
  std::vector<double> pc_;  // per suffix: pieces of every element from it on
  std::vector<double> q_;   // slots x rows: local slot times suffix
  std::vector<double> d_;   // rows x rows: suffix times suffix, in suffixUnit()s
  std::vector<double> b_;   // p x rows: coefficient times suffix
};

}  // namespace newton
}  // namespace tarvemix
