// Central differences of the log-likelihood in knot values, and the
// one-knot Newton update built on them. Every probe is a relative move of
// b followed by llk(); the moves are undone by the opposite moves.
#include <algorithm>
#include <cmath>

#include "actSetBase.h"
#include "console.h"

std::array<double, 2> actSetBase::numericDervs(int k) {
  move_act_b(k, h);
  const double fUp = llk();
  move_act_b(k, -2.0 * h);
  const double fDown = llk();
  move_act_b(k, h);
  // Evaluated again at the restored state rather than taken from the caller.
  const double fMid = llk();
  return {(fUp - fDown) / (2.0 * h), (fUp + fDown - 2.0 * fMid) / (h * h)};
}

double actSetBase::numericParitialDerv(int i, int j) {
  move_act_b(i, h);
  move_act_b(j, h);
  const double fPP = llk();
  move_act_b(i, -2.0 * h);
  const double fMP = llk();
  move_act_b(j, -2.0 * h);
  const double fMM = llk();
  move_act_b(i, 2.0 * h);
  const double fPM = llk();
  move_act_b(i, -h);
  move_act_b(j, h);
  // Divided by 4h, not 4h^2: h times the mixed second derivative, the scale
  // in which the ICM step compares it with the diagonal.
  return (fPP + fMM - fMP - fPM) / (4.0 * h);
}

void actSetBase::update1Var(int k) {
  if (actInds.empty()) return;
  if (k > actInds.back()) {
    Rprintf("Warning: invalid (large) index selected in update1Var\n");
    return;
  }
  if (k < actInds.front()) {
    Rprintf("Warning: invalid (small) index selected in update1Var\n");
    return;
  }
  addActive(k);
  const std::array<double, 2> d = numericDervs(k);
  const double g = d[0];
  const double H = d[1];
  const std::array<double, 2> lim = getLimits(k);
  const double L0 = llk();

  // A probe that met an impossible state (-Inf) makes the step infinite or
  // not a number, which the clamps below would not catch: take the unit
  // step instead.
  if (H < 0 && std::isfinite(g / H)) {
    // Newton step clamped to the limits (lower first, upper last), halved
    // while worse, and taken back if ten halvings do not help.
    double step = -g / H;
    step = std::max(step, lim[0]);
    step = std::min(step, lim[1]);
    move_act_b(k, step);
    double L = llk();
    double c = -step;
    for (int t = 0; t < 10 && L < L0; ++t) {
      c *= 0.5;
      move_act_b(k, c);
      L = llk();
    }
    if (L < L0) move_act_b(k, c);
  } else {
    // Not concave here (or not a number): a unit step uphill, halved while
    // worse; the last halving stays even if still worse.
    const double step = g < 0 ? std::max(-1.0, lim[0]) : std::min(lim[1], 1.0);
    move_act_b(k, step);
    double L = llk();
    double c = -step;
    for (int t = 0; t < 25 && L < L0; ++t) {
      c *= 0.5;
      move_act_b(k, c);
      L = llk();
    }
  }
  checkAllActive();
}
