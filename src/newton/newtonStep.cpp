#include "newton/newtonStep.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/denseCholesky.h"
#include "newton/stepTrial.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool tailFreeToMove(TailMode mode, double scale, double grad) {
  return mode == TailMode::Free && (scale > 0.0 || grad > 0.0);
}

std::vector<int> freeCoordinates(const Baseline& base, const Evaluation& eval, int p) {
  std::vector<int> free;
  for (int k = 0; k < p; ++k) free.push_back(k);
  const std::vector<double>& phi = base.phi();
  const int fixed = static_cast<int>(std::max_element(phi.begin(), phi.end()) - phi.begin());
  const int k = base.size();
  for (int j = 0; j < k; ++j)
    if (j != fixed) free.push_back(p + j);
  const Baseline& b = base;
  if (tailFreeToMove(base.leftMode(), b.freeLeftScale(), eval.grad[static_cast<std::size_t>(p + k)]))
    free.push_back(p + k);
  if (tailFreeToMove(base.rightMode(), b.freeRightScale(),
                     eval.grad[static_cast<std::size_t>(p + k + 1)]) &&
      !(b.freeRightScale() == 0.0 && eval.rightTailBlocked))
    free.push_back(p + k + 1);
  return free;
}

// Rewrites gradient and Hessian from a tail's scale u to its slope a, with
// du/da = `sign` u^2 ... given as dua = du/da and d2u/da2 = 2 u^3.
void toSlope(Evaluation& eval, int index, double signedScale) {
  const double u = std::fabs(signedScale);
  const double dua = signedScale < 0.0 ? -u * u : u * u;
  const double d2ua = 2.0 * u * u * u;
  const std::size_t si = static_cast<std::size_t>(index);
  const double g = eval.grad[si];
  const double huu = eval.h(index, index);
  for (int j = 0; j < eval.dimension; ++j) {
    if (j == index) continue;
    eval.h(index, j) *= dua;
    eval.h(j, index) *= dua;
  }
  eval.h(index, index) = huu * dua * dua + g * d2ua;
  eval.grad[si] = g * dua;
}

// A free tail that no observation needs and whose mass no double can tell
// from zero is set to zero: its scale would otherwise ruin the Newton system
// (curvatures of order 1 / u^2) on the way to the same point.
void dropVanishingTails(const Observations& data, const DataReach& reach, Baseline& base,
                        const std::vector<double>& beta) {
  constexpr double kVanishing = 1e-15;
  const std::vector<double>& phi = base.phi();
  bool changed = false;
  Baseline trial = base;
  if (base.leftMode() == TailMode::Free && base.freeLeftScale() > 0.0 &&
      !reach.needsLeftTail(base.knots().front()) &&
      base.freeLeftScale() * std::exp(phi.front()) < kVanishing) {
    trial.freeLeftScale() = 0.0;
    changed = true;
  }
  if (base.rightMode() == TailMode::Free && base.freeRightScale() > 0.0 &&
      !reach.needsRightTail(base.knots().back()) &&
      base.freeRightScale() * std::exp(phi.back()) < kVanishing) {
    trial.freeRightScale() = 0.0;
    changed = true;
  }
  if (!changed) return;
  const double before = logLikelihood(data, base, beta);
  const double after = logLikelihood(data, trial, beta);
  if (after >= before - 1e-12 * (1.0 + std::fabs(before))) {
    base = trial;
    base.normalise();
  }
}

