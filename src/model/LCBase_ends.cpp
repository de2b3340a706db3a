// LCBase: treatment of the two ends of the knot range and the final
// normalisation of the log-density.
#include <cmath>

#include "LCBase.h"
#include "infinities.h"

namespace {

// Mass of exp(b) over a finite segment of width w whose log-density runs
// linearly from u to v. Near-flat segments use a first-order expansion
// around `base` (the left value, except on the last segment of the grid).
double segmentMass(double w, double u, double v, double base) {
  if (u == tarvemix::kNegInf || v == tarvemix::kNegInf) return 0.0;
  const double rise = v - u;
  if (-1e-5 < rise && rise < 1e-5) return (std::exp(base) * w) * (rise * 0.5 + 1.0);
  return (w / rise) * (std::exp(v) - std::exp(u));
}

}  // namespace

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

  if (!leftTail) {
    cumMass[1] = segmentMass(dx[0], b[0], b[1], b[0]);
  } else if (b[1] == tarvemix::kNegInf) {
    cumMass[1] = 0.0;
  } else {
    cumMass[1] = std::exp(b[1]) / ((b[2] - b[1]) / dx[1]);
  }

  for (int i = 1; i <= n - 3; ++i)
    cumMass[i + 1] = segmentMass(dx[i], b[i], b[i + 1], b[i]) + cumMass[i];

  if (!rightTail) {
    cumMass[n - 1] = segmentMass(dx[n - 2], b[n - 2], b[n - 1], b[n - 1]) + cumMass[n - 2];
  } else if (b[n - 2] == tarvemix::kNegInf) {
    cumMass[n - 1] = cumMass[n - 2];
  } else {
    cumMass[n - 1] = cumMass[n - 2] - std::exp(b[n - 2]) / ((b[n - 2] - b[n - 3]) / dx[n - 3]);
  }

  const double logTotal = std::log(cumMass[n - 1]);
  for (double& v : b) v -= logTotal;
}
