// LogConCenPH: damped Newton steps on the regression coefficients with the
// baseline held fixed, and second derivatives of the full log-likelihood
// over coefficients and knot values.
//
// Parameter index t: 0 .. k-1 are the coefficients, k .. k+nAct-1 the
// log-density values at the active knots in order.
#include <cmath>

#include "model/LogConCenPH.h"
#include "qp/Cholesky.h"

namespace tarvemix {
namespace model {

void LogConCenPH::calcNuDerv() {
  const int k = regCoefs.size();
  llk();  // through the virtual interface: refreshes cumMass and baseScale
  const double l0 = nullk();
  const double c = l0 + l0;
  if (k < 1) return;

  for (int i = 0; i < k; ++i) {
    regCoefs[i] += h;
    llkUp[i] = nullk();
    regCoefs[i] -= 2.0 * h;
    llkDown[i] = nullk();
    regCoefs[i] += h;
    nuGrad[i] = (llkUp[i] - llkDown[i]) / (2.0 * h);
    nuHess[i][i] = (llkUp[i] + llkDown[i] - c) / (h * h);
  }

  for (int a = 0; a + 1 < k; ++a) {
    for (int j = a + 1; j < k; ++j) {
      regCoefs[a] += h;
      regCoefs[j] += h;
      const double pp = nullk();
      regCoefs[a] -= 2.0 * h;
      regCoefs[j] -= 2.0 * h;
      const double mm = nullk();
      regCoefs[a] += h;
      regCoefs[j] += h;
      const double v =
          (mm + pp + c - llkDown[a] - llkUp[a] - llkDown[j] - llkUp[j]) / (h * h * 4.0);
      nuHess[a][j] = v;
      nuHess[j][a] = v;
    }
  }
  updateNu();
}

double LogConCenPH::updateRegress() {
  const int k = regCoefs.size();
  // Nothing to solve without coefficients.
  if (k < 1) return 0.0;

  const double l0 = llk();
  calcNuDerv();
  QuadProgPP::Vector<double> step(k);

  for (int i = 0; i < k; ++i) {
    nuGrad[i] = -nuGrad[i];
    for (int j = 0; j < k; ++j) nuHess[i][j] = -nuHess[i][j];
  }
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) hessChol[i][j] = nuHess[i][j];

  // When the negated Hessian is not positive definite, add a ridge that
  // doubles from 1 up to 512.
  bool factorised = QuadProgPP::cholesky_decomposition_safe(hessChol);
  double ridge = 1.0;
  for (int attempt = 0; !factorised && attempt < 10; ++attempt) {
    hessChol = nuHess;
    for (int i = 0; i < k; ++i) hessChol[i][i] += ridge;
    ridge *= 2.0;
    factorised = QuadProgPP::cholesky_decomposition_safe(hessChol);
  }
  if (!factorised) return 1.0;

  QuadProgPP::cholesky_solve(hessChol, step, nuGrad);
  if (std::isnan(step[0])) return 1.0;

  for (int i = 0; i < k; ++i) {
    step[i] = -step[i];
    regCoefs[i] += step[i];
  }
  double l1 = nullk();

  if (l0 > l1) {
    // Halve back towards the start: offsets s/2, s/4, ..., s/32, then 0.
    for (int i = 0; i < k; ++i) step[i] = -step[i];
    for (int t = 0; t < 5 && l0 > l1; ++t) {
      for (int i = 0; i < k; ++i) {
        step[i] *= 0.5;
        regCoefs[i] += step[i];
      }
      l1 = nullk();
    }
    if (l0 > l1) {
      for (int i = 0; i < k; ++i) regCoefs[i] += step[i];
      l1 = nullk();
    }
  }
  return l1 - l0;
}

void LogConCenPH::moveCovOrBase(int t, double delta) {
  const int k = regCoefs.size();
  if (t < k) {
    regCoefs[t] += delta;
    updateNu();
  } else {
    move_act_b(actInds[t - k], delta);
  }
}

double LogConCenPH::partialDerCovOrBase(int t, int u) {
  if (t == u) {
    moveCovOrBase(t, h);
    const double lp = llk();
    moveCovOrBase(t, -2.0 * h);
    const double lm = llk();
    moveCovOrBase(t, h);
    const double l0 = llk();
    return (lm + lp - (l0 + l0)) / (h * h);
  }
  moveCovOrBase(t, h);
  moveCovOrBase(u, h);
  const double lpp = llk();
  moveCovOrBase(t, -2.0 * h);
  const double lmp = llk();
  moveCovOrBase(u, -2.0 * h);
  const double lmm = llk();
  moveCovOrBase(t, 2.0 * h);
  const double lpm = llk();
  moveCovOrBase(t, -h);
  moveCovOrBase(u, h);
  return (lmm + lpp - lpm - lmp) / (4.0 * h * h);
}

}  // namespace model
}  // namespace tarvemix
