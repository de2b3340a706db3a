// LogConCen: analytic derivatives of the log-likelihood, first in every grid
// value separately, then by the chain rule through the interpolation between
// active knots in the value of each grid point as if it were a knot.
#include <cmath>

#include "common/infinities.h"
#include "model/LogConCen.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace model {

namespace {

// Observations lighter than this take no part in the derivatives.
constexpr double kMinWeight = 1e-10;

}  // namespace

void LogConCen::calcBaseDervs() {
  const int n = static_cast<int>(x.size());
  const double negInf = tarvemix::kNegInf;
  // A tail continues the segment next to it, so it needs two finite grid
  // points beside the infinite end.
  const bool leftOpen = n >= 3 && x[0] == negInf;
  const bool rightOpen = n >= 3 && x[n - 1] == tarvemix::kPosInf;

  // Derivative of each segment's mass in its left value.
  leftEndDervs[n - 1] = 0.0;
  for (int j = 0; j <= n - 2; ++j) {
    const double width = dx[j];
    const double u = b[j];
    const double v = b[j + 1];
    const double d = v - u;
    if (u == negInf || v == negInf) {
      leftEndDervs[j] = 0.0;
    } else if (segmass::nearFlat(d)) {
      leftEndDervs[j] = std::exp(u) * width * segmass::nearFlatLeftDervFactor(d);
    } else {
      leftEndDervs[j] = -(d * std::exp(u) - (std::exp(v) - std::exp(u))) * width / (d * d);
    }
  }
  if (x[0] == negInf) leftEndDervs[0] = 0.0;

  // Right tail: its mass depends on b[n-2] and, through the slope, on b[n-3].
  // The second dependence belongs to the tail, not to the segment
  // [x[n-3], x[n-2]]: it is kept apart and given to the observations that
  // cover the tail.
  double rightTailInner = 0.0;
  if (rightOpen && b[n - 2] > negInf) {
    const double width = dx[n - 3];
    const double d = b[n - 2] - b[n - 3];
    leftEndDervs[n - 2] = std::exp(b[n - 2]) * width * (1 - d) / (d * d);
    rightTailInner = -(std::exp(b[n - 2]) * width / (d * d));
  }

  // Derivative of each segment's mass in its right value.
  rightEndDervs[0] = 0.0;
  for (int j = 0; j <= n - 2; ++j) {
    const double width = dx[j];
    const double u = b[j];
    const double v = b[j + 1];
    const double d = v - u;
    if (u == negInf || v == negInf) {
      rightEndDervs[j + 1] = 0.0;
    } else if (segmass::nearFlat(d)) {
      rightEndDervs[j + 1] = std::exp(u) * width * segmass::nearFlatRightDervFactor(d);
    } else {
      rightEndDervs[j + 1] = (d * std::exp(v) - (std::exp(v) - std::exp(u))) * width / (d * d);
    }
  }

  // Left tail: its mass depends on b[1] and, through the slope, on b[2]
  // (kept apart like the right tail's).
  double leftTailInner = 0.0;
  if (leftOpen && b[1] > negInf) {
    const double width = dx[1];
    const double d = b[2] - b[1];
    rightEndDervs[1] = std::exp(b[1]) * width * (1 + d) / (d * d);
    leftTailInner = -(std::exp(b[1]) * width / (d * d));
  }

  segmass::fillCumMass(x, dx, b, cumMass, segmass::TailRule::kUnbounded);

  // An interval observation [l, r] adds leftEndDervs[j] / q to every j in
  // [l, r-1] and rightEndDervs[j] / q to every j in [l+1, r]. The factors
  // 1 / q are summed per grid point through difference arrays (+ at the
  // first covered point, - after the last), so the cost is one pass over
  // the observations and one over the grid, whatever the interval widths.
  for (double& d : baseDervs) d = 0.0;
  coverLeft_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  coverRight_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  double weightSum = 0.0;
  const std::size_t m = lInd.size();
  for (std::size_t i = 0; i < m; ++i) {
    const double w = rep[i];
    if (!(w >= kMinWeight)) continue;
    const int l = lInd[i];
    const int r = rInd[i];
    if (l == r) {
      baseDervs[r] += w;
    } else if (l < r) {
      // d/db of w * log(mass of [l, r]) is w / mass times d(mass)/db.
      const double q = (cumMass[r] - cumMass[l]) / w;
      const double factor = 1.0 / q;
      coverLeft_[l] += factor;
      coverLeft_[r] -= factor;
      coverRight_[l + 1] += factor;
      coverRight_[r + 1] -= factor;
      if (l == 0 && leftOpen) baseDervs[2] += leftTailInner / q;
      if (r == n - 1 && rightOpen) baseDervs[n - 3] += rightTailInner / q;
    }
    weightSum += w;
  }
  double left = 0.0;
  double right = 0.0;
  for (int j = 0; j < n; ++j) {
    left += coverLeft_[j];
    right += coverRight_[j];
    if (left != 0.0) baseDervs[j] += leftEndDervs[j] * left;
    if (right != 0.0) baseDervs[j] += rightEndDervs[j] * right;
  }

  // The normalising term: weightSum * log(total mass).
  for (int j = 0; j < n; ++j) {
    double massDerv = leftEndDervs[j] + rightEndDervs[j];
    if (j == 2 && leftOpen) massDerv += leftTailInner;
    if (j == n - 3 && rightOpen) massDerv += rightTailInner;
    baseDervs[j] -= massDerv * weightSum / cumMass[n - 1];
  }

  if (x[0] == negInf) baseDervs[0] = 0.0;
  if (x[n - 1] == tarvemix::kPosInf) baseDervs[n - 1] = 0.0;
}

