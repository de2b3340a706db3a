// LogConCen: construction and the log-likelihood of weighted exact and
// interval-censored observations under a piecewise-linear log-density.
#include "model/LogConCen.h"

#include <cmath>
#include <utility>

#include "common/infinities.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace model {

LogConCen::LogConCen(std::vector<double> x_, std::vector<double> b_, std::vector<int> lInd_,
                     std::vector<int> rInd_, std::vector<int> actInds_, std::vector<double> rep_) {
  x = std::move(x_);
  b = std::move(b_);
  lInd = std::move(lInd_);
  rInd = std::move(rInd_);
  actInds = std::move(actInds_);
  rep = std::move(rep_);
  initGridState();
  const std::size_t n = x.size();
  leftEndDervs.assign(n, 0.0);
  rightEndDervs.assign(n, 0.0);
  baseDervs.assign(n, 0.0);
  expCache_ = segmass::ExpCache(n);
}

double LogConCen::llk() {
  // A tail that does not decay has unbounded mass: not a distribution.
  if (!segmass::fillCumMass(x, dx, b, cumMass, segmass::TailRule::kUnbounded, &expCache_))
    return tarvemix::kNegInf;

  double sum = 0.0;
  double totalWeight = 0.0;
  const std::size_t m = lInd.size();
  for (std::size_t i = 0; i < m; ++i) {
    const int l = lInd[i];
    const int r = rInd[i];
    const double w = rep[i];
    // An observation of weight 0 adds nothing, also where its density or
    // probability is 0 (0 * log 0 would be not a number).
    if (w == 0.0) continue;
    if (l == r) {
      sum += w * b[r];
      totalWeight += w;
    } else {
      const double p = cumMass[r] - cumMass[l];
      if (p == 0.0) return tarvemix::kNegInf;
      sum += w * std::log(p);
      totalWeight += w;
    }
  }
  if (sum == tarvemix::kPosInf || sum == tarvemix::kNegInf) return tarvemix::kNegInf;

  // Normalising by the total mass makes the value invariant to shifts of b.
  const double value = sum - std::log(cumMass[x.size() - 1]) * totalWeight;
  if (std::isnan(value)) return tarvemix::kNegInf;
  return value;
}

}  // namespace model
}  // namespace tarvemix
