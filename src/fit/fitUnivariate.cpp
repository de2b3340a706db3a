// The outer fitting loop: each iteration is a VEM step (new knots), an ICM
// step (all knot values jointly) and an ends check, then up to four more ICM
// steps while they still pay, then recentring of the log-density and another
// ends check.
#include "fit/fitUnivariate.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/infinities.h"
#include "common/interrupt.h"
#include "model/LogConCen.h"

namespace tarvemix {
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
    poll.note(iterations + 1, after, static_cast<int>(model.actInds.size()));
    if (poll.interrupted()) return iterations + 1;
    for (int extra = 0; extra < kMaxExtraICMSteps; ++extra) {
      // A gain that is not a number (both -Inf) counts as none.
      if (!(after - before > kImprovementTol)) break;
      before = after;
      model.ICMstep();
      model.checkEnds();
      after = model.llk();
      poll.note(iterations + 1, after, static_cast<int>(model.actInds.size()));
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

// Rise of the repaired start from either end of the finite grid to its peak.
constexpr double kTentHeight = 8.0;

bool repairStart(LogConCen& model) {
  if (model.llk() > tarvemix::kNegInf) return true;
  const int n = static_cast<int>(model.x.size());
  const std::vector<double>& x = model.x;
  int first = 0;
  int last = n - 1;
  if (!std::isfinite(x[first])) ++first;
  if (!std::isfinite(x[last])) --last;
  if (last <= first) return false;
  const double range = x[last] - x[first];
  // The finite point nearest the middle of the range, strictly inside it
  // when there is room, so that both tails can decay.
  int peak = first;
  for (int j = first; j <= last; ++j)
    if (std::fabs(x[j] - 0.5 * (x[first] + x[last])) <
        std::fabs(x[peak] - 0.5 * (x[first] + x[last])))
      peak = j;
  if (last - first >= 2) peak = std::min(std::max(peak, first + 1), last - 1);

  std::vector<double>& b = model.b;
  for (int j = 0; j < n; ++j) b[j] = tarvemix::kNegInf;
  if (peak == first || peak == last) {
    // Two finite points: a line falling into a right tail or rising from a
    // left one. With two infinite ends one of the tails cannot decay, and
    // the state stays impossible.
    const bool rightOpen = x[n - 1] == tarvemix::kPosInf;
    const bool leftOpen = x[0] == tarvemix::kNegInf;
    const double slope = rightOpen ? -1.0 : (leftOpen ? 1.0 : 0.0);
    for (int j = first; j <= last; ++j) b[j] = slope * (x[j] - x[first]) / range;
    model.actInds = {first, last};
  } else {
    // Height 8 at the peak and 0 at both ends, each side computed from its
    // own end: the values next to an end are then differences of positions
    // times a slope, and the rise of the end segment stays non-zero however
    // close its two points are.
    const double up = kTentHeight / (x[peak] - x[first]);
    const double down = kTentHeight / (x[last] - x[peak]);
    for (int j = first; j < peak; ++j) b[j] = up * (x[j] - x[first]);
    b[peak] = kTentHeight;
    for (int j = peak + 1; j <= last; ++j) b[j] = down * (x[last] - x[j]);
    model.actInds = {first, peak, last};
  }
  return model.llk() > tarvemix::kNegInf;
}

UnivariateFit fitUnivariate(std::vector<double> x, std::vector<double> b, std::vector<int> lInd,
                            std::vector<int> rInd, std::vector<int> actInds,
                            std::vector<double> rep) {
  LogConCen model(std::move(x), std::move(b), std::move(lInd), std::move(rInd),
                  std::move(actInds), std::move(rep));
  if (!repairStart(model)) {
    UnivariateFit impossible;
    impossible.logLik = tarvemix::kNegInf;
    impossible.startPossible = false;
    return impossible;
  }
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
}  // namespace tarvemix
