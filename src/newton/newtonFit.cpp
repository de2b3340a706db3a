#include "newton/newtonFit.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "common/console.h"
#include "newton/baseline.h"
#include "newton/endMoves.h"
#include "newton/knotSearch.h"
#include "newton/knotSetEdits.h"
#include "newton/loglik.h"
#include "newton/newtonStep.h"
#include "newton/startingPoint.h"
#include "newton/timeUnit.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kInnerSteps = 200;
// Refinement ends after this many rounds in a row that gain less than the
// knot tolerance (each such round may still add a knot in every gap: more
// would multiply the knot set where the likelihood only creeps towards its
// supremum).
constexpr int kIdleRounds = 3;
// Rounds of end moves; each adopted one gains.
constexpr int kEndRounds = 200;
// Rounds of candidate refinement while another shape of the ends is tried.
constexpr int kScreenRefine = 2;
// Another shape of the ends is first fitted without refinement; only one
// that ends within this many knot tolerances of the fit it competes with is
// refined and compared (a refinement round gains to second order in the
// knots' positions, far less than this).
constexpr double kScreenMargin = 10.0;
// The gradient target of the fit's own state, as a share of the fit's, when
// it is refined in place of trials that would come back to it.
constexpr double kPolishTolerance = 1e-3;

std::vector<double> distinctFiniteEnds(const Observations& data) {
  std::vector<double> ends;
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (std::isfinite(data.left[si])) ends.push_back(data.left[si]);
    if (std::isfinite(data.right[si])) ends.push_back(data.right[si]);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

// Every exact time at one point and every interval containing it: a density
// concentrating there sends the likelihood to infinity.
bool singlePointMaximum(const Observations& data) {
  double point = kInf;
  for (int i = 0; i < data.size(); ++i)
    if (data.exact(i)) {
      const double t = data.left[static_cast<std::size_t>(i)];
      if (point == kInf) point = t;
      else if (t != point) return false;
    }
  if (point == kInf) return false;
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (!(data.left[si] <= point && point <= data.right[si])) return false;
  }
  return true;
}

// A density far more concentrated than the data's closest distinct ends
// allow at a maximum: the likelihood is growing without bound, and the
// point reached is no maximum.
bool exploding(const Baseline& base, const std::vector<double>& ends, int n) {
  double closest = kInf;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) closest = std::min(closest, ends[i + 1] - ends[i]);
  const double top = *std::max_element(base.phi().begin(), base.phi().end());
  return top + std::log(closest) > std::log(1e6 * std::max(1, n));
}

// An end knot whose free tail continues its segment straight (the tail's
// margin at zero, where a step stopped at that constraint) is not a knot:
// the segment becomes the tail and the density stays as it is. Left in
// place, its zero margin would fail the certificate of a fit at its maximum.
void dropStraightEndKnots(const Observations& data, Baseline& base,
                          const std::vector<double>& beta, double spread) {
  const double flat = 1e-10 / spread;
  for (int side = 0; side < 2; ++side) {
    const bool right = side == 1;
    if (base.size() < 3) return;
    const TailMode mode = right ? base.rightMode() : base.leftMode();
    const double scale = right ? base.freeRightScale() : base.freeLeftScale();
    if (mode != TailMode::Free || !(scale > 0.0)) continue;
    // The margin is relative to the tail's slope 1 / scale.
    const double margin = right ? base.rightTailMargin() : base.leftTailMargin();
    if (margin / scale > flat) continue;
    Baseline trial = base;
    trial.removeKnot(right ? base.size() - 1 : 0);
    trial.normalise();
    const double before = logLikelihood(data, base, beta);
    if (logLikelihood(data, trial, beta) >= before - 1e-12 * (1.0 + std::fabs(before)))
      base = std::move(trial);
  }
}

// The same knots and the same tails (a fit of one shape returning to another).
bool sameShape(const Baseline& a, const Baseline& b) {
  return a.knots() == b.knots() && a.leftMode() == b.leftMode() &&
         a.rightMode() == b.rightMode() && a.hasLeftMass() == b.hasLeftMass() &&
         a.hasRightMass() == b.hasRightMass();
}

void sortUnique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// `v` (ascending, distinct) with `more` added, ascending and distinct: the
// same as sortUnique() of both, by a merge.
void insertSorted(std::vector<double>& v, std::vector<double> more) {
  if (!std::is_sorted(v.begin(), v.end())) {
    v.insert(v.end(), more.begin(), more.end());
    sortUnique(v);
    return;
  }
  std::sort(more.begin(), more.end());
  std::vector<double> merged;
  merged.reserve(v.size() + more.size());
  std::merge(v.begin(), v.end(), more.begin(), more.end(), std::back_inserter(merged));
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  v.swap(merged);
}

bool finiteFigures(const Evaluation& eval) {
  if (!std::isfinite(eval.loglik)) return false;
  for (double v : eval.grad)
    if (!std::isfinite(v)) return false;
  for (double v : eval.hess)
    if (!std::isfinite(v)) return false;
  return true;
}

