// The derivative vector of the proportional-hazards model in closed form.
//
// Raising b[j] by delta as a temporary kink between the knots lo < j < hi
// moves every grid value b[i] of that segment by delta * w_j(i), the tent
// w_j(i) = (x[i] - x[lo]) / (x[j] - x[lo]) for i <= j and
// (x[hi] - x[i]) / (x[hi] - x[j]) for i >= j. So the derivative is
// sum_i G[i] w_j(i) with G the gradient of llk over the grid values, and
// G itself follows from the gradient over the interval masses p[i]: with T
// the total mass, U_j the mass above x[j] and c = 1 - leftMass - rightMass,
// the survival S_j = rightMass + c U_j / T has dS_j/dp_i = (c / T)
// (1[i > j] - U_j / T), and an exact time adds b[r] - log T. Every sum over
// j < i is a running sum along the grid: one pass over the observations,
// one over the grid.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/infinities.h"
#include "model/LogConCenPH.h"

namespace tarvemix {
namespace model {

namespace {

// M0 = int_0^1 exp(e t) dt and M1 = int_0^1 t exp(e t) dt for e <= 0,
// accurate also for small |e| (series) where the closed forms cancel.
void expMoments(double e, double& m0, double& m1) {
  if (e > -0.5) {
    double term = 1.0;  // e^k / k!
    m0 = 0.0;
    m1 = 0.0;
    for (int k = 0; k < 30; ++k) {
      if (k > 0) term *= e / k;
      m0 += term / (k + 1);
      m1 += term / (k + 2);
    }
    return;
  }
  const double ee = std::exp(e);
  m0 = std::expm1(e) / e;
  m1 = (ee * (e - 1.0) + 1.0) / (e * e);
}

// Derivatives of the mass w * int_0^1 exp(u + (v - u) t) dt of a finite
// interval in its left (u) and right (v) values; 0 when either is -Inf.
void segmentMassGradient(double w, double u, double v, double& dU, double& dV) {
  dU = 0.0;
  dV = 0.0;
  if (u == tarvemix::kNegInf || v == tarvemix::kNegInf) return;
  const double d = v - u;
  double m0, m1;
  if (d <= 0.0) {
    expMoments(d, m0, m1);
    const double scale = w * std::exp(u);
    dV = scale * m1;
    dU = scale * (m0 - m1);
  } else {
    // Expanded from the higher (right) end so that nothing overflows.
    expMoments(-d, m0, m1);
    const double scale = w * std::exp(v);
    dU = scale * m1;
    dV = scale * (m0 - m1);
  }
}

}  // namespace

void LogConCenPH::analyticDervVec() {
  const int n = static_cast<int>(x.size());
  std::fill(dervVec.begin(), dervVec.end(), 0.0);
  if (actInds.size() < 2) return;
  // Refreshes the interval masses, their running sums and the survival.
  const double ll = llk();
  if (!(ll > tarvemix::kNegInf && ll < tarvemix::kPosInf)) return;
  const double total = massBelow_[n - 1];

  // Per grid position: the derivative of the observation terms in S_j, and
  // the number of exact times there (each adds b[r]).
  std::vector<double> dS(n, 0.0);
  std::vector<double> exactAt(n, 0.0);
  double exactCount = 0.0;
  const int nObs = static_cast<int>(lInd.size());
  for (int i = 0; i < nObs; ++i) {
    const int l = lInd[i];
    const int r = rInd[i];
    const double v = nu[i];
    if (l == r) {
      exactCount += 1.0;
      exactAt[r] += 1.0;
      if (std::fabs(v - 1.0) > 1e-8) dS[r] += (v - 1.0) / survival[r];
    } else {
      const double q = intervalProbability(l, r, v);
      dS[l] += v * std::pow(survival[l], v - 1.0) / q;
      // A survival of 0 (all mass below x[r]) has nothing above it to move.
      if (survival[r] > 0.0) dS[r] -= v * std::pow(survival[r], v - 1.0) / q;
    }
  }

  // dllk/dp_i = -exactCount / T + baseScale (sum_{j < i} dS_j - sum_j dS_j U_j / T).
  double weighted = 0.0;
  for (int j = 0; j < n; ++j)
    if (dS[j] != 0.0) weighted += dS[j] * (massAbove_[j] / total);
  std::vector<double> dP(n, 0.0);
  double below = 0.0;
  for (int i = 1; i < n; ++i) {
    below += dS[i - 1];
    dP[i] = -exactCount / total + baseScale * (below - weighted);
  }

  // Gradient over the grid values: each interval mass depends on the two
  // values at its ends, a tail on the two values of the segment it continues.
  std::vector<double> G(exactAt);
  for (int i = 1; i < n; ++i) {
    const double m = segMass_[i];
    if (i == 1 && x[0] == tarvemix::kNegInf) {
      if (b[1] == tarvemix::kNegInf) continue;
      const double D = b[2] - b[1];
      G[1] += dP[1] * m * (1.0 + 1.0 / D);
      G[2] -= dP[1] * m / D;
    } else if (i == n - 1 && x[n - 1] == tarvemix::kPosInf) {
      if (b[n - 2] == tarvemix::kNegInf) continue;
      const double D = b[n - 3] - b[n - 2];
      G[n - 2] += dP[i] * m * (1.0 + 1.0 / D);
      G[n - 3] -= dP[i] * m / D;
    } else {
      double dU, dV;
      segmentMassGradient(dx[i - 1], b[i - 1], b[i], dU, dV);
      G[i - 1] += dP[i] * dU;
      G[i] += dP[i] * dV;
    }
  }

  // The tents: running sums from the left knot and from the right knot.
  std::vector<double> fromRight(n, 0.0);
  for (std::size_t m = 0; m + 1 < actInds.size(); ++m) {
    const int lo = actInds[m];
    const int hi = actInds[m + 1];
    if (hi - lo < 2) continue;
    double acc = 0.0;
    for (int j = hi - 1; j > lo; --j) {
      fromRight[j] = acc;  // sum over j < i < hi
      acc += G[j] * (x[hi] - x[j]);
    }
    acc = 0.0;
    for (int j = lo + 1; j < hi; ++j) {
      acc += G[j] * (x[j] - x[lo]);  // sum over lo < i <= j
      // Twice the derivative, the scale of the numeric probes.
      dervVec[j] = 2.0 * (acc / (x[j] - x[lo]) + fromRight[j] / (x[hi] - x[j]));
    }
  }
}

}  // namespace model
}  // namespace tarvemix
