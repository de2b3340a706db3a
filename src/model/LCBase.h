// LCBase: what both log-concave models share beyond the engine.
//
// Implements the data-independent virtual operations: limits of a one-knot
// change, the concavity constraints for the QP solver, the clean-up of knots
// that are no longer kinks, recentring, the search for new knots in the
// derivative vector, the treatment of the ends of the knot range and the
// final normalisation. The models supply llk() and calcDervVec().
#pragma once

#include <array>
#include <vector>

#include "engine/actSetBase.h"

namespace tarvemix {
namespace model {

class LCBase : public engine::actSetBase {
 public:
  int findMaxError() override;
  std::vector<int> findMaxIntError() override;
  std::array<double, 2> getLimits(int index) override;
  void checkAllActive() override;
  void recenterBeta() override;
  void makePropDist() override;
  void qpLimMatrix(QuadProgPP::Matrix<double>& CI, QuadProgPP::Vector<double>& ci0) override;

  // Moves each end of the knot range inward (at most 5 grid points) while
  // the log-density there is below endDropLevel and dropping it costs
  // nothing, then runs a one-knot update on both end knots. The knot set
  // never shrinks below two knots.
  void checkEnds();

  double endDropLevel = -15.0;
  std::vector<double> leftEndDervs;   // d/db[j] of the mass of [x[j], x[j+1]]
  std::vector<double> rightEndDervs;  // d/db[j] of the mass of [x[j-1], x[j]]

 protected:
  LCBase() = default;
  ~LCBase() = default;
};

}  // namespace model
}  // namespace tarvemix