// Solves (-H + lambda I) y = g over the free coordinates in Jacobi scaling
// (unit diagonal where -H is positive), so that coordinates of very
// different curvature factorise alike; delta is y scaled back, in the full
// parameter vector.
bool newtonDirection(const Evaluation& eval, const std::vector<int>& free, double lambda,
                     std::vector<double>& delta) {
  const std::size_t ms = free.size();
  std::vector<double> scale(ms);
  for (std::size_t i = 0; i < ms; ++i) {
    const double d = -eval.h(free[i], free[i]);
    scale[i] = 1.0 / std::sqrt(d > 0.0 ? d : std::max(std::fabs(d), 1e-300));
  }
  std::vector<double> a(ms * ms);
  std::vector<double> g(ms);
  for (std::size_t i = 0; i < ms; ++i) {
    g[i] = eval.grad[static_cast<std::size_t>(free[i])] * scale[i];
    for (std::size_t j = 0; j < ms; ++j)
      a[i * ms + j] = -eval.h(free[i], free[j]) * scale[i] * scale[j];
    a[i * ms + i] += lambda;
  }
  std::vector<double> step;
  if (!choleskySolve(a, static_cast<int>(ms), g, step)) return false;
  delta.assign(static_cast<std::size_t>(eval.dimension), 0.0);
  for (std::size_t i = 0; i < ms; ++i) delta[static_cast<std::size_t>(free[i])] = step[i] * scale[i];
  return true;
}

constexpr int kPolishSteps = 8;
constexpr double kSolveTolerance = 1e-8;  // the default tolerance of the gradient
constexpr int kBacktracks = 3;
constexpr int kFlatSteps = 20;
// A step back from a landing state whose Hessian cannot be evaluated does
// not count as a step, up to this many times in one solve; beyond that each
// one counts, so that a cycle of such landings ends at the step limit.
constexpr int kFreeStepBacks = 8;
// A full Newton step from a state whose gradient is within this factor of
// the solve's target is expected to meet it (see newtonSolve).
constexpr double kDeferReach = 1e3;
// A step stopped at a kink no further than this (in its own length) leaves
// the state as it was, up to rounding (see carryWithoutKnot in newtonSolve).
constexpr double kStraightStep = 1e-12;

// One damped Newton step on `trial` (a state with one knot fewer), taken
// when it ends above `target`.
bool stepWithoutKnot(const Observations& data, Trial& trial, double lambda, bool leftSlope,
                     bool rightSlope, double target) {
  const int p = data.columns;
  trial.base.normalise();
  Evaluation eval;
  if (!evaluate(data, trial.base, trial.beta, true, eval)) return false;
  if (eval.loglik > target) return true;
  const int k = trial.base.size();
  if (leftSlope) toSlope(eval, p + k, -trial.base.freeLeftScale());
  if (rightSlope) toSlope(eval, p + k + 1, trial.base.freeRightScale());
  std::vector<int> free = freeCoordinates(trial.base, eval, p);
  for (std::size_t i = 0; i < free.size(); ++i) {
    const int slot = free[i] - p - k;
    if ((slot == 0 && !leftSlope && trial.base.freeLeftScale() == 0.0) ||
        (slot == 1 && !rightSlope && trial.base.freeRightScale() == 0.0)) {
      free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
    }
  }
  std::vector<double> delta;
  if (!newtonDirection(eval, free, lambda, delta)) return false;
  Trial stepped = makeTrial(trial.base, trial.beta, delta, p, leftSlope, rightSlope);
  applyBlock(stepped);
  if (!(logLikelihood(data, stepped.base, stepped.beta) > target)) return false;
  trial = stepped;
  return true;
}

bool allFinite(const Evaluation& eval) {
  for (double v : eval.grad)
    if (!std::isfinite(v)) return false;
  for (double v : eval.hess)
    if (!std::isfinite(v)) return false;
  return true;
}

// The rise a Newton step promises: g'd + d'Hd / 2.
double predictedGain(const Evaluation& eval, const std::vector<double>& delta) {
  double linear = 0.0, quadratic = 0.0;
  const int n = eval.dimension;
  for (int i = 0; i < n; ++i) {
    const double di = delta[static_cast<std::size_t>(i)];
    if (di == 0.0) continue;
    linear += eval.grad[static_cast<std::size_t>(i)] * di;
    for (int j = 0; j < n; ++j) quadratic += di * eval.h(i, j) * delta[static_cast<std::size_t>(j)];
  }
  return linear + 0.5 * quadratic;
}

}  // namespace

