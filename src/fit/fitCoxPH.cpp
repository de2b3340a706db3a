// The fitting loop of the proportional-hazards model: engine steps on the
// baseline alternate with Newton steps on the coefficients; knot positions
// move once the fit is near convergence (when asked for).
#include "fit/fitCoxPH.h"

#include <cmath>
#include <utility>

#include "common/console.h"
#include "common/interrupt.h"

namespace tarvemix {
namespace phfit {

namespace {
constexpr double kRegressTol = 1e-10;     // the coefficient step is repeated while it gains more
constexpr double kIcmGainTol = 1e-12;     // another inner pass while ICM gains more
constexpr int kInnerPasses = 20;          // inner pass budget per outer iteration
constexpr double kNearConvTol = 1e-4;     // below this gain knot positions may move
constexpr double kSmallGainTol = 1e-10;   // gains below this count as small
constexpr int kSmallIterationsToStop = 2; // consecutive small iterations that end the fit
constexpr int kOuterLimit = 100;
constexpr int kExtraVemSteps = 10;        // further VEM steps while they gain
// How far (in log-density) a knot may lie below the chord of its
// neighbours before the baseline counts as not concave: rounding only.
constexpr double kConcavityTol = 1e-10;

// Position in actInds of the first interior knot that lies below the chord
// of its neighbours, or 0 when there is none.
std::size_t firstConvexKnot(const LogConCenPH& model) {
  const std::vector<int>& A = model.actInds;
  for (std::size_t c = 1; c + 1 < A.size(); ++c) {
    const int lo = A[c - 1], k = A[c], hi = A[c + 1];
    const double chord =
        model.b[lo] + (model.b[hi] - model.b[lo]) * ((model.x[k] - model.x[lo]) / (model.x[hi] - model.x[lo]));
    // A knot value of -Inf at an end leaves no chord to compare with.
    if (std::isfinite(chord) && model.b[k] - chord < -kConcavityTol) return c;
  }
  return 0;
}

// Knot-position moves. A move is accepted on the concavity of the moved
// knot and of the grid point left of it, so it can leave the next knot on
// its right (or the fixed point a knot was handed to) below the chord of
// its neighbours; the engine's next clean-up would drop that knot without
// re-drawing its segment, and the likelihood would jump there. Such knots
// are dropped here with their segment re-drawn (the baseline becomes
// concave again); if that state is below the one before the moves, the
// whole call is taken back.
void moveKnotPositions(LogConCenPH& model) {
  const std::vector<double> x = model.x;
  const std::vector<double> dx = model.dx;
  const std::vector<double> b = model.b;
  const std::vector<int> knots = model.actInds;
  const double before = model.llk();
  model.updateXs();
  bool repaired = false;
  for (std::size_t c = firstConvexKnot(model); c != 0; c = firstConvexKnot(model)) {
    const int left = model.actInds[c - 1];
    model.removeActive(model.actInds[c]);
    model.move_act_b(left, 0.0);
    repaired = true;
  }
  if (!repaired || model.llk() >= before) return;
  model.x = x;
  model.dx = dx;
  model.b = b;
  model.actInds = knots;
}
}  // namespace

CoxPHFitStats runCoxPHLoop(LogConCenPH& model, bool moveKnots) {
  InterruptPoll poll;
  return runCoxPHLoop(model, moveKnots, poll);
}

CoxPHFitStats runCoxPHLoop(LogConCenPH& model, bool moveKnots, InterruptPoll& poll) {
  const LentPoll<LogConCenPH> lent(model, poll);
  CoxPHFitStats stats;
  const bool hasCoefs = model.coefCount() > 0;

  model.updateNu();
  if (hasCoefs) {
    model.regressionStep();
    ++stats.regressionUpdates;
  }
  model.VEMstep();
  model.ICMstep();

  bool nearConv = false;
  int smallIterations = 0;
  for (;;) {
    const double before = model.llk();
    // Repeated vertex-exchange steps: on a fine grid a knot whose best place
    // has moved walks there one grid point per step, and a step is cheap
    // next to the joint steps below.
    model.VEMstep();
    for (int extra = 0; extra < kExtraVemSteps; ++extra) {
      const double l0 = model.llk();
      model.VEMstep();
      if (!(model.llk() - l0 > kSmallGainTol)) break;
    }

    // Coefficient steps in every pass until one gains no more than the
    // tolerance. A failed step keeps them going: the ICM step below moves
    // the baseline, after which the Hessian may factorise.
    bool regressing = hasCoefs;
    for (int pass = 1; pass <= kInnerPasses; ++pass) {
      if (nearConv && moveKnots) {
        moveKnotPositions(model);
        ++stats.knotMoveCalls;
      }
      if (regressing) {
        const LogConCenPH::RegressionStep step = model.regressionStep();
        regressing = step.failed || step.gain > kRegressTol;
        ++stats.regressionUpdates;
      }
      const double l = model.llk();
      model.ICMstep();
      const double d = model.llk() - l;
      if (std::isnan(d)) break;
      poll.note(stats.iterations + 1, l + d, static_cast<int>(model.actInds.size()));
      model.checkEnds();
      if (poll.interrupted()) break;
      if (pass == kInnerPasses) break;
      if (!(d > kIcmGainTol)) break;
    }

    if (poll.interrupted()) {
      stats.interrupted = true;
      return stats;
    }
    model.recenterBeta();
    const double diff = model.llk() - before;
    if (std::isnan(diff)) {
      report("LC_CoxPH",
             "warning: the log-likelihood is not a number (the estimate gives some "
             "observation probability zero); the fit stopped there: start from a baseline that "
             "gives every observation positive probability");
      stats.undefined = true;
      break;
    }
    if (diff < kNearConvTol) nearConv = true;
    bool stop = false;
    if (diff < kSmallGainTol) {
      ++smallIterations;
      if (smallIterations >= kSmallIterationsToStop) stop = true;
    } else {
      smallIterations = 0;
    }
    ++stats.iterations;
    if (stats.iterations >= kOuterLimit) stop = true;
    if (stop) break;
  }

  model.makePropDist();
  return stats;
}

std::vector<double> secondDerivativeMatrix(LogConCenPH& model) {
  InterruptPoll poll;
  return secondDerivativeMatrix(model, poll);
}

std::vector<double> secondDerivativeMatrix(LogConCenPH& model, InterruptPoll& poll) {
  const int dim = model.coefCount() + static_cast<int>(model.actInds.size());
  std::vector<double> out(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int i = 0; i < dim; ++i) {
    if (poll.interrupted()) return {};
    for (int j = 0; j <= i; ++j) {
      const double v = model.partialDerCovOrBase(i, j);
      out[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * dim] = v;
      out[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * dim] = v;
    }
  }
  return out;
}

CoxPHResult fitCoxPH(CoxPHData data) {
  LogConCenPH model(0, std::move(data.x), std::move(data.b), std::move(data.lInd),
                    std::move(data.rInd), std::move(data.actInds), false, data.leftMass,
                    data.rightMass, std::move(data.covars), data.k);
  CoxPHResult result;
  InterruptPoll poll;
  result.stats = runCoxPHLoop(model, data.moveKnots, poll);
  if (result.stats.interrupted) return result;

  const int k = model.coefCount();
  result.regCoefs.resize(k);
  for (int j = 0; j < k; ++j) result.regCoefs[j] = model.regCoefs[j];
  for (int idx : model.actInds) {
    result.knotX.push_back(model.x[idx]);
    result.knotB.push_back(model.b[idx]);
  }
  // The likelihood of exactly the estimate copied above: the probes of the
  // matrix restore the parameters only up to rounding, which matters where
  // the likelihood is ill-conditioned.
  result.logLik = model.llk();
  result.dim = k + static_cast<int>(model.actInds.size());
  result.secondDer = secondDerivativeMatrix(model, poll);
  if (poll.wasInterrupted()) {
    result.stats.interrupted = true;
    return result;
  }
  result.llkCount = model.llkCount;
  result.nullkCount = model.nullkCount;
  result.fastBasellkCount = model.fastBasellkCount;
  return result;
}

}  // namespace phfit
}  // namespace tarvemix