// Where a tail holds almost all the mass, the normalised values of phi lie
// far from 0 and their rounding alone can leave the gradient above its
// target along a stiff direction (a tied tail's slope near 0), with no step
// able to lower it. With `polish`, such a final state gets a last solve on
// its centred values (newtonSolveCentred), and the result's figures are
// those of the centred state it reaches; its log-density values are
// returned normalised.
void fillResult(const Observations& data, Baseline& base, std::vector<double>& beta,
                FitResult& result, double tolGrad, InterruptPoll& poll, bool polish) {
  base.normalise();
  Evaluation eval;
  evaluate(data, base, beta, true, eval);
  const int p = data.columns;
  Baseline state = base;
  bool centred = false;
  if (polish && std::isfinite(eval.loglik) && projectedGradient(base, eval, p) > tolGrad) {
    Baseline polished = base;
    polished.centre();
    std::vector<double> polishedBeta = beta;
    const InnerOutcome inner =
        newtonSolveCentred(data, polished, polishedBeta, tolGrad, kInnerSteps, poll);
    // (Kept if its gradient is the smaller and it does not fall by more
    // than the rounding of the log-likelihood's terms: the two states differ
    // by about that much, in either direction.)
    Evaluation next;
    const double noise = 1e-12 * (1.0 + std::fabs(eval.loglik)) +
                         64.0 * std::numeric_limits<double>::epsilon() * eval.termScale;
    if (inner.end != InnerEnd::Interrupted &&
        evaluate(data, polished, polishedBeta, true, next) && finiteFigures(next) &&
        next.loglik >= eval.loglik - noise &&
        projectedGradient(polished, next, p, true) < projectedGradient(base, eval, p)) {
      state = std::move(polished);
      beta = std::move(polishedBeta);
      eval = std::move(next);
      centred = true;
      base = state;
      base.normalise();
    }
  }
  const int k = base.size();
  result.knots = base.knots();
  result.logDensity = base.phi();
  result.coefficients = beta;
  result.loglik = eval.loglik;
  result.hasLeftTail = base.hasLeftMass();
  result.hasRightTail = base.hasRightMass();
  result.leftTailFree = result.hasLeftTail && base.leftMode() == TailMode::Free;
  result.rightTailFree = result.hasRightTail && base.rightMode() == TailMode::Free;
  result.leftSlope = result.hasLeftTail ? 1.0 / base.leftScale() : 0.0;
  result.rightSlope = result.hasRightTail ? -1.0 / base.rightScale() : 0.0;

  // Coordinates: beta, phi, then the free tails' slopes. A tail slope a and
  // its scale u: left u = 1 / a, right u = -1 / a; in both du/da = -+u^2 and
  // d2u/da2 = 2 u^3.
  std::vector<int> index;
  std::vector<double> factor;  // du/da (1 for beta and phi)
  std::vector<double> curvature;  // d2u/da2
  for (int i = 0; i < p + k; ++i) {
    index.push_back(i);
    factor.push_back(1.0);
    curvature.push_back(0.0);
  }
  if (result.leftTailFree) {
    const double u = base.freeLeftScale();
    index.push_back(p + k);
    factor.push_back(-u * u);
    curvature.push_back(2.0 * u * u * u);
  }
  if (result.rightTailFree) {
    const double u = base.freeRightScale();
    index.push_back(p + k + 1);
    factor.push_back(u * u);
    curvature.push_back(2.0 * u * u * u);
  }
  const int m = static_cast<int>(index.size());
  result.hessianSize = m;
  result.hessian.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), 0.0);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      const std::size_t sa = static_cast<std::size_t>(a);
      const std::size_t sb = static_cast<std::size_t>(b);
      double v = eval.h(index[sa], index[sb]) * factor[sa] * factor[sb];
      if (a == b) v += eval.grad[static_cast<std::size_t>(index[sa])] * curvature[sa];
      result.hessian[sa * static_cast<std::size_t>(m) + sb] = v;
    }
  result.gradNorm = projectedGradient(state, eval, p, centred);
}

struct EndScanMemo {
  const Observations* data = nullptr;
  Baseline base;
  std::vector<double> beta;
  std::vector<double> candidates;
  bool complete = false;
  double rate = 0.0;

  bool holds(const Observations& d, const Baseline& b, const std::vector<double>& be,
             const std::vector<double>& c) const {
    return data == &d && sameShape(base, b) && sameState(base, beta, b, be) && candidates == c;
  }
};

// What every climb of one fit shares.
struct Climb {
  const Observations& data;
  const KnotSearch& search;
  const Control& control;
  InterruptPoll& poll;
  double tolGrad;
  double tolAdd;
  double tolRound;
  double tolShape;
  double spread;
  double refineCeiling;
  bool refine;
  const std::vector<double>& ends;  // distinct finite ends of the data
  // Only the end continued or cut is tried (while another shape of the ends
  // is screened: the one kept gets every move afterwards).
  bool directEndsOnly = false;
  // An end that keeps moving the same way is carried on by growing steps
  // (see driftEnd).
  bool driftEnds = false;
  // A fit of another shape of the ends stops as soon as a solve brings it
  // back to these knots and tails at this log-likelihood (within the
  // rounding allowance): from there it repeats the fit it competes with,
  // whose knot search and end scan found nothing (see State::returned).
  const Baseline* returnTo = nullptr;
  double returnLoglik = 0.0;
};

