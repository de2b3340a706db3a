// Finite-difference stencils of the log-likelihood, from values the caller
// evaluated: the engine's one-knot derivatives, its mixed derivatives of two
// knots and the derivatives in a knot's value and position.
#pragma once

#include <array>

namespace tarvemix {
namespace engine {

// {first, second} difference from the values a step hUp above and a step
// hDown below the middle value mid (hUp = hDown = h: the central
// differences (up - down) / 2h and (up + down - 2 mid) / h^2). With unequal
// steps the second difference keeps the same form, which leaves a term
// f' (hUp - hDown) / (hUp hDown) in it; the position derivatives of a knot
// next to a close neighbour are computed this way.
inline std::array<double, 2> centralDifferences(double up, double down, double mid, double hUp,
                                                double hDown) {
  return {(up - down) / (hUp + hDown), (up + down - 2.0 * mid) / (hUp * hDown)};
}

// Four-point mixed difference (f(+,+) + f(-,-) - f(-,+) - f(+,-)) / scale.
inline double mixedDifference(double pp, double mm, double mp, double pm, double scale) {
  return (pp + mm - mp - pm) / scale;
}

}  // namespace engine
}  // namespace tarvemix
