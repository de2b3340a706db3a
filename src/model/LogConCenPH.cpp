// LogConCenPH: state, construction and the three log-likelihood variants.
//
// The baseline density at a grid position is baseScale * exp(b), its
// distribution function is cumMass, and observation i has the survival
// function (1 - cumMass)^nu[i]. An exact time contributes
// log(nu f0 S0^(nu - 1)); an interval log(S0(left)^nu - S0(right)^nu).
#include "LogConCenPH.h"

#include <cmath>
#include <utility>

#include "infinities.h"
#include "segmentMass.h"

namespace {

bool isNegInf(double v) { return v == tarvemix::kNegInf; }

bool notFinite(double v) { return std::isnan(v) || std::isinf(v); }

}  // namespace

LogConCenPH::LogConCenPH(int /*unused*/, std::vector<double> xIn, std::vector<double> bIn,
                         std::vector<int> lIn, std::vector<int> rIn, std::vector<int> actIn,
                         bool /*unusedFlag*/, double leftMassIn, double rightMassIn,
                         QuadProgPP::Matrix<double> covarsIn, int k)
    : leftMass(leftMassIn),
      rightMass(rightMassIn),
      covars(std::move(covarsIn)),
      regCoefs(k),
      nu(static_cast<int>(lIn.size())),
      nuGrad(k),
      llkUp(k),
      llkDown(k),
      nuHess(k, k),
      hessChol(k, k) {
  x = std::move(xIn);
  b = std::move(bIn);
  lInd = std::move(lIn);
  rInd = std::move(rIn);
  actInds = std::move(actIn);
  h = 1e-4;
  actTol = 3.1622776601683794e-15;
  endDropLevel = -10.0;
  initGridState();
  p.assign(x.size(), 0.0);
  expCache_ = segmass::ExpCache(x.size());
  for (int i = 0; i < nu.size(); ++i) nu[i] = 1.0;
  for (int j = 0; j < k; ++j) regCoefs[j] = 0.0;
}

// Members are released in reverse order of declaration (the exponential
// cache first, then p, ..., covars last), then the model-base and engine
// state.
LogConCenPH::~LogConCenPH() {}

void LogConCenPH::normaliseCumMass() {
  const int n = static_cast<int>(x.size());
  const double total = cumMass[n - 1];
  baseScale = (1.0 - leftMass - rightMass) / total;
  // total * (1 / total) may round to 1 +- 1 ulp. Wherever all the grid's
  // mass lies below a position (at the last one, and beyond the last knot
  // where the density is zero) the survival must be exactly rightMass, or
  // (1 - cumMass)^nu of a right-censored observation picks up (2e-16)^nu,
  // which is not small for small nu (and not a number when negative).
  const bool proper = total > 0.0 && total < tarvemix::kPosInf;
  for (int j = 0; j < n; ++j)
    cumMass[j] = proper && cumMass[j] == total ? 1.0 - rightMass
                                               : cumMass[j] * baseScale + leftMass;
}

double LogConCenPH::observationSum(double exactTol, bool rejectNonPositive) const {
  const double g = std::log(baseScale);
  const int nObs = static_cast<int>(lInd.size());
  double sum = 0.0;
  for (int i = 0; i < nObs; ++i) {
    const int l = lInd[i];
    const int r = rInd[i];
    const double v = nu[i];
    if (l == r) {
      if (std::fabs(v - 1.0) > exactTol)
        sum += (std::log(v) + (b[r] + g)) + std::log(1.0 - cumMass[r]) * (v - 1.0);
      else
        sum += b[r] + g;
    } else {
      const double q = std::pow(1.0 - cumMass[l], v) - std::pow(1.0 - cumMass[r], v);
      if (rejectNonPositive ? !(q > 0.0) : q == 0.0) return tarvemix::kNegInf;
      sum += std::log(q);
    }
  }
  if (notFinite(sum)) return tarvemix::kNegInf;
  return sum;
}

double LogConCenPH::llk() {
  ++llkCount;
  // A tail that does not decay has unbounded mass: an impossible state.
  if (!segmass::fillCumMass(x, dx, b, cumMass, segmass::TailRule::kUnbounded, &expCache_))
    return tarvemix::kNegInf;
  normaliseCumMass();
  return observationSum(1e-8, false);
}

double LogConCenPH::nullk() {
  ++nullkCount;
  updateNu();
  return observationSum(1e-9, true);
}

void LogConCenPH::updateNu() {
  const int k = regCoefs.size();
  for (int i = 0; i < nu.size(); ++i) {
    double eta = 0.0;
    for (int j = 0; j < k; ++j) eta += covars[i][j] * regCoefs[j];
    nu[i] = std::exp(eta);
  }
}

void LogConCenPH::update_p(int start, int end) {
  const int n = static_cast<int>(x.size());
  p[0] = 0.0;
  const double a = (b[end] - b[start]) / (x[end] - x[start]);

  if (start == 0) {
    if (x[0] != tarvemix::kNegInf) {
      if (isNegInf(b[1]) || isNegInf(b[0])) {
        p[1] = 0.0;
      } else {
        const double d = b[1] - b[0];
        if (segmass::nearFlat(d))
          p[1] = std::exp(b[0]) * dx[0] * (d * 0.5 + 1.0);
        else
          p[1] = (std::exp(b[1]) - std::exp(b[0])) * (1.0 / a);
      }
    } else {
      // No test of the slope's sign here (the full llk has it).
      p[1] = segmass::leftTailMass(b[1], b[2], dx[1]);
    }
    start = 1;
  }

  // Inside one straight segment every interval has the slope a. Each
  // exponential is computed once and shared by the two intervals meeting at
  // its grid point.
  if (start + 1 <= end) {
    double expLeft = expCache_.at(start, b[start]);
    for (int j = start + 1; j <= end; ++j) {
      const double expRight = expCache_.at(j, b[j]);
      if (a == 0.0)
        p[j] = expLeft * dx[j - 1];
      else
        p[j] = (expRight - expLeft) * (1.0 / a);
      expLeft = expRight;
    }
  }

  if (end == n - 1) {
    if (x[end] != tarvemix::kPosInf) {
      p[end] = segmass::segmentMass(dx[n - 2], b[n - 2], b[end], b[end]);
    } else {
      p[end] = segmass::rightTailMass(b[n - 3], b[n - 2], dx[n - 3]);
    }
  }
}

void LogConCenPH::p2s() {
  const int n = static_cast<int>(x.size());
  cumMass[0] = 0.0;
  for (int j = 0; j + 1 < n; ++j) cumMass[j + 1] = p[j + 1] + cumMass[j];
}

double LogConCenPH::fastBasellk() {
  ++fastBasellkCount;
  p2s();
  normaliseCumMass();
  return observationSum(1e-8, false);
}