// A fit in progress: its density, coefficients, candidates and counts.
struct State {
  Baseline base;
  std::vector<double> beta;
  std::vector<double> candidates;
  int iterations = 0;
  bool interrupted = false;
  bool hitLimit = false;
  // The climb stopped on coming back to Climb::returnTo.
  bool returned = false;
  // The last complete scan of the end moves that found none rising: the
  // state it scanned (normalised) and its largest rate. The certificate
  // reuses it when the fit ends there.
  bool endScanKept = false;
  Baseline endScanBase;
  std::vector<double> endScanBeta;
  std::vector<double> endScanCandidates;
  double endScanRate = 0.0;
  // The last scan of the end moves that found none rising, keyed by what it
  // scanned as it was (the data, the state, its candidates), and whether it
  // covered the reshaped ends too: a scan of the same state repeats it.
  EndScanMemo scanMemo;
};

// Everything an outer iteration of climb() decides from, taken after its
// solve. Every step of an iteration is deterministic: when this repeats the
// last iteration's, the climb repeats itself without end (steps into the
// same knot that the solve removes again, or a solve that ends where it
// started) and has stalled.
struct ClimbSnapshot {
  bool taken = false;
  Baseline base;
  std::vector<double> beta;
  std::vector<double> candidates;
  InnerEnd end = InnerEnd::Converged;
  double loglik = 0.0;
  bool refining = false;
  bool addedLastTime = false;
  double previousLoglik = 0.0;
  double roundStart = 0.0;
  int idleRounds = 0;
  int refineRounds = 0;

  bool same(const ClimbSnapshot& o) const {
    return taken && o.taken && end == o.end && loglik == o.loglik && refining == o.refining &&
           addedLastTime == o.addedLastTime && previousLoglik == o.previousLoglik &&
           roundStart == o.roundStart && idleRounds == o.idleRounds &&
           refineRounds == o.refineRounds && base.leftMode() == o.base.leftMode() &&
           base.rightMode() == o.base.rightMode() && sameState(base, beta, o.base, o.beta) &&
           candidates == o.candidates;
  }
};