// (See newtonStep.h.) j's value is the interpolation of its neighbours',
// and the log-likelihood over the remaining coordinates is the old one
// composed with that linear map J: its gradient is J'g, its Hessian J'HJ.
Evaluation withoutStraightKnot(const Evaluation& from, const Baseline& before, int j, int p) {
  const std::vector<double>& t = before.knots();
  const std::size_t sj = static_cast<std::size_t>(j);
  const double width = t[sj + 1] - t[sj - 1];
  const double wLow = (t[sj + 1] - t[sj]) / width;   // share of knot j - 1
  const double wHigh = (t[sj] - t[sj - 1]) / width;  // share of knot j + 1
  const int removed = p + j;
  const int dim = from.dimension - 1;
  auto old = [&](int a) { return a < removed ? a : a + 1; };
  auto share = [&](int a) { return a == removed - 1 ? wLow : a == removed ? wHigh : 0.0; };
  Evaluation out;
  out.loglik = from.loglik;
  out.termScale = from.termScale;
  out.rightTailBlocked = from.rightTailBlocked;
  out.dimension = dim;
  out.grad.assign(static_cast<std::size_t>(dim), 0.0);
  out.hess.assign(static_cast<std::size_t>(dim) * static_cast<std::size_t>(dim), 0.0);
  const double gr = from.grad[static_cast<std::size_t>(removed)];
  const double hrr = from.h(removed, removed);
  for (int a = 0; a < dim; ++a) {
    const double ca = share(a);
    out.grad[static_cast<std::size_t>(a)] = from.grad[static_cast<std::size_t>(old(a))] + ca * gr;
    for (int b = 0; b < dim; ++b) {
      const double cb = share(b);
      out.h(a, b) = from.h(old(a), old(b)) + ca * from.h(removed, old(b)) +
                    cb * from.h(old(a), removed) + ca * cb * hrr;
    }
  }
  return out;
}

double projectedGradient(const Baseline& base, const Evaluation& eval, int p) {
  const int k = base.size();
  double norm = 0.0;
  for (int i = 0; i < p + k; ++i) norm = std::max(norm, std::fabs(eval.grad[static_cast<std::size_t>(i)]));
  const Baseline& b = base;
  const double gl = eval.grad[static_cast<std::size_t>(p + k)];
  const double gr = eval.grad[static_cast<std::size_t>(p + k + 1)];
  const double ul = b.freeLeftScale();
  const double ur = b.freeRightScale();
  // Tails in units free of the time unit, as phi and beta are: a tail with
  // mass in the log of its slope (the scale's gradient times u), a tail at
  // zero in its mass u exp(phi_end).
  if (tailFreeToMove(base.leftMode(), ul, gl))
    norm = std::max(norm, std::fabs(gl) * (ul > 0.0 ? ul : std::exp(-base.phi().front())));
  if (tailFreeToMove(base.rightMode(), ur, gr) && !(ur == 0.0 && eval.rightTailBlocked))
    norm = std::max(norm, std::fabs(gr) * (ur > 0.0 ? ur : std::exp(-base.phi().back())));
  return norm;
}

DataReach dataReach(const Observations& data) {
  DataReach reach;
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double l = data.left[si];
    const double r = data.right[si];
    if (data.exact(i)) {
      reach.maxExact = std::max(reach.maxExact, l);
      reach.minExact = std::min(reach.minExact, l);
    } else {
      reach.maxCensoredLeft = std::max(reach.maxCensoredLeft, l);
      reach.minCensoredRight = std::min(reach.minCensoredRight, r);
    }
  }
  return reach;
}

bool DataReach::needsRightTail(double lastKnot) const {
  return maxExact > lastKnot || maxCensoredLeft >= lastKnot;
}

bool DataReach::needsLeftTail(double firstKnot) const {
  return minExact < firstKnot || minCensoredRight <= firstKnot;
}

