// LogConCenPH: state, construction and the three log-likelihood variants.
//
// The baseline density at a grid position is baseScale * exp(b), its
// distribution function is cumMass, and observation i has the survival
// function (1 - cumMass)^nu[i]. An exact time contributes
// log(nu f0 S0^(nu - 1)); an interval log(S0(left)^nu - S0(right)^nu).
#include "model/LogConCenPH.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/infinities.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace model {

namespace {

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
  endDropLevel = -10.0;
  initGridState();
  p.assign(x.size(), 0.0);
  survival.assign(x.size(), 0.0);
  segMass_.assign(x.size(), 0.0);
  massBelow_.assign(x.size(), 0.0);
  massAbove_.assign(x.size(), 0.0);
  logSurvival_.assign(x.size(), 0.0);
  expCache_ = segmass::ExpCache(x.size());
  for (int i = 0; i < nu.size(); ++i) nu[i] = 1.0;
  for (int j = 0; j < k; ++j) regCoefs[j] = 0.0;
}

void LogConCenPH::accumulateMasses(const std::vector<double>& masses) {
  const int n = static_cast<int>(x.size());
  massBelow_[0] = 0.0;
  for (int j = 1; j < n; ++j) massBelow_[j] = massBelow_[j - 1] + masses[j];
  massAbove_[n - 1] = 0.0;
  for (int j = n - 2; j >= 0; --j) massAbove_[j] = massAbove_[j + 1] + masses[j + 1];
  const double total = massBelow_[n - 1];
  const double c = 1.0 - leftMass - rightMass;
  baseScale = c / total;
  // total * (1 / total) may round to 1 +- 1 ulp. Wherever all the grid's
  // mass lies below a position (at the last one, and beyond the last knot
  // where the density is zero) the distribution function must be exactly
  // 1 - rightMass; the survival is exact there by construction.
  const bool proper = total > 0.0 && total < tarvemix::kPosInf;
  const double aboveScale = c / massAbove_[0];
  for (int j = 0; j < n; ++j) {
    cumMass[j] = proper && massBelow_[j] == total ? 1.0 - rightMass
                                                  : massBelow_[j] * baseScale + leftMass;
    // Relative to the total as summed from the right, and never above
    // 1 - leftMass (a survival a rounding step above it, raised to a large
    // multiplier, would give an interval a probability above 1).
    survival[j] = proper ? rightMass + std::min(c, massAbove_[j] * aboveScale)
                         : massAbove_[j] * baseScale + rightMass;
  }
}

double LogConCenPH::intervalProbability(int l, int r, double v) const {
  const double sl = survival[l];
  const double sr = survival[r];
  if (!(sl > 0.0)) return sl == 0.0 ? 0.0 : tarvemix::kNaN;
  const double top = std::pow(sl, v);
  // S(l)^v - S(r)^v = S(l)^v (1 - (S(r) / S(l))^v). Where S(r) is well below
  // S(l) the ratio is accurate as it stands; for a narrow interval it is
  // 1 - share, with the interval's mass taken from whichever running sum
  // holds it without cancellation (from below in the lower part of the grid,
  // from above in the upper tail).
  if (sr < 0.5 * sl) {
    // Well separated: the plain difference loses at most a few digits.
    if (v == 1.0) return sl - sr;
    return top - std::pow(sr, v);
  }
  const double inside = massBelow_[r] <= massAbove_[l] ? massBelow_[r] - massBelow_[l]
                                                       : massAbove_[l] - massAbove_[r];
  const double share = inside * baseScale / sl;
  return top * -std::expm1(v * std::log1p(-share));
}

// Survival values this small come from masses near or below the smallest
// normal double, which carry few significant digits.
constexpr double kTinySurvival = 1e-250;

template <class Terms>
double LogConCenPH::sumObservations(double exactTol, const Terms& terms) const {
  const int nObs = static_cast<int>(lInd.size());
  double sum = 0.0;
  for (int i = 0; i < nObs; ++i) {
    const int l = lInd[i];
    const int r = rInd[i];
    const double v = nu[i];
    if (l == r) {
      if (std::fabs(v - 1.0) > exactTol)
        sum += terms.exactFull(r, v);
      else
        sum += terms.exactPlain(r);
    } else {
      double term;
      if (!terms.interval(l, r, v, term)) return tarvemix::kNegInf;
      sum += term;
    }
  }
  if (notFinite(sum)) return tarvemix::kNegInf;
  return sum;
}

