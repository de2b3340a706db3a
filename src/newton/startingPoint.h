// The first state of a fit: knots at the smallest, middle and largest finite
// end (without a left tail, the smallest end that some observation needs
// mass above or at: right-censored times below it are left out), phi from a
// normal shape fitted to the observations, tails where the support is
// unbounded, coefficients 0.
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

// `ends`: the distinct finite ends, ascending (at least two).
Baseline startingBaseline(const Observations& data, const std::vector<double>& ends,
                          TailMode left, TailMode right);

}  // namespace newton
}  // namespace tarvemix
