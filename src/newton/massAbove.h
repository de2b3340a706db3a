// The baseline's log-density and its masses above a point and between two,
// for the passes over the observations: one location of a point in the knot
// sequence serves its density and its mass, and the location starts from
// where the last search for the point ended (from one pass to the next the
// knots change little). The masses are those of the passes without
// derivatives.
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/segmentIntegrals.h"

namespace tarvemix {
namespace newton {

// Index of the last of the sorted knots t at or below x (-1 below t[0]), as
// Baseline::locate, looked for first at `hint` and the knots next to it
// (where the last search for the same point ended, before a knot was added
// or removed); `hint` becomes the answer.
int locateFrom(const std::vector<double>& t, double x, int& hint);

// Whether x lies far inside a right tail of positive, finite scale u: where
// the mass above x, u exp(phi_K - (x - t_K) / u), nears the end of the range
// of doubles (the exponent below kFarTailExponent). Its log is known in
// closed form however far out x lies; nearer the knot the mass is computed
// as a mass.
constexpr double kFarTailExponent = -500.0;
bool farInRightTail(const Baseline& base, double x);

// For x far in the right tail: log M(x) = log u + phi_K - (x - t_K) / u, and in
// `term` (reset to the baseline's slots) the mass and its derivatives over
// (phi_K, u) divided by exp(phi_K - (x - t_K) / u). Every ratio of a
// derivative to the mass is that of M itself, but none of them underflows
// where M leaves the range of doubles.
double logRightTailTerm(const Baseline& base, double x, MassTerm& term);

class MassAbove {
 public:
  // `whole` from base.fullSegments(); both must outlive this object.
  MassAbove(const Baseline& base, const std::vector<SegmentPiece>& whole);

  // Index of the last knot at or below x (-1 below the first knot), as
  // Baseline::locate, searched from `hint` (updated).
  int locate(double x, int& hint) const { return locateFrom(base_.knots(), x, hint); }
  // log f(x) for x located at knot index j (-Inf where there is no mass).
  double logDensity(double x, int j) const;
  // The same with its gradient over the baseline's slots added into `grad`
  // (entries lo..hi and tailSlot), and the second derivative in a tail's
  // scale, as Baseline::logDensity reports them.
  double logDensity(double x, int j, std::vector<double>& grad, int& lo, int& hi,
                    double& tailSecond, int& tailSlot) const;
  // The mass of (x, Inf) for x located at j.
  double above(double x, int j) const;
  // Its log; far in the right tail from its closed form (finite where the
  // mass underflows).
  double logAbove(double x, int j) const;
  // The mass of (l, r], l and r located from their hints: the tails and
  // whole segments as Baseline::mass sums them, a piece that touches a knot
  // from that knot's exp(phi) (one exponential instead of two).
  double between(double l, double r, int& hintL, int& hintR) const;
  double above(double x) const {
    int hint = 0;
    return above(x, locate(x, hint));
  }
  // The mass of (-Inf, x] for x located at j. Where it is small against the
  // total it holds digits that total minus above(x) has lost.
  double below(double x, int j) const;

 private:
  const Baseline& base_;
  int k_;
  double leftScale_;
  double rightScale_;
  std::vector<double> suffix_;     // mass of the segments from knot j on, and the right tail
  std::vector<double> prefix_;     // mass of the left tail and the segments below knot j
  std::vector<double> knotExp_;    // exp(phi) at each knot
  const std::vector<SegmentPiece>& whole_;
  // Baseline::addTail without derivatives.
  void addTail(bool left, double d1, double d2, double& mass) const;
};

}  // namespace newton
}  // namespace tarvemix