double LogConCenPH::observationSum(double exactTol, bool rejectNonPositive,
                                   bool* tiny) const {
  // The terms from the survival values, watching for tiny ones.
  struct Direct {
    const LogConCenPH& m;
    double g;
    bool reject;
    bool* tiny;
    void watch(double s) const {
      if (tiny && s < kTinySurvival) *tiny = true;
    }
    double exactFull(int r, double v) const {
      watch(m.survival[r]);
      return (std::log(v) + (m.b[r] + g)) + std::log(m.survival[r]) * (v - 1.0);
    }
    double exactPlain(int r) const { return m.b[r] + g; }
    bool interval(int l, int r, double v, double& term) const {
      watch(m.survival[l]);
      if (m.survival[r] > 0.0) watch(m.survival[r]);
      const double q = m.intervalProbability(l, r, v);
      if (reject ? !(q > 0.0) : q == 0.0) return false;
      term = std::log(q);
      return true;
    }
  };
  const Direct terms{*this, std::log(baseScale), rejectNonPositive, tiny};
  return sumObservations(exactTol, terms);
}

bool LogConCenPH::fillSegmentMasses() {
  const int n = static_cast<int>(x.size());
  segMass_[0] = 0.0;
  if (x[0] != tarvemix::kNegInf) {
    segMass_[1] = segmass::segmentMass(dx[0], b[0], b[1], b[0]);
  } else {
    if (!segmass::leftTailDecays(b[1], b[2], dx[1])) return false;
    segMass_[1] = segmass::leftTailMass(b[1], b[2], dx[1]);
  }
  if (n >= 4) {
    double expLeft = expCache_.at(1, b[1]);
    for (int i = 1; i <= n - 3; ++i) {
      const double expRight = expCache_.at(i + 1, b[i + 1]);
      segMass_[i + 1] = segmass::segmentMassFromExps(dx[i], b[i], b[i + 1], expLeft, expRight);
      expLeft = expRight;
    }
  }
  if (x[n - 1] != tarvemix::kPosInf) {
    // Also the only interval of a two-point grid: it overwrites segMass_[1].
    segMass_[n - 1] = segmass::segmentMass(dx[n - 2], b[n - 2], b[n - 1], b[n - 1]);
  } else {
    if (!segmass::rightTailDecays(b[n - 3], b[n - 2], dx[n - 3])) return false;
    segMass_[n - 1] = segmass::rightTailMass(b[n - 3], b[n - 2], dx[n - 3]);
  }
  return true;
}

double LogConCenPH::llk() {
  ++llkCount;
  logSurvivalReady_ = false;
  // A tail that does not decay has unbounded mass: an impossible state.
  if (!fillSegmentMasses()) return tarvemix::kNegInf;
  accumulateMasses(segMass_);
  return observationSumOrLog(1e-8, false);
}

double LogConCenPH::observationSumOrLog(double exactTol, bool rejectNonPositive) {
  bool tiny = false;
  const double direct = observationSum(exactTol, rejectNonPositive, &tiny);
  if (direct > tarvemix::kNegInf && !tiny) return direct;
  if (!logSurvivalReady_) fillLogSurvival();
  return logSpaceObservationSum(exactTol, rejectNonPositive);
}

namespace {

// log(exp(a) + exp(b)).
double logAdd(double a, double b) {
  if (a == tarvemix::kNegInf) return b;
  if (b == tarvemix::kNegInf) return a;
  const double top = a > b ? a : b;
  return top + std::log1p(std::exp(-std::fabs(a - b)));
}

// log of w * int_0^1 exp(u + (v - u) t) dt for finite w > 0.
double logSegmentMass(double w, double u, double v) {
  if (u == tarvemix::kNegInf || v == tarvemix::kNegInf) return tarvemix::kNegInf;
  const double e = -std::fabs(v - u);
  const double top = u > v ? u : v;
  // int_0^1 exp(e t) dt, by its series near 0.
  const double share = e > -1e-5 ? 1.0 + e * (0.5 + e / 6.0) : std::expm1(e) / e;
  return std::log(w) + top + std::log(share);
}

}  // namespace

