// The fitting loop of the proportional-hazards model with a log-concave
// baseline, in plain C++ (no R API) so that it can be driven from the unit
// tests. The .Call entry LC_CoxPH unpacks R's arguments into CoxPHData,
// runs fitCoxPH and packs the CoxPHResult.
#pragma once

#include <vector>

#include "common/interrupt.h"
#include "model/LogConCenPH.h"
#include "qp/Array.h"

namespace tarvemix {
namespace phfit {

using model::LogConCenPH;

// What the entry hands over: 0-based grid indices, the starting baseline and
// the covariates (nObs x k).
struct CoxPHData {
  std::vector<double> x;
  std::vector<double> b;
  std::vector<int> lInd;
  std::vector<int> rInd;
  std::vector<int> actInds;
  double leftMass = 0.0;
  double rightMass = 0.0;
  QuadProgPP::Matrix<double> covars;
  int k = 0;
  bool moveKnots = false;
};

// How a fit went; none of it is returned to R by LC_CoxPH.
struct CoxPHFitStats {
  int iterations = 0;         // outer iterations performed
  int knotMoveCalls = 0;      // calls of updateXs
  int regressionUpdates = 0;  // calls of updateRegress
  bool undefined = false;     // stopped on a change that is not a number
  bool interrupted = false;   // stopped by a user interrupt (the result is incomplete)
};

struct CoxPHResult {
  std::vector<double> knotX;      // final knot positions
  std::vector<double> knotB;      // normalised log-density at the knots
  double logLik = 0.0;            // llk after the matrix was computed
  std::vector<double> regCoefs;   // k coefficients
  int dim = 0;                    // k + nAct
  std::vector<double> secondDer;  // dim x dim, by columns (as R stores it)
  CoxPHFitStats stats;
  long llkCount = 0;  // evaluations of the three likelihood variants
  long nullkCount = 0;
  long fastBasellkCount = 0;
};

// Runs the fitting loop on a constructed model, ending with the
// normalisation of the baseline. Prints the warning on a change of
// log-likelihood that is not a number. Regression updates are skipped when
// the model has no coefficients.
CoxPHFitStats runCoxPHLoop(LogConCenPH& model, bool moveKnots);
// The same, leaving the loop (without the normalisation) once `poll`
// reports a user interrupt; stats.interrupted tells.
CoxPHFitStats runCoxPHLoop(LogConCenPH& model, bool moveKnots, InterruptPoll& poll);

// Second partial derivatives of llk over all parameters (coefficients first,
// then the active knots' values), symmetric, written by columns into a
// vector of dim x dim, dim = k + nAct.
std::vector<double> secondDerivativeMatrix(LogConCenPH& model);
// The same; an empty vector once `poll` reports a user interrupt.
std::vector<double> secondDerivativeMatrix(LogConCenPH& model, InterruptPoll& poll);

// Constructs the model, fits it and collects the results in the order the
// entry reports them (knots and coefficients, then the matrix, then llk).
// After a user interrupt only stats is meaningful (stats.interrupted).
CoxPHResult fitCoxPH(CoxPHData data);

}  // namespace phfit
}  // namespace tarvemix
