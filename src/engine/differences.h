// Finite-difference stencils of the log-likelihood, from values the caller
// evaluated: the engine's one-knot derivatives, its mixed derivatives of two
// knots and the derivatives in a knot's value and position; and the probes
// that evaluate them along one coordinate or at the corners of two.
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

// The values the stencils above take, probed by moving the state:
// move(i, delta) shifts coordinate i by delta and evaluate() returns the
// log-likelihood there. Both return the state to where it started (up to the
// rounding of the moves).

// f(+h), f(-h) and f at the restored state, which is evaluated again rather
// than taken from the caller.
struct AxisValues {
  double up;
  double down;
  double mid;
};
template <typename Move, typename Evaluate>
AxisValues probeAxis(Move move, Evaluate evaluate, int i, double h) {
  move(i, h);
  const double up = evaluate();
  move(i, -2.0 * h);
  const double down = evaluate();
  move(i, h);
  const double mid = evaluate();
  return {up, down, mid};
}

// f at the four corners (+-h, +-h) of coordinates i and j; the first sign is
// i's. The corners are visited in the order ++, -+, --, +-.
struct CornerValues {
  double pp;
  double mm;
  double mp;
  double pm;
};
template <typename Move, typename Evaluate>
CornerValues probeCorners(Move move, Evaluate evaluate, int i, int j, double h) {
  move(i, h);
  move(j, h);
  const double pp = evaluate();
  move(i, -2.0 * h);
  const double mp = evaluate();
  move(j, -2.0 * h);
  const double mm = evaluate();
  move(i, 2.0 * h);
  const double pm = evaluate();
  move(i, -h);
  move(j, h);
  return {pp, mm, mp, pm};
}

}  // namespace engine
}  // namespace tarvemix
