// The fitting loop of the univariate censored log-concave fit, free of the
// R API so that it can be driven from C++ as well as from the .Call entry.
#pragma once

#include <vector>

namespace tarvemix {
class InterruptPoll;
namespace model {
class LogConCen;
}

namespace unifit {

using model::LogConCen;

// What the fit hands back: the final knots with their normalised
// log-density values, the final log-likelihood and the number of outer
// iterations (1 to kMaxOuterIterations).
struct UnivariateFit {
  std::vector<double> knotX;
  std::vector<double> knotB;
  double logLik = 0.0;
  int iterations = 0;
  // False when neither the given start nor the tent of repairStart gives
  // every observation positive probability; the fit then did not run.
  bool startPossible = true;
  // The user interrupted the loop; nothing else is filled in.
  bool interrupted = false;
};

// An extra ICM step is taken only while the last one gained more than this.
constexpr double kImprovementTol = 1e-5;
// Extra ICM steps per outer iteration, after the first VEM + ICM pair.
constexpr int kMaxExtraICMSteps = 4;
// The outer loop goes on while some grid value moved by more than this.
constexpr double kChangeTol = 1e-5;
constexpr int kMaxOuterIterations = 1000;
// End drop level of the last ends check (the model starts with -15).
constexpr double kFinalEndDropLevel = 0.0;

// Runs the outer loop on `model` from its current state: repeated VEM, ICM
// and ends-check steps until no grid value moves by more than kChangeTol or
// kMaxOuterIterations are done. Returns the number of outer iterations.
int runOuterLoop(LogConCen& model);
// The same, ending early (after the step under way) once `poll` reports a
// user interrupt.
int runOuterLoop(LogConCen& model, tarvemix::InterruptPoll& poll);

// The last ends check with drop level 0, the normalisation of the
// log-density, and the result read from the model.
UnivariateFit finishFit(LogConCen& model, int iterations);

// When the model's current state gives some observation probability 0 (its
// log-likelihood is -Inf), replaces it by a tent over all finite grid
// points: knots at the first and last finite points and at the finite point
// nearest the middle, log-density rising by 8 from either end to that
// middle knot (a line when there are two finite points only). Every
// finite grid point then has positive density and every tail decays, so
// every observation that the grid can hold gets positive probability.
// Returns whether the state's log-likelihood is finite afterwards; a state
// with a finite log-likelihood is left as it is.
bool repairStart(LogConCen& model);

// Builds the model from the data (0-based grid indices), repairs its start
// if needed and runs both of the above. The result's log-likelihood is not
// finite when the fit could not reach a possible state (see repairStart);
// after a user interrupt only `interrupted` and `iterations` are set.
UnivariateFit fitUnivariate(std::vector<double> x, std::vector<double> b, std::vector<int> lInd,
                            std::vector<int> rInd, std::vector<int> actInds,
                            std::vector<double> rep);

}  // namespace unifit
}  // namespace tarvemix
