// LCBase: treatment of the two ends of the knot range and the final
// normalisation of the log-density.
#include <cmath>
#include <vector>

#include "common/infinities.h"
#include "model/LCBase.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace model {

namespace {

enum class End { kLeft, kRight };

// Moves one end of the knot range inward, one grid point per try: the end
// knot's value becomes -Inf and the next grid point the end knot, kept when
// the log-likelihood does not fall (by more than rounding). Then the
// one-knot update of the end knot.
void dropEnd(LCBase& model, End end) {
  const double keepTol = 1e-10;
  const bool left = end == End::kLeft;
  const int inward = left ? 1 : -1;
  std::vector<int>& knots = model.actInds;
  double ell = model.llk();
  for (int tries = 0; tries < 5; ++tries) {
    const int E = left ? knots.front() : knots.back();
    if (!(model.endDropLevel > model.b[E])) break;
    // An end knot may only move inward while another knot stays beyond the
    // grid point it moves to: the knot set keeps at least two knots.
    if (knots.size() < 2 || (knots.size() == 2 && knots[left ? 1 : 0] == E + inward)) break;
    const double saved = model.b[E];
    model.b[E] = tarvemix::kNegInf;
    const double trial = model.llk();
    if (trial > ell - keepTol) {
      model.addActive(E + inward);
      model.removeActive(E);
      ell = trial;
    } else {
      model.b[E] = saved;
      break;
    }
  }
  model.update1Var(left ? knots.front() : knots.back());
}

}  // namespace

void LCBase::checkEnds() {
  dropEnd(*this, End::kLeft);
  dropEnd(*this, End::kRight);
}

void LCBase::makePropDist() {
  const int n = static_cast<int>(x.size());
  cumMass.assign(n, 0.0);
  // An infinite end continues the slope of the segment next to it, which
  // needs two more grid points; without them there is no mass to normalise.
  const bool leftTail = n > 0 && x[0] == tarvemix::kNegInf;
  const bool rightTail = n > 0 && x[n - 1] == tarvemix::kPosInf;
  if (n < 2 || (n < 3 && (leftTail || rightTail))) return;

  // Masses as the grid values give them: a tail that does not decay makes
  // the total negative or infinite, and the normalised values not numbers.
  segmass::fillCumMass(x, dx, b, cumMass, segmass::TailRule::kAsComputed);

  const double logTotal = std::log(cumMass[n - 1]);
  for (double& v : b) v -= logTotal;
}

}  // namespace model
}  // namespace tarvemix