// Outer iterations from the state `s` until its certificate over the knot
// candidates holds (or a limit ends them). The engine's own candidates first,
// then the caller's `extra` added to them and the fit continued from there: a
// fit with extra candidates never ends below the fit without them.
void climb(const Climb& ctx, State& s, const std::vector<double>& extra) {
  const Observations& data = ctx.data;
  const Control& control = ctx.control;
  const KnotSearch& search = ctx.search;
  const double tolGrad = ctx.tolGrad;
  const double tolAdd = ctx.tolAdd;
  const double spread = ctx.spread;
  const bool refine = ctx.refine;
  const double refineCeiling = ctx.refineCeiling;
  const double tolRefine = 1e-4 * tolAdd;
  const double tolRound = ctx.tolRound;
  InterruptPoll& poll = ctx.poll;
  Baseline& base = s.base;
  std::vector<double>& beta = s.beta;
  std::vector<double>& candidates = s.candidates;
  int& iterations = s.iterations;
  bool& interrupted = s.interrupted;
  bool& hitLimit = s.hitLimit;
  int refineRounds = 0;
  double maxGain = 0.0;
  bool haveSolved = false;
  InnerOutcome lastInner;
  Baseline solvedBase;
  std::vector<double> solvedBeta;
  bool stalled = false;
  for (int phase = 0; phase < 2 && !interrupted && !hitLimit && !stalled; ++phase) {
    if (phase == 1) {
      if (extra.empty()) break;
      candidates.insert(candidates.end(), extra.begin(), extra.end());
      sortUnique(candidates);
    }
    refineRounds = 0;
    bool refining = false;
    double roundStart = -kInf;
    double previousLoglik = -kInf;
    bool addedLastTime = false;
    int idleRounds = 0;
    ClimbSnapshot previous;
    for (;;) {
      if (iterations >= control.maxIter) {
        hitLimit = true;
        break;
      }
      ++iterations;
      // A refinement round that added nothing leaves the state as the last
      // solve ended it: no need to solve again.
      const bool unchanged = haveSolved && lastInner.end == InnerEnd::Converged &&
                             sameState(base, beta, solvedBase, solvedBeta);
      const InnerOutcome inner =
          unchanged ? lastInner : newtonSolve(data, base, beta, tolGrad, kInnerSteps, poll);
      lastInner = inner;
      solvedBase = base;
      solvedBeta = beta;
      haveSolved = true;
      if (inner.end == InnerEnd::Interrupted) {
        interrupted = true;
        break;
      }
      dropFlatKnots(data, base, beta, spread);
      ClimbSnapshot now{true,         base,           beta,      candidates, inner.end,
                        inner.loglik, refining,       addedLastTime,         previousLoglik,
                        roundStart,   idleRounds,     refineRounds};
      if (now.same(previous)) {
        if (control.trace)
          Rprintf("newton %4d  loglik %.10g  knots %d  stalled: the state repeats\n", iterations,
                  inner.loglik - control.traceShift, base.size());
        stalled = true;
        break;
      }
      previous = std::move(now);
      if (inner.end == InnerEnd::Converged && applyEndRule(data, base, beta)) {
        if (control.trace)
          Rprintf("newton %4d  loglik %.10g  knots %d  end knot dropped\n", iterations,
                  inner.loglik - control.traceShift, base.size());
        continue;
      }
      if (ctx.returnTo && inner.end == InnerEnd::Converged && sameShape(base, *ctx.returnTo) &&
          std::fabs(inner.loglik - ctx.returnLoglik) <= tolRound) {
        if (control.trace)
          Rprintf("newton %4d  loglik %.10g  knots %d  back at the fit's own shape\n", iterations,
                  inner.loglik - control.traceShift, base.size());
        s.returned = true;
        break;
      }
      const std::vector<double> gains = search.gains(base, beta, candidates);
      maxGain = maxGainOver(gains, base, candidates);
      if (control.trace)
        Rprintf("newton %4d  loglik %.10g  knots %d  max gain %.3g  gradient %.3g\n", iterations,
                inner.loglik - control.traceShift, base.size(), maxGain, inner.gradNorm);
      if (control.progress) control.progress(iterations, inner.loglik, base.size());
      if (poll.poll()) {
        interrupted = true;
        break;
      }
      // The best candidate of every gap that gains. While refining, any gain
      // counts: moving a knot a little gains to second order only, below the
      // certificate's tolerance, yet a finer candidate set must not end lower.
      const int k = base.size();
      std::vector<double> bestGain(static_cast<std::size_t>(k + 1), refining ? tolRefine : tolAdd);
      std::vector<double> bestAt(static_cast<std::size_t>(k + 1), kInf);
      const std::vector<int> gaps = gapsOf(base, candidates);
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int gap = gaps[i];
        if (gap == -2) continue;
        const std::size_t slot = static_cast<std::size_t>(gap + 1);
        if (gains[i] > bestGain[slot]) {
          bestGain[slot] = gains[i];
          bestAt[slot] = candidates[i];
        }
      }
      std::vector<double> added;
      std::vector<double> addedGain;
      for (std::size_t g = 0; g < bestAt.size(); ++g)
        if (std::isfinite(bestAt[g])) {
          added.push_back(bestAt[g]);
          addedGain.push_back(bestGain[g]);
        }
      // While refining, knots added last time that gained nothing end the round.
      const bool noProgress = refining && addedLastTime && inner.loglik - previousLoglik <= tolRound;
      previousLoglik = inner.loglik;
      addedLastTime = !added.empty() && !noProgress;
      if (added.empty() || noProgress) {
        if (inner.end == InnerEnd::StepLimit) continue;
        if (inner.end != InnerEnd::Converged) break;
        // A round of refinement ends when its candidates gain nothing more; the
        // next one starts unless the round gained (almost) nothing.
        if (!refine || refineRounds >= control.maxRefine) break;
        // A round that gains nothing does not end refinement: a knot may want a
      // position closer to its neighbour than the last round reached. Several
      // such rounds in a row do.
      if (refining) idleRounds = inner.loglik - roundStart <= tolAdd ? idleRounds + 1 : 0;
      if (idleRounds >= kIdleRounds) break;
        std::vector<double> finer = refineNearKnots(base, candidates, refineCeiling);
        const std::size_t before = candidates.size();
        insertSorted(candidates, finer);
        if (candidates.size() == before) break;
        refining = true;
        roundStart = inner.loglik;
        ++refineRounds;
        continue;
      }
      const double current = logLikelihood(data, base, beta);
      // A knot leaves the density as it was; where the likelihood cannot be
      // evaluated with it (masses below the range of doubles), it is not
      // added, and the gain it leaves keeps the fit uncertified.
      Baseline withAll = base;
      for (double c : added) withAll.insertKnot(c);
      std::vector<double> kept;
      std::vector<double> rates;
      if (!std::isfinite(current) || std::isfinite(logLikelihood(data, withAll, beta))) {
        base = std::move(withAll);
        kept = added;
        for (double g : addedGain) rates.push_back(g * spread);
      } else {
        for (std::size_t a = 0; a < added.size(); ++a) {
          Baseline withKnot = base;
          withKnot.insertKnot(added[a]);
          if (!std::isfinite(logLikelihood(data, withKnot, beta))) continue;
          base = std::move(withKnot);
          kept.push_back(added[a]);
          rates.push_back(addedGain[a] * spread);
        }
      }
      if (!kept.empty()) bendAtNewKnots(data, base, beta, kept, spread, rates, current, &poll);
    }
  }
}

// Which way an end moved from `before` to `now`: -1 / -2 the left end
// down / up, 1 / 2 the right end up / down, 0 neither or both.
int endDirection(const Baseline& before, const Baseline& now) {
  const bool left = before.knots().front() != now.knots().front();
  const bool right = before.knots().back() != now.knots().back();
  if (left == right) return 0;
  if (left) return now.knots().front() < before.knots().front() ? -1 : -2;
  return now.knots().back() > before.knots().back() ? 1 : 2;
}

