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

namespace {

bool isNegInf(double v) { return v == tarvemix::kNegInf; }

// Mass of exp(b) over a finite grid segment of width w from value bl to br.
// Near-flat segments use a first-order expansion around `base`: the left
// value, except on the last segment of the grid, which uses the right one.
double segmentMass(double w, double bl, double br, double base) {
  if (isNegInf(bl) || isNegInf(br)) return 0.0;
  const double d = br - bl;
  if (-1e-5 < d && d < 1e-5) return std::exp(base) * w * (d * 0.5 + 1.0);
  return w / d * (std::exp(br) - std::exp(bl));
}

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
  for (int i = 0; i < nu.size(); ++i) nu[i] = 1.0;
  for (int j = 0; j < k; ++j) regCoefs[j] = 0.0;
}

// Members are released in reverse order of declaration (p first, covars
// last), then the model-base and engine state.
LogConCenPH::~LogConCenPH() {}

void LogConCenPH::normaliseCumMass() {
  const int n = static_cast<int>(x.size());
  baseScale = (1.0 - leftMass - rightMass) / cumMass[n - 1];
  for (int j = 0; j < n; ++j) cumMass[j] = cumMass[j] * baseScale + leftMass;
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
  const int n = static_cast<int>(x.size());
  cumMass[0] = 0.0;

  if (x[0] != tarvemix::kNegInf) {
    cumMass[1] = segmentMass(dx[0], b[0], b[1], b[0]);
  } else if (isNegInf(b[1])) {
    cumMass[1] = 0.0;
  } else {
    const double s = (b[2] - b[1]) / dx[1];
    if (s <= 0.0) return tarvemix::kNegInf;
    cumMass[1] = std::exp(b[1]) / s;
  }

  for (int j = 1; j <= n - 3; ++j) cumMass[j + 1] = cumMass[j] + segmentMass(dx[j], b[j], b[j + 1], b[j]);

  if (x[n - 1] != tarvemix::kPosInf) {
    cumMass[n - 1] = cumMass[n - 2] + segmentMass(dx[n - 2], b[n - 2], b[n - 1], b[n - 1]);
  } else if (isNegInf(b[n - 2])) {
    cumMass[n - 1] = cumMass[n - 2];
  } else {
    const double s = (b[n - 2] - b[n - 3]) / dx[n - 3];
    if (s >= 0.0) return tarvemix::kNegInf;
    cumMass[n - 1] = cumMass[n - 2] - std::exp(b[n - 2]) / s;
  }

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
        if (-1e-5 < d && d < 1e-5)
          p[1] = std::exp(b[0]) * dx[0] * (d * 0.5 + 1.0);
        else
          p[1] = (std::exp(b[1]) - std::exp(b[0])) * (1.0 / a);
      }
    } else {
      // No test of the slope's sign here (the full llk has it).
      p[1] = isNegInf(b[1]) ? 0.0 : std::exp(b[1]) / ((b[2] - b[1]) / dx[1]);
    }
    start = 1;
  }

  // Inside one straight segment every interval has the slope a.
  for (int j = start + 1; j <= end; ++j) {
    if (a == 0.0)
      p[j] = std::exp(b[j - 1]) * dx[j - 1];
    else
      p[j] = (std::exp(b[j]) - std::exp(b[j - 1])) * (1.0 / a);
  }

  if (end == n - 1) {
    if (x[end] != tarvemix::kPosInf) {
      p[end] = segmentMass(dx[n - 2], b[n - 2], b[end], b[end]);
    } else {
      p[end] = isNegInf(b[n - 2]) ? 0.0
                                  : -std::exp(b[n - 2]) / ((b[n - 2] - b[n - 3]) / dx[n - 3]);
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