InnerOutcome newtonSolve(const Observations& data, Baseline& base, std::vector<double>& beta,
                         double tolGrad, int maxSteps, InterruptPoll& poll) {
  const int p = data.columns;
  const DataReach reach = dataReach(data);
  // The solve aims at least at the default precision: a loose tolerance
  // would let it return without a step after every knot the search adds,
  // and the fit would creep towards its maximum one knot at a time. Newton
  // steps near a maximum converge fast, so the tighter target costs little.
  const double target = std::min(tolGrad, kSolveTolerance * data.totalWeight());
  InnerOutcome outcome;
  Evaluation eval;
  double lambda = 0.0;
  int polishSteps = 0;
  int flatSteps = 0;  // steps taken with the gradient already below its target
  bool evaluated = false;  // `eval` already holds the current state's figures
  // A full Newton step from close to the maximum usually lands where the
  // gradient meets its target and the solve ends; the state it lands on is
  // then evaluated without its Hessian (a value-and-gradient pass), and the
  // end is judged with the Hessian of the state it came from. Only when the
  // solve goes on is the Hessian computed. `pending` marks such a state;
  // `previous*` keep the state it came from, to step back to when the
  // landing state's Hessian cannot be evaluated.
  bool pending = false;
  int stepBacks = 0;
  Evaluation raw;  // the current state's figures before the tail slopes' change of variable
  Evaluation previousRaw;
  Baseline previousBase;
  std::vector<double> previousBeta;
  // A step is taken only if its state's derivatives can be evaluated: a
  // state whose log-likelihood is finite but whose derivatives are not would
  // end the loop there.
  auto takeStep = [&](const Baseline& nextBase, const std::vector<double>& nextBeta,
                      bool deferHessian) {
    Baseline b = nextBase;
    b.normalise();
    dropVanishingTails(data, reach, b, nextBeta);
    Evaluation next;
    if (!evaluate(data, b, nextBeta, !deferHessian, next) || !allFinite(next)) return false;
    if (deferHessian) {
      previousRaw = std::move(raw);
      previousBase = base;
      previousBeta = beta;
    }
    pending = deferHessian;
    base = std::move(b);
    beta = nextBeta;
    eval = std::move(next);
    evaluated = true;
    return true;
  };
  // A step that stops at once (alpha 0) at a kink already at zero only
  // removes that knot: the density stays, and the state's figures carry over
  // (see withoutStraightKnot) unless normalising or a vanishing tail changes
  // the state's shape. Knots the search has just added without a bend are
  // removed so, one step each.
  auto carryWithoutKnot = [&](const Trial& trial, double llTrial) {
    if (trial.block != Block::Kink || !(trial.alpha <= kStraightStep) ||
        raw.dimension != p + base.slots() || raw.hess.empty())
      return false;
    Baseline b = trial.base;
    b.normalise();
    Baseline checked = b;
    dropVanishingTails(data, reach, checked, trial.beta);
    if (checked.freeLeftScale() != b.freeLeftScale() ||
        checked.freeRightScale() != b.freeRightScale())
      return false;
    Evaluation next = withoutStraightKnot(raw, base, trial.blockIndex, p);
    next.loglik = llTrial;
    if (!allFinite(next)) return false;
    pending = false;
    base = std::move(b);
    beta = trial.beta;
    eval = std::move(next);
    evaluated = true;
    return true;
  };
  for (;;) {
    if (!evaluated) {
      base.normalise();
      dropVanishingTails(data, reach, base, beta);
      evaluate(data, base, beta, true, eval);
    }
    evaluated = false;
    if (pending) {
      // The solve ends here if the gradient meets its target and the step
      // from here that the previous Hessian predicts gains nothing visible
      // (the same test as below); otherwise the Hessian is computed.
      const double gradNorm = projectedGradient(base, eval, p);
      bool ends = false;
      if (std::isfinite(eval.loglik) && gradNorm <= target &&
          previousRaw.dimension == eval.dimension && outcome.steps < maxSteps) {
        Evaluation approx = eval;
        approx.hess = previousRaw.hess;
        const int k = base.size();
        if (base.leftMode() == TailMode::Free && base.freeLeftScale() > 0.0 &&
            reach.needsLeftTail(base.knots().front()))
          toSlope(approx, p + k, -base.freeLeftScale());
        if (base.rightMode() == TailMode::Free && base.freeRightScale() > 0.0 &&
            reach.needsRightTail(base.knots().back()))
          toSlope(approx, p + k + 1, base.freeRightScale());
        std::vector<double> full;
        ends = !newtonDirection(approx, freeCoordinates(base, approx, p), 0.0, full) ||
               !(predictedGain(approx, full) > 0.1 * target);
      }
      if (ends) {
        outcome.loglik = eval.loglik;
        outcome.gradNorm = gradNorm;
        outcome.end = InnerEnd::Converged;
        return outcome;
      }
      pending = false;
      Evaluation full;
      if (!evaluate(data, base, beta, true, full) || !allFinite(full)) {
        // Back to the state the step came from, with a stronger damping.
        base = std::move(previousBase);
        beta = std::move(previousBeta);
        eval = std::move(previousRaw);
        lambda = lambda == 0.0 ? 1e-5 : lambda * 100.0;
        if (++stepBacks <= kFreeStepBacks) --outcome.steps;
        evaluated = true;
        continue;
      }
      eval = std::move(full);
    }
    raw = eval;
    outcome.loglik = eval.loglik;
    outcome.gradNorm = projectedGradient(base, eval, p);
    if (!std::isfinite(eval.loglik) || !allFinite(eval)) {
      outcome.end = InnerEnd::Stalled;
      return outcome;
    }
    // A small gradient alone does not end the solve where the likelihood is
    // nearly flat (a tail carrying almost all the mass far beyond the data):
    // while a Newton step still promises a visible gain, steps go on, and
    // the solve has converged when none gains any more.
    const bool gradientMet = outcome.gradNorm <= target;
    if (gradientMet && ++flatSteps > kFlatSteps) {
      outcome.end = InnerEnd::Converged;
      return outcome;
    }
    if (outcome.steps >= maxSteps) {
      outcome.end = gradientMet ? InnerEnd::Converged : InnerEnd::StepLimit;
      return outcome;
    }
    if (poll.poll()) {
      outcome.end = InnerEnd::Interrupted;
      return outcome;
    }
    // A tail that the data need cannot vanish: it steps in its slope, in
    // which its log-likelihood is far closer to quadratic than in its scale.
    const int k = base.size();
    const bool leftSlope = base.leftMode() == TailMode::Free && base.freeLeftScale() > 0.0 &&
                           reach.needsLeftTail(base.knots().front());
    const bool rightSlope = base.rightMode() == TailMode::Free && base.freeRightScale() > 0.0 &&
                            reach.needsRightTail(base.knots().back());
    if (leftSlope) toSlope(eval, p + k, -base.freeLeftScale());
    if (rightSlope) toSlope(eval, p + k + 1, base.freeRightScale());
    std::vector<int> free = freeCoordinates(base, eval, p);
    if (gradientMet) {
      std::vector<double> full;
      if (!newtonDirection(eval, free, 0.0, full) || !(predictedGain(eval, full) > 0.1 * target)) {
        outcome.end = InnerEnd::Converged;
        return outcome;
      }
    }
    bool accepted = false;
    bool retriedUndamped = false;
    while (!accepted) {
      // A step may take many passes over the data (halvings, then stronger
      // damping); the solve ends at its current state, which was evaluated,
      // when the user interrupts between them.
      if (poll.poll()) {
        outcome.end = InnerEnd::Interrupted;
        return outcome;
      }
      std::vector<double> delta;
      if (newtonDirection(eval, free, lambda, delta)) {
        // A tail at zero that the step would push below zero stays at zero.
        bool pinned = false;
        for (std::size_t i = 0; i < free.size(); ++i) {
          const int slot = free[i] - p - k;
          const bool atZero = (slot == 0 && !leftSlope && base.freeLeftScale() == 0.0) ||
                              (slot == 1 && !rightSlope && base.freeRightScale() == 0.0);
          if (atZero && delta[static_cast<std::size_t>(free[i])] <= 0.0) {
            free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
            pinned = true;
            break;
          }
        }
        if (pinned) continue;
        Trial trial = makeTrial(base, beta, delta, p, leftSlope, rightSlope);
        applyBlock(trial);
        double ll = logLikelihood(data, trial.base, trial.beta);
        // A step that overshoots is first shortened along its own direction
        // (one evaluation each), before the damping changes the direction.
        for (int half = 0; half < kBacktracks && !(ll > eval.loglik) && trial.block == Block::None &&
                           predictedGain(eval, delta) > 1e-10 * (1.0 + std::fabs(eval.loglik));
             ++half) {
          if (poll.poll()) {
            outcome.end = InnerEnd::Interrupted;
            return outcome;
          }
          for (double& d : delta) d *= 0.5;
          trial = makeTrial(base, beta, delta, p, leftSlope, rightSlope);
          applyBlock(trial);
          ll = logLikelihood(data, trial.base, trial.beta);
        }
        // A step that stops at a constraint may lose what rounding hides: it
        // removes a knot or a tail, so the loop cannot come back to it for free.
        const double noise = 1e-12 * (1.0 + std::fabs(eval.loglik)) +
                             64.0 * std::numeric_limits<double>::epsilon() * eval.termScale;
        double slack = trial.block != Block::None ? noise : 0.0;
        // Near the maximum a full Newton step gains less than rounding can
        // show; it still shrinks the gradient, so a few such steps are taken
        // when the likelihood does not visibly fall.
        if (lambda < 1e-2 && trial.block == Block::None && polishSteps < kPolishSteps &&
            predictedGain(eval, delta) < noise) {
          slack = noise;
          ++polishSteps;
        }
        // (A full Newton step from where the gradient is already near its
        // target defers the landing state's Hessian.)
        const bool defer = lambda == 0.0 && trial.block == Block::None &&
                           outcome.gradNorm <= kDeferReach * target;
        if ((ll > eval.loglik || (slack > 0.0 && ll >= eval.loglik - slack)) &&
            (carryWithoutKnot(trial, ll) || takeStep(trial.base, trial.beta, defer))) {
          accepted = true;
          lambda = lambda < 1e-7 ? 0.0 : lambda * 0.1;
          break;
        }
        // A damped step whose gain rounding hides is not one the undamped
        // step would be refused: the damping left over from earlier steps
        // would otherwise only grow until the solve gives up just short of
        // its gradient target. Try the undamped step once, as a polishing step.
        if (!retriedUndamped && lambda >= 1e-2 && trial.block == Block::None &&
            polishSteps < kPolishSteps && predictedGain(eval, delta) < noise) {
          retriedUndamped = true;
          lambda = 0.0;
          continue;
        }
        // Stopped at once by a kink that is already (almost) zero: that
        // constraint is active. Step without the knot instead.
        if (trial.block == Block::Kink && trial.alpha < 1e-6) {
          Trial reduced{base, beta};
          reduced.base.removeKnot(trial.blockIndex);
          if (stepWithoutKnot(data, reduced, lambda, leftSlope, rightSlope, eval.loglik) &&
              takeStep(reduced.base, reduced.beta, false)) {
            accepted = true;
            break;
          }
        }
      }
      lambda = lambda == 0.0 ? 1e-6 : lambda * 10.0;
      if (lambda > 1e14) {
        outcome.end = gradientMet ? InnerEnd::Converged : InnerEnd::Stalled;
        return outcome;
      }
    }
    ++outcome.steps;
  }
}

}  // namespace newton
}  // namespace tarvemix