// An end that moved the same way twice in a row, each move followed by a
// refit, is crawling (the ladder's step gains only with the log-density
// refitted after it): the last change, from `start` to the state now, is
// carried on by doubling steps, each refitted and kept while it gains.
void driftEnd(const Climb& ctx, State& s, const Baseline& start, double lower, double upper) {
  double ll = logLikelihood(ctx.data, s.base, s.beta);
  Baseline from = start;
  while (!s.interrupted && !s.hitLimit) {
    Baseline trial;
    if (!continuedEndDrift(from, s.base, 2.0, lower, upper, trial)) return;
    if (s.iterations >= ctx.control.maxIter) {
      s.hitLimit = true;
      return;
    }
    std::vector<double> beta = s.beta;
    if (newtonSolve(ctx.data, trial, beta, ctx.tolGrad, kInnerSteps, ctx.poll).end ==
        InnerEnd::Interrupted) {
      s.interrupted = true;
      return;
    }
    const double llTrial = logLikelihood(ctx.data, trial, beta);
    if (!(llTrial > ll + ctx.tolRound)) return;
    ++s.iterations;
    if (ctx.control.trace)
      Rprintf("newton %4d  loglik %.10g  knots %d  end carried on to [%.6g, %.6g]\n",
              s.iterations, llTrial - ctx.control.traceShift, trial.size(),
              trial.knots().front() * ctx.control.traceFactor,
              trial.knots().back() * ctx.control.traceFactor);
    from = std::move(s.base);
    s.base = std::move(trial);
    s.beta = std::move(beta);
    ll = llTrial;
  }
}

