#include "newtonFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "baseline.h"
#include "console.h"
#include "knotSearch.h"
#include "loglik.h"
#include "newtonStep.h"
#include "startingPoint.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kInnerSteps = 200;
// An end knot whose log-density lies this far below the maximum carries no
// mass that any double can show.
constexpr double kNegligibleEnd = 40.0;
// Refinement ends after this many rounds in a row without a gain.
constexpr int kIdleRounds = 6;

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

void sortUnique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Moves the density along the kink direction -(t - c)_+ at the new knot c by
// eps (a tied tail follows its segment, a free one bends with it).
Baseline bent(const Baseline& base, double c, double eps) {
  Baseline out = base;
  const std::vector<double>& t = base.knots();
  for (std::size_t j = 0; j < t.size(); ++j)
    if (t[j] > c) out.phi()[j] -= eps * (t[j] - c);
  if (base.rightMode() == TailMode::Free && base.freeRightScale() > 0.0) {
    const double u = base.freeRightScale();
    out.freeRightScale() = u / (1.0 + eps * u);
  }
  return out;
}

// A new knot starts without a kink; a short search along its kink direction
// gives it one, so that the Newton step does not stop at it. The search
// fits a parabola through the current value, the known slope `rate` (the
// directional derivative) and one trial, and takes its top if that rises.
// Returns the log-likelihood after the bend (`current` if none rose).
double bendAtNewKnot(const Observations& data, Baseline& base, const std::vector<double>& beta,
                     double c, double spread, double rate, double current) {
  double eps = 0.1 / spread;
  for (int k = 0; k < 8; ++k) {
    Baseline trial = bent(base, c, eps);
    const double ll = logLikelihood(data, trial, beta);
    double next = 0.25 * eps;
    if (std::isfinite(ll)) {
      const double curvature = 2.0 * (current + rate * eps - ll) / (eps * eps);
      if (curvature > 0.0) {
        const double top = std::min(rate / curvature, 4.0 * eps);
        Baseline better = bent(base, c, top);
        const double llTop = logLikelihood(data, better, beta);
        if (llTop > ll && llTop > current) {
          base = better;
          return llTop;
        }
        next = std::min(next, 0.5 * top);
      }
      if (ll > current) {
        base = trial;
        return ll;
      }
    }
    eps = next;
  }
  return current;
}

// Which gap a candidate falls in: 0 .. K-2 between knots, -1 the left tail,
// K-1 the right tail; -2 when it is a knot, lies where no density is, or in
// a tied tail (which cannot bend on its own).
int gapOf(const Baseline& base, double c) {
  const std::vector<double>& t = base.knots();
  const int k = base.size();
  const int j = base.locate(c);
  // A knot closer than this to another would make a segment too short to
  // carry its own numbers.
  const double spacing = 1e-9 * (t.back() - t.front() + 1.0);
  if (j >= 0 && c - t[static_cast<std::size_t>(j)] <= spacing) return -2;
  if (j + 1 < k && t[static_cast<std::size_t>(j + 1)] - c <= spacing) return -2;
  if (j < 0) return base.hasLeftMass() && base.leftMode() == TailMode::Free ? -1 : -2;
  if (j == k - 1) return base.hasRightMass() && base.rightMode() == TailMode::Free ? k - 1 : -2;
  return j;
}

// Drops an end knot with negligible mass when the fit without it is no
// worse (its log-density would otherwise drift towards -Inf).
bool applyEndRule(const Observations& data, Baseline& base, const std::vector<double>& beta) {
  if (base.size() < 3) return false;
  const std::vector<double>& phi = base.phi();
  const double top = *std::max_element(phi.begin(), phi.end());
  const bool leftCandidate = !base.hasLeftMass() && phi.front() < top - kNegligibleEnd;
  const bool rightCandidate = !base.hasRightMass() && phi.back() < top - kNegligibleEnd;
  if (!leftCandidate && !rightCandidate) return false;
  const double ll = logLikelihood(data, base, beta);
  const double slack = 1e-12 * (1.0 + std::fabs(ll));
  bool changed = false;
  if (leftCandidate) {
    Baseline trial = base;
    trial.removeKnot(0);
    if (logLikelihood(data, trial, beta) >= ll - slack) {
      base = trial;
      changed = true;
    }
  }
  if (base.size() >= 3 && !base.hasRightMass() &&
      base.phi().back() < *std::max_element(base.phi().begin(), base.phi().end()) - kNegligibleEnd) {
    Baseline trial = base;
    trial.removeKnot(trial.size() - 1);
    if (logLikelihood(data, trial, beta) >= ll - slack) {
      base = trial;
      changed = true;
    }
  }
  if (changed) base.normalise();
  return changed;
}

