// LogConCenPH: proportional-hazards regression with a log-concave baseline.
//
// The baseline is the engine's grid (x, b, actInds). Observation i has the
// hazard multiplier nu[i] = exp(covars[i] . regCoefs); its survival function
// is the baseline survival raised to nu[i]. Besides the full log-likelihood
// the class has a variant with the baseline held fixed (nullk, used by the
// coefficient update) and one driven by cached segment masses (fastBasellk,
// used by the numeric probes of the derivative vector).
#pragma once

#include <vector>

#include "model/LCBase.h"
#include "model/segmentMass.h"
#include "qp/Array.h"

namespace tarvemix {
namespace model {

class LogConCenPH : public LCBase {
 public:
  // The first (int) and seventh (bool) arguments have no effect.
  LogConCenPH(int unused, std::vector<double> x, std::vector<double> b, std::vector<int> lInd,
              std::vector<int> rInd, std::vector<int> actInds, bool unusedFlag, double leftMass,
              double rightMass, QuadProgPP::Matrix<double> covars, int k);

  double llk() override;
  void calcDervVec() override;

  double nullk();
  void updateNu();
  void update_p(int start, int end);
  void p2s();
  double fastBasellk();
  // The derivative vector by numeric probes (step h / 100), as calcDervVec
  // computed it before the closed form below; kept to check that one.
  void fastNumActDers();
  // The derivative vector in closed form: for every grid point j strictly
  // between two consecutive knots, twice the derivative of llk when b[j] is
  // raised as a temporary kink (the quantity fastNumActDers approximates).
  // One llk and one pass over the observations and the grid.
  void analyticDervVec();

  // Regression update and second derivatives.
  void calcNuDerv();
  // One damped Newton step on the coefficients with the baseline fixed.
  struct RegressionStep {
    double gain = 0.0;    // change of log-likelihood (about 0 when the step was withdrawn)
    bool failed = false;  // no step could be computed; the coefficients are unchanged
  };
  RegressionStep regressionStep();
  // The same step, reporting kRegressFailedGain on failure: a value above
  // every tolerance, so that a caller comparing gains tries again after the
  // baseline has moved (a new baseline can make the Hessian factorisable).
  static constexpr double kRegressFailedGain = 1.0;
  double updateRegress();
  void moveCovOrBase(int t, double delta);
  double partialDerCovOrBase(int t, int u);

  int coefCount() const { return regCoefs.size(); }

  double leftMass;
  double rightMass;
  QuadProgPP::Matrix<double> covars;
  QuadProgPP::Vector<double> regCoefs;
  QuadProgPP::Vector<double> nu;
  QuadProgPP::Vector<double> nuGrad;
  QuadProgPP::Vector<double> llkUp;
  QuadProgPP::Vector<double> llkDown;
  QuadProgPP::Matrix<double> nuHess;
  QuadProgPP::Matrix<double> hessChol;
  std::vector<double> p;
  double baseScale = 1.0;
  // Baseline survival at each grid position, rightMass + baseScale x (mass
  // above the position), summed from the right so that it keeps its
  // precision in the upper tail where 1 - cumMass would cancel to 0.
  std::vector<double> survival;

  // Evaluation counts of the three likelihood variants (for benchmarks and
  // tests); they play no part in the fit.
  long llkCount = 0;
  long nullkCount = 0;
  long fastBasellkCount = 0;

 private:
  // From the per-interval masses (masses[j] over [x[j-1], x[j]], masses[0]
  // unused): the running sums from both ends, the normalised cumMass and
  // survival, and baseScale.
  void accumulateMasses(const std::vector<double>& masses);
  // Per-interval masses of the current b into segMass_ as llk counts them;
  // false when a tail does not decay (unbounded mass).
  bool fillSegmentMasses();
  // Probability of the interval (x[l], x[r]] for the multiplier v, from the
  // accumulated masses: S(l)^v - S(r)^v without cancellation.
  double intervalProbability(int l, int r, double v) const;
  // The log-space evaluation, for a baseline whose upper tail is so thin
  // that exp(b) or the survival underflow where an observation needs them:
  // log survival at every grid position from log masses summed from the
  // right (logSurvival_), and the observation sum from it. Used only where
  // the direct evaluation gives -Inf.
  void fillLogSurvival();
  double logSpaceObservationSum(double exactTol, bool rejectNonPositive) const;
  // Either evaluation, from the masses of the current baseline.
  double observationSumOrLog(double exactTol, bool rejectNonPositive);
  // The observation sum from the current cumMass and baseScale.
  // exactTol: |nu - 1| above which an exact time takes the full term.
  // rejectNonPositive: an interval of probability not above 0 (rather than
  // exactly 0) makes the result -Inf.
  // tiny (when given) is set where some survival used is so small that it
  // has lost precision.
  double observationSum(double exactTol, bool rejectNonPositive, bool* tiny = nullptr) const;
  // The one pass over the observations behind both evaluations: `terms`
  // gives an exact time's term (exactFull where its multiplier differs from
  // 1 by more than exactTol, exactPlain otherwise) and an interval's
  // log-probability (interval, false where that probability counts as 0).
  template <class Terms>
  double sumObservations(double exactTol, const Terms& terms) const;

  // exp of the grid values, reused across evaluations where b is unchanged.
  segmass::ExpCache expCache_;
  std::vector<double> segMass_;  // per-interval masses of the last llk
  std::vector<double> massBelow_;  // unnormalised mass from x[0] to x[j]
  std::vector<double> massAbove_;  // unnormalised mass from x[j] upwards
  std::vector<double> logSurvival_;
  double logTotal_ = 0.0;
  bool logSurvivalReady_ = false;  // logSurvival_ belongs to the current b
};

}  // namespace model
}  // namespace tarvemix
