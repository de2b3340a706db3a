// The outer fitting loop: each iteration is a VEM step (new knots), an ICM
// step (all knot values jointly) and an ends check, then up to four more ICM
// steps while they still pay, then recentring of the log-density and another
// ends check.
#include "fitUnivariate.h"

#include <cmath>
#include <utility>

#include "LogConCen.h"
#include "infinities.h"
#include "../common/interrupt.h"

namespace unifit {

namespace {

// Largest |previous[k] - b[k]| over the grid points whose previous value was
// above -Inf (0 when there is none). A difference that is not a number makes
// the whole change not a number, which ends the outer loop.
double largestChange(const std::vector<double>& previous, const std::vector<double>& b) {
  double change = 0.0;
  for (std::size_t k = 0; k < b.size(); ++k) {
    if (!(previous[k] > tarvemix::kNegInf)) continue;
    const double d = std::fabs(previous[k] - b[k]);
    if (std::isnan(d) || d > change) change = d;
  }
  return change;
}

}  // namespace

int runOuterLoop(LogConCen& model) {
  tarvemix::InterruptPoll poll;
  return runOuterLoop(model, poll);
}

int runOuterLoop(LogConCen& model, tarvemix::InterruptPoll& poll) {
  const tarvemix::LentPoll<LogConCen> lent(model, poll);
  std::vector<double> previous(model.b.size(), 0.0);
  int iterations = 0;
  double change = 0.0;
  do {
    previous = model.b;  // same size: reuses the storage
    double before = model.llk();
    model.VEMstep();
    model.ICMstep();
    model.checkEnds();
    double after = model.llk();
    if (poll.interrupted()) return iterations + 1;
    for (int extra = 0; extra < kMaxExtraICMSteps; ++extra) {
      // A gain that is not a number (both -Inf) counts as none.
      if (!(after - before > kImprovementTol)) break;
      before = after;
      model.ICMstep();
      model.checkEnds();
      after = model.llk();
      if (poll.interrupted()) return iterations + 1;
    }
    // Measured before the shift, against values shifted one iteration ago.
    change = largestChange(previous, model.b);
    model.recenterBeta();
    model.checkEnds();
    ++iterations;
  } while (iterations < kMaxOuterIterations && change > kChangeTol && !poll.interrupted());
  return iterations;
}

UnivariateFit finishFit(LogConCen& model, int iterations) {
  model.endDropLevel = kFinalEndDropLevel;
  model.checkEnds();
  model.makePropDist();

  UnivariateFit fit;
  fit.knotX.reserve(model.actInds.size());
  fit.knotB.reserve(model.actInds.size());
  for (int k : model.actInds) {
    fit.knotX.push_back(model.x[k]);
    fit.knotB.push_back(model.b[k]);
  }
  fit.logLik = model.llk();
  fit.iterations = iterations;
  return fit;
}

UnivariateFit fitUnivariate(std::vector<double> x, std::vector<double> b, std::vector<int> lInd,
                            std::vector<int> rInd, std::vector<int> actInds,
                            std::vector<double> rep) {
  LogConCen model(std::move(x), std::move(b), std::move(lInd), std::move(rInd),
                  std::move(actInds), std::move(rep));
  tarvemix::InterruptPoll poll;
  const int iterations = runOuterLoop(model, poll);
  if (poll.wasInterrupted()) {
    // The caller discards the state; normalising it would only cost time.
    UnivariateFit fit;
    fit.iterations = iterations;
    fit.interrupted = true;
    return fit;
  }
  return finishFit(model, iterations);
}

}  // namespace unifit