// Interior knots left without a kink (a new knot whose bend gained nothing
// measurable, and which no Newton step needed) are not knots: removing them
// leaves the density as it is.
void dropFlatKnots(const Observations& data, Baseline& base, const std::vector<double>& beta,
                   double spread) {
  const double flat = 1e-10 / spread;
  for (int j = base.size() - 2; j >= 1; --j) {
    if (base.kink(j) > flat) continue;
    Baseline trial = base;
    trial.removeKnot(j);
    const double before = logLikelihood(data, base, beta);
    if (logLikelihood(data, trial, beta) >= before - 1e-12 * (1.0 + std::fabs(before))) base = trial;
  }
}

bool sameState(const Baseline& a, const std::vector<double>& betaA, const Baseline& b,
               const std::vector<double>& betaB) {
  return a.knots() == b.knots() && a.phi() == b.phi() &&
         a.freeLeftScale() == b.freeLeftScale() && a.freeRightScale() == b.freeRightScale() &&
         betaA == betaB;
}

// Midpoints between each knot and its neighbouring candidates.
std::vector<double> refineNearKnots(const Baseline& base, const std::vector<double>& candidates,
                                    double ceiling) {
  std::vector<double> added;
  for (double t : base.knots()) {
    const auto it = std::lower_bound(candidates.begin(), candidates.end(), t);
    if (it != candidates.begin()) added.push_back(0.5 * (*(it - 1) + t));
    auto above = it;
    if (above != candidates.end() && *above == t) ++above;
    if (above != candidates.end()) added.push_back(0.5 * (t + *above));
  }
  std::vector<double> out;
  for (double c : added)
    if (c < ceiling) out.push_back(c);
  return out;
}

double maxGainOver(const std::vector<double>& gains, const Baseline& base,
                   const std::vector<double>& candidates) {
  double best = -kInf;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (gapOf(base, candidates[i]) != -2) best = std::max(best, gains[i]);
  return best == -kInf ? 0.0 : best;
}

bool kinksPositive(const Baseline& base) {
  for (int j = 1; j + 1 < base.size(); ++j)
    if (!(base.kink(j) > 0.0)) return false;
  if (base.leftMode() == TailMode::Free && base.freeLeftScale() > 0.0 && !(base.leftTailMargin() > 0.0))
    return false;
  if (base.rightMode() == TailMode::Free && base.freeRightScale() > 0.0 &&
      !(base.rightTailMargin() > 0.0))
    return false;
  return true;
}

void fillResult(const Observations& data, Baseline& base, const std::vector<double>& beta,
                FitResult& result) {
  base.normalise();
  Evaluation eval;
  evaluate(data, base, beta, true, eval);
  const int p = data.columns;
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
  result.gradNorm = projectedGradient(base, eval, p);
}

}  // namespace

