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

#include "../qp/Array.h"
#include "LCBase.h"
#include "segmentMass.h"

class LogConCenPH : public LCBase {
 public:
  // The first (int) and seventh (bool) arguments have no effect.
  LogConCenPH(int unused, std::vector<double> x, std::vector<double> b, std::vector<int> lInd,
              std::vector<int> rInd, std::vector<int> actInds, bool unusedFlag, double leftMass,
              double rightMass, QuadProgPP::Matrix<double> covars, int k);
  ~LogConCenPH();

  double llk() override;
  void calcDervVec() override;

  double nullk();
  void updateNu();
  void update_p(int start, int end);
  void p2s();
  double fastBasellk();
  void fastNumActDers();

  // Regression update and second derivatives.
  void calcNuDerv();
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

  // Evaluation counts of the three likelihood variants (for benchmarks and
  // tests); they play no part in the fit.
  long llkCount = 0;
  long nullkCount = 0;
  long fastBasellkCount = 0;

 private:
  // Normalises cumMass (unnormalised cumulative masses) into the baseline
  // distribution function and sets baseScale.
  void normaliseCumMass();
  // The observation sum from the current cumMass and baseScale.
  // exactTol: |nu - 1| above which an exact time takes the full term.
  // rejectNonPositive: an interval of probability not above 0 (rather than
  // exactly 0) makes the result -Inf.
  double observationSum(double exactTol, bool rejectNonPositive) const;

  // exp of the grid values, reused across evaluations where b is unchanged.
  segmass::ExpCache expCache_;
};