void LogConCenPH::fillLogSurvival() {
  const int n = static_cast<int>(x.size());
  // log mass of the interval ending at grid position j, for j = n-1 down to 1.
  auto logInterval = [&](int j) {
    if (j == 1 && x[0] == tarvemix::kNegInf) {
      if (b[1] == tarvemix::kNegInf) return tarvemix::kNegInf;
      return b[1] - std::log((b[2] - b[1]) / dx[1]);
    }
    if (j == n - 1 && x[n - 1] == tarvemix::kPosInf) {
      if (b[n - 2] == tarvemix::kNegInf) return tarvemix::kNegInf;
      return b[n - 2] - std::log((b[n - 3] - b[n - 2]) / dx[n - 3]);
    }
    return logSegmentMass(dx[j - 1], b[j - 1], b[j]);
  };
  std::vector<double>& logAbove = logSurvival_;
  logAbove[n - 1] = tarvemix::kNegInf;
  for (int j = n - 2; j >= 0; --j) logAbove[j] = logAdd(logAbove[j + 1], logInterval(j + 1));
  logTotal_ = logAbove[0];
  const double c = 1.0 - leftMass - rightMass;
  for (int j = 0; j < n; ++j) {
    const double share = logAbove[j] - logTotal_;
    logSurvival_[j] =
        rightMass > 0.0 ? std::log(rightMass + c * std::exp(share)) : std::log(c) + share;
  }
  logSurvivalReady_ = true;
}

double LogConCenPH::logSpaceObservationSum(double exactTol, bool rejectNonPositive) const {
  // The terms from the log survival values.
  struct LogSpace {
    const LogConCenPH& m;
    double g;
    bool reject;
    double exactFull(int r, double v) const {
      return (std::log(v) + (m.b[r] + g)) + m.logSurvival_[r] * (v - 1.0);
    }
    double exactPlain(int r) const { return m.b[r] + g; }
    bool interval(int l, int r, double v, double& term) const {
      const double ll = m.logSurvival_[l];
      const double lr = m.logSurvival_[r];
      if (ll == tarvemix::kNegInf) return false;
      // log(S(l)^v - S(r)^v) = v log S(l) + log(1 - exp(v (log S(r) - log S(l)))).
      const double rest = lr == tarvemix::kNegInf ? 1.0 : -std::expm1(v * (lr - ll));
      if (reject ? !(rest > 0.0) : rest == 0.0) return false;
      term = v * ll + std::log(rest);
      return true;
    }
  };
  const LogSpace terms{*this, std::log(1.0 - leftMass - rightMass) - logTotal_, rejectNonPositive};
  return sumObservations(exactTol, terms);
}

double LogConCenPH::nullk() {
  ++nullkCount;
  updateNu();
  return observationSumOrLog(1e-9, true);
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
  const int firstStart = start;
  p[0] = 0.0;
  const double a = (b[end] - b[start]) / (x[end] - x[start]);

  if (start == 0) {
    if (x[0] != tarvemix::kNegInf) {
      p[1] = segmass::firstMassAlongSlope(dx[0], b[0], b[1], a);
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
      p[j] = segmass::massAlongSlope(dx[j - 1], a, expLeft, expRight);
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

  // The exponential tails beyond a knot on the first or last finite grid
  // position continue the slope of the segment next to them, so they change
  // with it; without them the baseline would have no survival beyond the
  // last finite position. A tail that does not decay has unbounded mass.
  if (end == n - 2 && n >= 3 && x[n - 1] == tarvemix::kPosInf) {
    p[n - 1] = segmass::rightTailDecays(b[n - 3], b[n - 2], dx[n - 3])
                   ? segmass::rightTailMass(b[n - 3], b[n - 2], dx[n - 3])
                   : tarvemix::kPosInf;
  }
  if (firstStart == 1 && n >= 3 && x[0] == tarvemix::kNegInf) {
    p[1] = segmass::leftTailDecays(b[1], b[2], dx[1]) ? segmass::leftTailMass(b[1], b[2], dx[1])
                                                      : tarvemix::kPosInf;
  }
}

void LogConCenPH::p2s() {
  const int n = static_cast<int>(x.size());
  cumMass[0] = 0.0;
  for (int j = 0; j + 1 < n; ++j) cumMass[j + 1] = p[j + 1] + cumMass[j];
}

double LogConCenPH::fastBasellk() {
  ++fastBasellkCount;
  logSurvivalReady_ = false;
  accumulateMasses(p);
  return observationSum(1e-8, false);
}

}  // namespace model
}  // namespace tarvemix