void LogConCen::baseDervs2ActDervs() {
  const int n = static_cast<int>(x.size());
  for (double& d : dervVec) d = 0.0;
  const std::vector<int>& A = actInds;
  const std::size_t K = A.size();

  // Raising grid point j as a kink between its neighbouring knots p < j < q
  // raises every t in (p, j) by (x[t] - x[p]) / (x[j] - x[p]) and every t in
  // (j, q) by (x[q] - x[t]) / (x[q] - x[j]). Both weighted sums are carried
  // along the gap: `left` over (p, j), `right` over (j, q).
  double leftAtKnot = 0.0;  // left sum of the knot reached at the end of a gap
  for (std::size_t c = 0; c < K; ++c) {
    const int p = A[c];
    const bool last = (c + 1 == K);
    double right = 0.0;
    if (!last) {
      const int q = A[c + 1];
      for (int t = p + 1; t < q; ++t) right += baseDervs[t] * (x[q] - x[t]) / (x[q] - x[p]);
    }
    if (c == 0)
      dervVec[p] = baseDervs[p] + right;
    else if (last)
      dervVec[p] = baseDervs[p] + leftAtKnot;
    else
      dervVec[p] = baseDervs[p] + leftAtKnot + right;
    if (last) break;

    const int q = A[c + 1];
    double left = 0.0;
    for (int j = p + 1; j <= q; ++j) {
      if (j >= p + 2) left = (left + baseDervs[j - 1]) * (x[j - 1] - x[p]) / (x[j] - x[p]);
      if (j == q) break;
      right = right * (x[q] - x[j - 1]) / (x[q] - x[j]) - baseDervs[j];
      dervVec[j] = baseDervs[j] + left + right;
    }
    leftAtKnot = left;
  }

  if (x[0] == tarvemix::kNegInf) dervVec[0] = 0.0;
  if (x[n - 1] == tarvemix::kPosInf) dervVec[n - 1] = 0.0;
}

void LogConCen::calcDervVec() {
  calcBaseDervs();
  baseDervs2ActDervs();
}

}  // namespace model
}  // namespace tarvemix
