// A trial point of a Newton step inside the concavity constraints: the
// step is cut at the first constraint it would break (ratio test), and the
// constraint reached is then acted on (a kink at zero removes its knot, a
// tail meeting its segment's slope removes the end knot, a tail scale at
// zero leaves no tail), which leaves the density as it is.
#pragma once

#include <vector>

#include "newton/baseline.h"

namespace tarvemix {
namespace newton {

enum class Block { None, Kink, LeftScale, RightScale, LeftMargin, RightMargin };

struct Trial {
  Baseline base;
  std::vector<double> beta;
  Block block = Block::None;
  int blockIndex = -1;
  double alpha = 1.0;
};

// Smallest alpha in (0, upTo] with c + b alpha + a alpha^2 reaching 0, given
// a non-negative value at 0; `upTo` when there is none.
double firstRoot(double a, double b, double c, double upTo);

// The state after `delta` (full parameter vector, p coefficients first),
// cut by the ratio test. A tail in slope coordinates steps its slope.
Trial makeTrial(const Baseline& base, const std::vector<double>& beta,
                const std::vector<double>& delta, int p, bool leftSlope, bool rightSlope);

void applyBlock(Trial& trial);

}  // namespace newton
}  // namespace tarvemix