// The support's ends after a climb: a direct move that rises is taken and
// followed by Newton solves, the knot search when the end stops; then other
// shapes of the ends are fitted on their own (with the direct moves, when
// `reshape`) and the best kept. Each adopted change gains, so the rounds
// end.
void fitEnds(const Climb& ctx, State& s, double lower, double upper, bool reshape = true) {
  const Observations& data = ctx.data;
  const Control& control = ctx.control;
  const double tolGrad = ctx.tolGrad;
  const double tolRound = ctx.tolRound;
  const double spread = ctx.spread;
  InterruptPoll& poll = ctx.poll;
  bool movedSinceClimb = false;
  int lastDirection = 0;  // of the last end move adopted (see endDirection)
  // A move rises when it gains more than the rounding allowance; one whose
  // rate fails the certificate already when it gains visibly at all (its
  // gain at the ladder's smallest step may lie below the allowance: the fit
  // could then neither take it nor certify the state).
  auto rises = [&](const EndMove& m, double ll) {
    if (!m.found) return false;
    const double allowance =
        m.rate > ctx.tolAdd ? 1e-13 * (1.0 + std::fabs(ll)) : tolRound;
    return m.loglik > ll + allowance;
  };
  for (int round = 0; round < kEndRounds && !s.interrupted && !s.hitLimit; ++round) {
    const double ll = logLikelihood(data, s.base, s.beta);
    // The end continued or cut first (one pass per position); the reshaped
    // ends (several passes per position) only when no direct move rises, and
    // not while the knot search is due (after it, every move is scanned).
    // (A scan that found none rising at this very state is not repeated.)
    const bool memo = s.scanMemo.holds(data, s.base, s.beta, s.candidates);
    EndMove move;
    if (memo)
      move.rate = s.scanMemo.rate;
    else
      move = bestEndMove(data, s.base, s.beta, ll, s.candidates, lower, upper, spread,
                         EndScope::Direct, &poll);
    // (An interrupted scan is incomplete: neither taken nor remembered.)
    if (poll.hit()) {
      s.interrupted = true;
      break;
    }
    bool complete = memo && s.scanMemo.complete;
    if (!rises(move, ll) && !ctx.directEndsOnly && !movedSinceClimb && !complete) {
      EndMove other = bestEndMove(data, s.base, s.beta, ll, s.candidates, lower, upper, spread,
                                  EndScope::Reshaped, &poll);
      if (poll.hit()) {
        s.interrupted = true;
        break;
      }
      const double rate = std::max(move.rate, other.rate);
      if (other.found && (!move.found || other.loglik > move.loglik)) move = std::move(other);
      move.rate = rate;
      complete = true;
    }
    if (!rises(move, ll) && !memo) {
      s.scanMemo.data = &data;
      s.scanMemo.base = s.base;
      s.scanMemo.beta = s.beta;
      s.scanMemo.candidates = s.candidates;
      s.scanMemo.complete = complete;
      s.scanMemo.rate = move.rate;
    } else if (!rises(move, ll) && complete && !s.scanMemo.complete) {
      s.scanMemo.complete = true;
      s.scanMemo.rate = move.rate;
    }
    if (complete && !ctx.directEndsOnly && !movedSinceClimb) {
      if (!rises(move, ll)) {
        s.endScanKept = true;
        s.endScanBase = s.base;
        s.endScanBase.normalise();
        s.endScanBeta = s.beta;
        s.endScanCandidates = s.candidates;
        s.endScanRate = move.rate;
      }
    }
    if (rises(move, ll)) {
      const Baseline start = s.base;
      s.base = move.base;
      // An end that moves by small steps is followed by Newton solves on its
      // knots alone; the knot search comes when it stops.
      if (s.iterations >= control.maxIter) {
        s.hitLimit = true;
        break;
      }
      ++s.iterations;
      if (control.trace)
        Rprintf("newton %4d  loglik %.10g  knots %d  end moved to [%.6g, %.6g]\n", s.iterations,
                move.loglik - control.traceShift, s.base.size(),
                s.base.knots().front() * control.traceFactor,
                s.base.knots().back() * control.traceFactor);
      if (newtonSolve(data, s.base, s.beta, tolGrad, kInnerSteps, poll).end ==
          InnerEnd::Interrupted) {
        s.interrupted = true;
        break;
      }
      movedSinceClimb = true;
      const int direction = endDirection(start, s.base);
      if (ctx.driftEnds && direction != 0 && direction == lastDirection)
        driftEnd(ctx, s, start, lower, upper);
      lastDirection = direction;
      continue;
    }
    lastDirection = 0;
    if (movedSinceClimb) {
      movedSinceClimb = false;
      climb(ctx, s, {});
      if (s.returned) break;
      continue;
    }
    if (!reshape) break;
    bool improved = false;
    int leftOut = 0;
    const std::vector<Baseline> others = endAlternatives(
        data, s.base, s.beta, s.candidates, ctx.ends, lower, upper, spread, leftOut, &poll);
    if (poll.hit()) {
      s.interrupted = true;
      break;
    }
    // Each shape is fitted without refinement of the candidates first; the
    // one kept gets the full search afterwards.
    Control screening = control;
    screening.maxRefine = kScreenRefine;
    const Climb screen{ctx.data,     ctx.search,   screening, ctx.poll,          ctx.tolGrad,
                       ctx.tolAdd,   ctx.tolRound, ctx.tolShape, ctx.spread, ctx.refineCeiling,
                       ctx.refine,   ctx.ends,     true,         ctx.driftEnds};
    Control unrefined = control;
    unrefined.maxRefine = 0;
    const Climb quick{ctx.data,     ctx.search,   unrefined, ctx.poll,          ctx.tolGrad,
                      ctx.tolAdd,   ctx.tolRound, ctx.tolShape, ctx.spread, ctx.refineCeiling,
                      ctx.refine,   ctx.ends,     true,         ctx.driftEnds, &s.base, ll};
    // Climbs a trial shape and moves its ends; false on an interrupt. A
    // quick fit that came back to the fit's own shape has nothing to move.
    auto fitShape = [&](const Climb& how, State& trial) {
      trial.returned = false;
      climb(how, trial, {});
      if (!trial.returned) fitEnds(how, trial, lower, upper, false);
      s.iterations = trial.iterations;
      if (trial.interrupted) s.interrupted = true;
      return !trial.interrupted;
    };
    bool refinedOwnShape = false;
    // Shapes left out as no better than the fit's own stand for a trial
    // that comes back to it: the fit's own state is refined in their place,
    // first, as the first of them would have been.
    const std::size_t ownFirst = leftOut > 0 ? 1 : 0;
    for (std::size_t t = 0; t < ownFirst + others.size(); ++t) {
      State trial = s;
      if (t < ownFirst) {
        refinedOwnShape = true;
        // A trial that comes back ends its solve far closer to the maximum
        // than the fit's own solve needed to, where the gains of candidates
        // near the knots show; so does this state.
        if (newtonSolve(data, trial.base, trial.beta, kPolishTolerance * tolGrad, kInnerSteps,
                        poll)
                .end == InnerEnd::Interrupted) {
          s.interrupted = true;
          break;
        }
      } else {
        trial.base = others[t - ownFirst];
        if (!fitShape(quick, trial)) break;
        if (trial.hitLimit) {
          s.hitLimit = true;
          break;
        }
        // A shape that ends far below without refinement is not refined.
        const double llQuick = logLikelihood(data, trial.base, trial.beta);
        if (!(llQuick > ll - kScreenMargin * ctx.tolAdd)) continue;
        // Shapes whose fits come back to the knots and tails of the fit they
        // compete with, at its log-likelihood, are one state: it is refined
        // once.
        if (trial.returned ||
            (sameShape(trial.base, s.base) && std::fabs(llQuick - ll) <= tolRound)) {
          if (refinedOwnShape) continue;
          refinedOwnShape = true;
        }
      }
      if (!fitShape(screen, trial)) break;
      // Another shape must gain visibly: one that only ties leaves a
      // direction the data cannot tell apart (a singular information).
      const double llTrial = logLikelihood(data, trial.base, trial.beta);
      if (llTrial > ll + ctx.tolShape) {
        s = std::move(trial);
        // A shape that gains little ends the search for others (each round
        // costs a fit per shape).
        improved = llTrial > ll + 10.0 * ctx.tolShape;
        climb(ctx, s, {});
        fitEnds(ctx, s, lower, upper, false);
        break;
      }
      if (trial.hitLimit) {
        s.hitLimit = true;
        break;
      }
    }
    if (!improved) break;
  }
  // Rounds that ran out with the end still moving end with the full search.
  if (movedSinceClimb && !s.interrupted && !s.hitLimit) climb(ctx, s, {});
}

