// LogConCen: the univariate model for weighted exact and interval-censored
// observations mapped onto the grid.
//
// Observation i covers grid indices l = lInd[i], r = rInd[i]: l == r is an
// exact observation at x[l] (contributes b[l]); l < r an interval
// (contributes log of the mass between x[l] and x[r]); each contribution is
// weighted by rep[i] and the whole is normalised by the total mass. Infinite
// grid ends give exponential tails that continue the neighbouring segment.
// The log-likelihood and the derivative vector are computed analytically.
#pragma once

#include <vector>

#include "model/LCBase.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace model {

class LogConCen : public LCBase {
 public:
  LogConCen(std::vector<double> x, std::vector<double> b, std::vector<int> lInd,
            std::vector<int> rInd, std::vector<int> actInds, std::vector<double> rep);

  void calcDervVec() override;
  double llk() override;

  // Derivatives of llk in every grid value separately (others held fixed).
  void calcBaseDervs();
  // Chain rule through the interpolation between knots: dervVec from baseDervs.
  void baseDervs2ActDervs();

  std::vector<double> baseDervs;

 private:
  // exp of the grid values, reused by llk across evaluations.
  segmass::ExpCache expCache_;
  // Difference arrays of calcBaseDervs: per grid point, the sum of w / mass
  // over the interval observations whose left (right) end derivatives reach
  // it.
  std::vector<double> coverLeft_;
  std::vector<double> coverRight_;
};

}  // namespace model
}  // namespace tarvemix
