// The log-concave density of a fit: knots t_0 < ... < t_{K-1} at arbitrary
// positions, the log-density phi at each knot (straight between knots), and
// optional exponential tails beyond the outer knots.
//
// A tail is described by its scale u = 1 / |slope| (mass exp(phi_end) u), so
// that "no tail" is the boundary u = 0 of a free tail. A tied tail continues
// the neighbouring segment (its scale follows from phi). phi is kept
// unnormalised by the optimiser; normalise() shifts it to total mass 1.
//
// Parameter slots of the baseline (used by gradients and Hessians): phi_0 ..
// phi_{K-1}, then the left tail's scale (slot K), the right tail's (K + 1).
#pragma once

#include <vector>

#include "newton/segmentIntegrals.h"

namespace tarvemix {
namespace newton {

enum class TailMode { None, Free, Tied };

// A 2 x 2 block of second derivatives over slots i and j (i < j).
struct HessianPiece {
  int i;
  int j;
  double hii;
  double hij;
  double hjj;
};

// The mass of an interval with its gradient over the baseline slots and its
// Hessian as a sum of 2 x 2 blocks. The gradient is valid on phi slots
// [lo, hi] and on the two tail slots (zero when untouched).
struct MassTerm {
  double mass = 0.0;
  int lo = 0;
  int hi = -1;
  std::vector<double> grad;
  std::vector<HessianPiece> pieces;
  void reset(int slots);
};

class Baseline {
 public:
  Baseline() = default;
  Baseline(std::vector<double> knots, std::vector<double> logDens, TailMode left,
           TailMode right, double leftScale, double rightScale);

  int size() const { return static_cast<int>(t_.size()); }
  int slots() const { return size() + 2; }
  const std::vector<double>& knots() const { return t_; }
  const std::vector<double>& phi() const { return phi_; }
  std::vector<double>& phi() { return phi_; }
  TailMode leftMode() const { return leftMode_; }
  TailMode rightMode() const { return rightMode_; }
  // Free tails' scales (the optimiser's parameters); ignored otherwise.
  double& freeLeftScale() { return uLeft_; }
  double& freeRightScale() { return uRight_; }
  double freeLeftScale() const { return uLeft_; }
  double freeRightScale() const { return uRight_; }
  // Effective scales: 0 = no tail; infinity = a tied tail that does not decay.
  double leftScale() const;
  double rightScale() const;
  bool hasLeftMass() const { return leftScale() > 0.0; }
  bool hasRightMass() const { return rightScale() > 0.0; }

  double slope(int segment) const;
  // slope(j - 1) - slope(j) at an interior knot j.
  double kink(int j) const;
  // The concavity margin at an end knot with a free tail: 1 - u s_0 on the
  // left, 1 + u s_{K-2} on the right (>= 0; a single knot has no margin).
  double leftTailMargin() const;
  double rightTailMargin() const;

  // Index of the last knot at or below x: -1 below t_0, K - 1 at or above
  // t_{K-1}.
  int locate(double x) const;
  // False if a tied tail does not decay or any value is not finite.
  bool valid() const;

  double logDensity(double x) const;
  // log-density at x with its gradient over the slots and the second
  // derivative in the tail scale (only tails depend on a scale nonlinearly).
  double logDensity(double x, std::vector<double>& grad, int& lo, int& hi,
                    double& tailSecond, int& tailSlot) const;

  // Mass of (l, r]; with `term` also its gradient and Hessian pieces.
  // `segments` (from fullSegments()) saves recomputing whole segments.
  double mass(double l, double r, MassTerm* term = nullptr,
              const std::vector<SegmentPiece>* segments = nullptr) const;
  // The same with l and r looked for first at `hintL` and `hintR` (where
  // the last search for them ended; both updated, see locateFrom).
  double mass(double l, double r, MassTerm* term, const std::vector<SegmentPiece>* segments,
              int& hintL, int& hintR) const;
  // Mass and derivatives of every whole segment.
  std::vector<SegmentPiece> fullSegments() const;
  double total() const { return mass(-kInfinity(), kInfinity()); }

  // Mass above x and the first moment of that mass about x.
  struct Upper {
    double mass;
    double moment;
  };
  Upper upper(double x) const;

  // Shifts phi so that the total mass is 1; returns the log of the old total.
  double normalise();
  // Shifts phi so that its largest value is 0 (the density is unchanged).
  // Differences of values far from 0 keep only the absolute digits of those
  // values; near 0 they keep their own (see newtonSolve).
  void centre();

  void insertKnot(double x);  // keeps the density unchanged
  void removeKnot(int j);     // interior knots, or an end knot (see .cpp)

  static double kInfinity();

 private:
  void addTail(bool left, double d1, double d2, MassTerm* term, double& mass) const;
  void addSegment(int j, double x1, double x2, MassTerm* term, double& mass,
                  const std::vector<SegmentPiece>* segments) const;

  std::vector<double> t_;
  std::vector<double> phi_;
  TailMode leftMode_ = TailMode::None;
  TailMode rightMode_ = TailMode::None;
  double uLeft_ = 0.0;
  double uRight_ = 0.0;
};

}  // namespace newton
}  // namespace tarvemix
