// The mass above a point and the mean excess over the point of that mass, in
// log space: where a proportional-hazards fit's baseline lies far below the
// data (covariates far from 0), its mass above the data's times is far below
// the range of doubles, yet the ratios the knot search needs (the mean
// excess, and one end's mass over another's) are ordinary numbers.
#pragma once

#include <vector>

#include "newton/baseline.h"

namespace tarvemix {
namespace newton {

struct LogUpper {
  double logMass;  // log of the mass above x (-Inf where there is none)
  double excess;   // integral of (t - x) f(t) over t > x, over that mass (0 without mass)
};

// Suffix sums over the knots, each kept as a log and a ratio: O(log K) per
// query after an O(K) set-up.
class UpperLogTable {
 public:
  explicit UpperLogTable(const Baseline& base);
  LogUpper at(double x) const;

 private:
  const Baseline& base_;
  std::vector<LogUpper> knot_;  // above each knot
};

}  // namespace newton
}  // namespace tarvemix
