// Central differences of the log-likelihood in knot values, and the
// one-knot Newton update built on them. Every probe is a relative move of
// b followed by llk(); the moves are undone by the opposite moves.
#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "common/infinities.h"
#include "engine/actSetBase.h"
#include "engine/differences.h"
#include "engine/stepHalving.h"

namespace tarvemix {
namespace engine {

std::array<double, 2> actSetBase::numericDervs(int k) {
  const AxisValues f = probeAxis([this](int i, double d) { move_act_b(i, d); },
                                 [this]() { return llk(); }, k, h);
  return centralDifferences(f.up, f.down, f.mid, h, h);
}

double actSetBase::numericParitialDerv(int i, int j) {
  const CornerValues f = probeCorners([this](int t, double d) { move_act_b(t, d); },
                                      [this]() { return llk(); }, i, j, h);
  // Divided by 4h, not 4h^2: h times the mixed second derivative, the scale
  // in which the ICM step compares it with the diagonal.
  return mixedDifference(f.pp, f.mm, f.mp, f.pm, 4.0 * h);
}

void actSetBase::update1Var(int k) {
  if (actInds.empty()) return;
  if (k > actInds.back()) {
    warn("invalid (large) index selected in update1Var");
    return;
  }
  if (k < actInds.front()) {
    warn("invalid (small) index selected in update1Var");
    return;
  }
  addActive(k);
  const std::array<double, 2> d = numericDervs(k);
  const double g = d[0];
  const double H = d[1];
  const std::array<double, 2> lim = getLimits(k);
  const double L0 = llk();

  // A trial that is not a number counts as worse than the start, like one
  // at -Inf: comparisons with NaN are false, so `!(L >= L0)` rather than
  // `L < L0`.
  auto worse = [L0](double L) { return !(L >= L0); };
  auto evaluate = [this]() { return llk(); };
  // The step's fractions, once `step` is set below.
  double step = 0.0;
  auto moveBy = [this, k, &step](double c) { move_act_b(k, c * step); };
  // A probe that met an impossible state (-Inf) makes the step infinite or
  // not a number: take the unit step instead.
  if (H < 0 && std::isfinite(g / H)) {
    // Newton step clamped to the limits (lower first, upper last), halved
    // while worse, and taken back if ten halvings do not help. std::max and
    // std::min pass a NaN step through, so a step that is not a number
    // (from a gradient or curvature that is not finite) is no move.
    step = -g / H;
    step = std::max(step, lim[0]);
    step = std::min(step, lim[1]);
    if (std::isnan(step)) step = 0.0;
    move_act_b(k, step);
    const Halving back = halveBack(llk(), 10, moveBy, evaluate, worse);
    if (back.stillWorse) moveBy(back.lastFraction);
  } else {
    // Not concave here (or not a number): a unit step uphill, halved while
    // worse; the last halving stays if it is merely worse, but a state
    // whose likelihood is not a number, or -Inf from a finite start, is
    // taken back.
    step = g < 0 ? std::max(-1.0, lim[0]) : std::min(lim[1], 1.0);
    if (std::isnan(step)) step = 0.0;
    move_act_b(k, step);
    const Halving back = halveBack(llk(), 25, moveBy, evaluate, worse);
    const double L = back.llk;
    const bool broken = std::isnan(L) || (L == tarvemix::kNegInf && L0 > tarvemix::kNegInf);
    if (broken) moveBy(back.lastFraction);
  }
  checkAllActive();
}

}  // namespace engine
}  // namespace tarvemix
