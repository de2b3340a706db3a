// LogConCenPH: damped Newton steps on the regression coefficients with the
// baseline held fixed, and second derivatives of the full log-likelihood
// over coefficients and knot values.
//
// Parameter index t: 0 .. k-1 are the coefficients, k .. k+nAct-1 the
// log-density values at the active knots in order.
#include <array>
#include <cmath>

#include "engine/differences.h"
#include "engine/stepHalving.h"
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
    const std::array<double, 2> d = engine::centralDifferences(llkUp[i], llkDown[i], l0, h, h);
    nuGrad[i] = d[0];
    nuHess[i][i] = d[1];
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
  const RegressionStep r = regressionStep();
  return r.failed ? kRegressFailedGain : r.gain;
}

LogConCenPH::RegressionStep LogConCenPH::regressionStep() {
  const int k = regCoefs.size();
  RegressionStep failure;
  failure.failed = true;
  // Nothing to solve without coefficients.
  if (k < 1) return {};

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
  if (!factorised) return failure;

  QuadProgPP::cholesky_solve(hessChol, step, nuGrad);
  if (std::isnan(step[0])) return failure;

  for (int i = 0; i < k; ++i) {
    step[i] = -step[i];
    regCoefs[i] += step[i];
  }

  // Halve back towards the start: offsets s/2, s/4, ..., s/32, then 0.
  // A likelihood that is not a number does not count as worse.
  auto moveBy = [this, &step, k](double c) {
    for (int i = 0; i < k; ++i) regCoefs[i] += c * step[i];
  };
  auto evaluate = [this]() { return nullk(); };
  auto worse = [l0](double l) { return l0 > l; };
  const engine::Halving back = engine::halveBack(nullk(), 5, moveBy, evaluate, worse);
  double l1 = back.llk;
  if (back.stillWorse) {
    moveBy(back.lastFraction);
    l1 = nullk();
  }
  RegressionStep done;
  done.gain = l1 - l0;
  return done;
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
  auto move = [this](int i, double delta) { moveCovOrBase(i, delta); };
  auto evaluate = [this]() { return llk(); };
  if (t == u) {
    const engine::AxisValues f = engine::probeAxis(move, evaluate, t, h);
    return engine::centralDifferences(f.up, f.down, f.mid, h, h)[1];
  }
  const engine::CornerValues f = engine::probeCorners(move, evaluate, t, u, h);
  // The cross corners in the order (+,-), (-,+): the sum is symmetric in
  // them, but the other order can round differently in the last bit, and
  // the reported matrix keeps its rounding.
  return engine::mixedDifference(f.pp, f.mm, f.pm, f.mp, 4.0 * h * h);
}

}  // namespace model
}  // namespace tarvemix