bool fitNewton(const Observations& input, double lower, double upper,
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
  const std::vector<double> ends = distinctFiniteEnds(data);
  if (data.size() == 0 || ends.size() < 2) {
    error = "the observations have fewer than two distinct finite ends: no density to fit";
    return false;
  }
  const double totalWeight = data.totalWeight();
  const int p = data.columns;
  const bool ph = p > 0;

  // A proportional-hazards fit whose largest end is an exact time has no
  // maximum with a free right tail: S(t) -> 0 there sends the term
  // (nu - 1) log S(t) to +Inf for nu < 1. Its right tail continues the last
  // segment instead.
  bool topExact = false;
  for (int i = 0; i < data.size(); ++i)
    if (data.exact(i) && data.left[static_cast<std::size_t>(i)] == ends.back()) topExact = true;
  const TailMode leftMode = std::isinf(lower) ? TailMode::Free : TailMode::None;
  TailMode rightMode = std::isinf(upper) ? TailMode::Free : TailMode::None;
  if (ph && topExact && rightMode == TailMode::Free) rightMode = TailMode::Tied;

  Baseline base = startingBaseline(data, ends, leftMode, rightMode);
  std::vector<double> beta(static_cast<std::size_t>(p), 0.0);
  if (!std::isfinite(logLikelihood(data, base, beta))) {
    error = "no starting density gives every observation a positive probability";
    return false;
  }

  // Candidates: the finite ends, and for censored or regression data a point
  // inside each gap between neighbouring ends, then the caller's positions.
  std::vector<double> candidates = ends;
  const bool refine = ph || !allExact;
  if (refine)
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) candidates.push_back(0.5 * (ends[i] + ends[i + 1]));
  sortUnique(candidates);
  // With a tied right tail over an exact largest time, knots may not crowd
  // towards that time (the same unbounded direction as above).
  const double refineCeiling =
      rightMode == TailMode::Tied ? ends[ends.size() - 2] : kInf;

  const double spread = ends.back() - ends.front();
  const KnotSearch search(data, spread);
  const double tolGrad = control.tolGrad * totalWeight;
  const double tolAdd = control.tolAdd * totalWeight;
  InterruptPoll poll(control.interrupted);

  int iterations = 0;
  int refineRounds = 0;

  const double tolRefine = 1e-4 * tolAdd;
  const double tolRound = 1e-10 * totalWeight;
  bool interrupted = false;
  bool hitLimit = false;
  double maxGain = 0.0;
  bool haveSolved = false;
  InnerOutcome lastInner;
  Baseline solvedBase;
  std::vector<double> solvedBeta;
  // The engine's own candidates first, then the caller's added to them and
  // the fit continued from there: a fit with extra candidates never ends
  // below the fit without them.
  for (int phase = 0; phase < 2 && !interrupted && !hitLimit; ++phase) {
    if (phase == 1) {
      if (extraCandidates.empty()) break;
      candidates.insert(candidates.end(), extraCandidates.begin(), extraCandidates.end());
      sortUnique(candidates);
    }
    refineRounds = 0;
    bool refining = false;
    double roundStart = -kInf;
    double previousLoglik = -kInf;
    bool addedLastTime = false;
    int idleRounds = 0;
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
      if (inner.end == InnerEnd::Converged && applyEndRule(data, base, beta)) {
        if (control.trace)
          Rprintf("newton %4d  loglik %.10g  knots %d  end knot dropped\n", iterations,
                  inner.loglik, base.size());
        continue;
      }
      const std::vector<double> gains = search.gains(base, beta, candidates);
      maxGain = maxGainOver(gains, base, candidates);
      if (control.trace)
        Rprintf("newton %4d  loglik %.10g  knots %d  max gain %.3g  gradient %.3g\n", iterations,
                inner.loglik, base.size(), maxGain, inner.gradNorm);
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
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int gap = gapOf(base, candidates[i]);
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
      if (refining) idleRounds = inner.loglik - roundStart <= tolRound ? idleRounds + 1 : 0;
      if (idleRounds >= kIdleRounds) break;
        std::vector<double> finer = refineNearKnots(base, candidates, refineCeiling);
        const std::size_t before = candidates.size();
        candidates.insert(candidates.end(), finer.begin(), finer.end());
        sortUnique(candidates);
        if (candidates.size() == before) break;
        refining = true;
        roundStart = inner.loglik;
        ++refineRounds;
        continue;
      }
      double current = logLikelihood(data, base, beta);
      for (std::size_t a = 0; a < added.size(); ++a) {
        base.insertKnot(added[a]);
        current = bendAtNewKnot(data, base, beta, added[a], spread, addedGain[a] / spread, current);
      }
    }
  }

  fillResult(data, base, beta, result);
  result.iterations = iterations;
  const std::vector<double> finalGains = search.gains(base, beta, candidates);
  result.maxGain = maxGainOver(finalGains, base, candidates);
  (void)maxGain;
  const bool certified = result.gradNorm <= tolGrad && result.maxGain <= tolAdd &&
                         kinksPositive(base) && std::isfinite(result.loglik);
  result.converged = certified && !interrupted;
  if (interrupted)
    result.status = "interrupted";
  else if (certified)
    result.status = "converged";
  else if (hitLimit)
    result.status = "iteration limit";
  else
    result.status = "stalled: no ascent step";
  return true;
}

}  // namespace newton
}  // namespace tarvemix
