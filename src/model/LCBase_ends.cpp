// LCBase: treatment of the two ends of the knot range and the final
// normalisation of the log-density.
#include <cmath>

#include "common/infinities.h"
#include "model/LCBase.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace model {

void LCBase::checkEnds() {
  const double keepTol = 1e-10;

  // An end knot may only move inward while another knot stays beyond the
  // grid point it moves to: the knot set keeps at least two knots.
  double ell = llk();
  for (int tries = 0; tries < 5; ++tries) {
    const int L = actInds.front();
    if (!(endDropLevel > b[L])) break;
    if (actInds.size() < 2 || (actInds.size() == 2 && actInds[1] == L + 1)) break;
    const double saved = b[L];
    b[L] = tarvemix::kNegInf;
    const double trial = llk();
    if (trial > ell - keepTol) {
      addActive(L + 1);
      removeActive(L);
      ell = trial;
    } else {
      b[L] = saved;
      break;
    }
  }
  update1Var(actInds.front());

  ell = llk();
  for (int tries = 0; tries < 5; ++tries) {
    const int R = actInds.back();
    if (!(endDropLevel > b[R])) break;
    if (actInds.size() < 2 || (actInds.size() == 2 && actInds[0] == R - 1)) break;
    const double saved = b[R];
    b[R] = tarvemix::kNegInf;
    const double trial = llk();
    if (trial > ell - keepTol) {
      addActive(R - 1);
      removeActive(R);
      ell = trial;
    } else {
      b[R] = saved;
      break;
    }
  }
  update1Var(actInds.back());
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