// The fit in the engine's time unit (see timeUnit.h).
bool fitInEngineUnit(const Observations& input, double lower, double upper,
                     const std::vector<double>& extraCandidates, const Control& control,
                     FitResult& result, std::string& error) {
  // Observations without weight take no part; ends are clipped to the support.
  Observations data;
  data.columns = input.columns;
  bool allExact = true;
  for (int i = 0; i < input.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (!(input.weight[si] > 0.0)) continue;
    double l = input.left[si];
    double r = input.right[si];
    if (l != r) {
      l = std::max(l, lower);
      r = std::min(r, upper);
      if (!(l < r)) {
        error = "an observation's interval lies outside the support";
        return false;
      }
      allExact = false;
    }
    data.left.push_back(l);
    data.right.push_back(r);
    data.weight.push_back(input.weight[si]);
    const double* x = input.row(i);
    data.covariates.insert(data.covariates.end(), x, x + input.columns);
  }
  // The rows stay as they are from here on: value passes over them may be
  // remembered by state.
  data.rememberValues();
  // The setup below takes a few passes and sorts over the rows (a quarter
  // of a second at 300,000): it is polled between them too, and a poll
  // remembers what it heard.
  InterruptPoll poll(control.interrupted);
  const std::vector<double> ends = distinctFiniteEnds(data);
  if (data.size() == 0 || ends.size() < 2) {
    error = "the observations have fewer than two distinct finite ends: no density to fit";
    return false;
  }
  if (singlePointMaximum(data)) {
    error = "every exact observation lies at one point and every interval contains it: "
            "the likelihood grows without bound";
    return false;
  }
  const double totalWeight = data.totalWeight();
  const int p = data.columns;
  const bool ph = p > 0;

  // A proportional-hazards fit whose largest end T is an exact time with a
  // covariate other than 0 has no maximum with a free right tail: S(T) -> 0
  // sends the term (nu - 1) log S(T) to +Inf for nu < 1 (and the density of
  // the baseline ending at T is 0 or infinite there for nu != 1). Its right
  // tail continues the last segment instead. Where every event at T has all
  // covariates 0 (multiplier 1 whatever beta) the term vanishes, and the
  // tail is free as in the univariate fit: it may also be absent, the
  // support ending at T.
  bool tiedTop = false;
  for (int i = 0; i < data.size(); ++i)
    if (data.exact(i) && data.left[static_cast<std::size_t>(i)] == ends.back() &&
        (control.tieExactTop || !data.zeroRow(i)))
      tiedTop = true;
  const TailMode leftMode = std::isinf(lower) ? TailMode::Free : TailMode::None;
  TailMode rightMode = std::isinf(upper) ? TailMode::Free : TailMode::None;
  if (tiedTop && rightMode == TailMode::Free) rightMode = TailMode::Tied;

  Baseline base = startingBaseline(data, ends, leftMode, rightMode);
  std::vector<double> beta(static_cast<std::size_t>(p), 0.0);
  if (!std::isfinite(logLikelihood(data, base, beta))) {
    error = "no starting density gives every observation a positive probability";
    return false;
  }
  poll.poll();

  // Candidates: the finite ends, and for censored or regression data a point
  // inside each gap between neighbouring ends, then the caller's positions.
  // Ends of rows censored beyond the range the density lives on are none:
  // a kink there only tilts that range (timeUnit.h).
  const TimeRange informative = informativeRange(data);
  std::vector<double> informativeEnds;
  for (double e : ends)
    if (e >= informative.lo && e <= informative.hi) informativeEnds.push_back(e);
  std::vector<double> candidates = informativeEnds;
  // (A tied tail over an exact largest time needs the point inside the last
  // gap too: the last segment's other knot may belong there.)
  const bool refine = ph || !allExact || rightMode == TailMode::Tied;
  if (refine)
    for (std::size_t i = 0; i + 1 < informativeEnds.size(); ++i)
      candidates.push_back(0.5 * (informativeEnds[i] + informativeEnds[i + 1]));
  sortUnique(candidates);
  // With a tied right tail over an exact largest time, knots may not crowd
  // towards that time (the same unbounded direction as above).
  const double refineCeiling =
      rightMode == TailMode::Tied ? ends[ends.size() - 2] : kInf;

  // The unit of the kink directions and end moves: the width the density
  // lives on, not widened by rows censored beyond it (timeUnit.h).
  const double spread = informativeSpread(data);
  const KnotSearch search(data, spread);
  const double tolGrad = control.tolGrad * totalWeight;
  const double tolAdd = control.tolAdd * totalWeight;
  poll.poll();

  const double tolRound = 1e-10 * totalWeight;
  Climb ctx{data, search, control, poll, tolGrad, tolAdd, tolRound,
            1e-2 * tolAdd, spread, refineCeiling, refine, ends};
  // Univariate fits, including the baseline-only start of a
  // proportional-hazards fit below (where the long crawls of an end were
  // seen): the fit with covariates moves its ends as before.
  ctx.driftEnds = !ph;
  State s;
  s.base = std::move(base);
  s.beta = std::move(beta);
  s.candidates = candidates;
  s.interrupted = poll.hit();  // (then no climb runs)
  if (ph) {
    // The baseline-only fit of the same family first (coefficients held at
    // 0), then everything from there: the fit never ends below it.
    Observations null = data;
    null.columns = 0;
    null.covariates.clear();
    null.rememberValues();
    const KnotSearch nullSearch(null, spread);
    if (poll.poll()) s.interrupted = true;
    // (Its candidates and refinement are those of the univariate fit of
    // these rows, so that its value is the one lcph(y ~ 1) reports; the
    // fit with covariates then gets every candidate.)
    const bool nullRefine = !allExact || rightMode == TailMode::Tied;
    if (!nullRefine) {
      s.candidates = informativeEnds;
      sortUnique(s.candidates);
    }
    Climb nullCtx{null, nullSearch, control, poll, tolGrad, tolAdd, tolRound,
                  1e-2 * tolAdd, spread, refineCeiling, nullRefine, ends};
    // Without covariates an end can crawl by small steps as in any
    // univariate fit; it is carried on by growing steps.
    nullCtx.driftEnds = true;
    climb(nullCtx, s, extraCandidates);
    fitEnds(nullCtx, s, lower, upper);
    result.loglikNull = logLikelihood(null, s.base, {});
    s.scanMemo = EndScanMemo{};
    if (!nullRefine) {
      s.candidates.insert(s.candidates.end(), candidates.begin(), candidates.end());
      sortUnique(s.candidates);
    }
  }
  climb(ctx, s, extraCandidates);
  fitEnds(ctx, s, lower, upper);

  if (!s.interrupted) dropStraightEndKnots(data, s.base, s.beta, spread);
  Baseline& finalBase = s.base;
  const std::vector<double>& finalBeta = s.beta;
  fillResult(data, finalBase, s.beta, result, tolGrad, poll, !s.interrupted);
  result.iterations = s.iterations;
  // The user is waiting: the certificate's knot search and end scan (over
  // half a second on a few hundred thousand rows) are not run, or not
  // finished, for a fit that is not kept.
  auto reportInterrupted = [&result] {
    result.maxGain = std::numeric_limits<double>::quiet_NaN();
    result.converged = false;
    result.status = "interrupted";
    return true;
  };
  if (s.interrupted) return reportInterrupted();
  // The certificate's largest gain: over every candidate kink and every move
  // of an end.
  const std::vector<double> finalGains = search.gains(finalBase, finalBeta, s.candidates);
  // (The last scan of the ends, when it scanned this very state.)
  const bool scanned = s.endScanKept && s.endScanCandidates == s.candidates &&
                       sameState(finalBase, finalBeta, s.endScanBase, s.endScanBeta);
  const double endRate =
      scanned ? s.endScanRate
              : bestEndMove(data, finalBase, finalBeta, result.loglik, s.candidates, lower, upper,
                            spread, EndScope::All, &poll)
                    .rate;
  if (poll.hit()) return reportInterrupted();
  // (A move that gains without bound outranks one whose gain is unknown.)
  const double searchGain = maxGainOver(finalGains, finalBase, s.candidates);
  if (searchGain == kInf || endRate == kInf)
    result.maxGain = kInf;
  else if (std::isnan(endRate))
    result.maxGain = endRate;
  else
    result.maxGain = std::max(searchGain, endRate);
  const bool unbounded = exploding(finalBase, ends, data.size());
  const bool certified = result.gradNorm <= tolGrad && result.maxGain <= tolAdd &&
                         kinksPositive(finalBase) && std::isfinite(result.loglik) && !unbounded;
  result.converged = certified;
  if (certified)
    result.status = "converged";
  else if (unbounded)
    result.status = "the likelihood grows without bound";
  else if (s.hitLimit)
    result.status = "iteration limit";
  else if (std::isnan(result.maxGain))
    result.status = "the gain of a knot could not be computed";
  else
    result.status = "stalled: no ascent step";
  return true;
}

}  // namespace

bool fitNewton(const Observations& input, double lower, double upper,
               const std::vector<double>& extraCandidates, const Control& control,
               FitResult& result, std::string& error) {
  TimeUnit unit(input);
  Observations data = input;
  std::vector<double> candidates = extraCandidates;
  unit.toEngine(data, lower, upper, candidates);
  // What the fit reports while it runs is in the caller's unit too.
  Control inUnit = control;
  const double shift = unit.loglikShift();
  inUnit.traceShift = shift;
  inUnit.traceFactor = unit.factor();
  if (control.progress)
    inUnit.progress = [&control, shift](int iteration, double loglik, int knots) {
      control.progress(iteration, loglik - shift, knots);
    };
  if (!fitInEngineUnit(data, lower, upper, candidates, inUnit, result, error)) return false;
  unit.toCaller(result);
  return true;
}

}  // namespace newton
}  // namespace tarvemix
