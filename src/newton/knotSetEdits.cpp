#include "newton/knotSetEdits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/fitControl.h"
#include "newton/loglik.h"

namespace tarvemix {
namespace newton {

namespace {
constexpr int kBendTrials = 3;
constexpr double kInf = std::numeric_limits<double>::infinity();
// An end knot whose log-density lies this far below the maximum carries no
// mass that any double can show.
constexpr double kNegligibleEnd = 40.0;
}  // namespace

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
  // Each retry shrinks the bend at least fourfold: past the third, a bend
  // that rises is too small to matter to the Newton step that follows, and
  // the knot is left without a kink.
  for (int k = 0; k < kBendTrials; ++k) {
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

double bendAtNewKnots(const Observations& data, Baseline& base, const std::vector<double>& beta,
                      const std::vector<double>& cs, double spread,
                      const std::vector<double>& rates, double current,
                      InterruptPoll* poll) {
  if (cs.size() == 1) return bendAtNewKnot(data, base, beta, cs[0], spread, rates[0], current);
  double top = 0.0;
  for (double r : rates) top = std::max(top, r);
  if (cs.size() > 1 && top > 0.0) {
    // Knot i moves by s rates[i] / top: the slope along s is the sum of
    // rates[i]^2 / top, and the largest bend is s, as for one knot.
    double slope = 0.0;
    for (double r : rates) slope += r * r / top;
    auto along = [&](double s) {
      Baseline out = base;
      for (std::size_t i = 0; i < cs.size(); ++i) out = bent(out, cs[i], s * rates[i] / top);
      return out;
    };
    double eps = 0.1 / spread;
    for (int k = 0; k < kBendTrials; ++k) {
      Baseline trial = along(eps);
      const double ll = logLikelihood(data, trial, beta);
      double next = 0.25 * eps;
      if (std::isfinite(ll)) {
        const double curvature = 2.0 * (current + slope * eps - ll) / (eps * eps);
        if (curvature > 0.0) {
          const double best = std::min(slope / curvature, 4.0 * eps);
          Baseline better = along(best);
          const double llTop = logLikelihood(data, better, beta);
          if (llTop > ll && llTop > current) {
            base = better;
            return llTop;
          }
          next = std::min(next, 0.5 * best);
        }
        if (ll > current) {
          base = trial;
          return ll;
        }
      }
      eps = next;
    }
  }
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (poll != nullptr && poll->poll()) break;
    current = bendAtNewKnot(data, base, beta, cs[i], spread, rates[i], current);
  }
  return current;
}

// Which gap a candidate falls in: 0 .. K-2 between knots, -1 the left tail,
// K-1 the right tail; -2 when it is a knot, lies where no density is, or in
// a tied tail (which cannot bend on its own).
namespace {

// gapOf() with the knot at or below c (Baseline::locate) given.
int gapAt(const Baseline& base, double c, int j) {
  const std::vector<double>& t = base.knots();
  const int k = base.size();
  // A knot closer than this to another would make a segment too short to
  // carry its own numbers.
  const double spacing = 1e-9 * (t.back() - t.front() + 1.0);
  if (j >= 0 && c - t[static_cast<std::size_t>(j)] <= spacing) return -2;
  if (j + 1 < k && t[static_cast<std::size_t>(j + 1)] - c <= spacing) return -2;
  if (j < 0) return base.hasLeftMass() && base.leftMode() == TailMode::Free ? -1 : -2;
  if (j == k - 1) return base.hasRightMass() && base.rightMode() == TailMode::Free ? k - 1 : -2;
  return j;
}

}  // namespace

int gapOf(const Baseline& base, double c) { return gapAt(base, c, base.locate(c)); }

std::vector<int> gapsOf(const Baseline& base, const std::vector<double>& candidates) {
  const std::vector<double>& t = base.knots();
  const int k = base.size();
  std::vector<int> out(candidates.size());
  int j = -1;  // the last knot at or below the candidate, as Baseline::locate
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double c = candidates[i];
    if (std::isnan(c)) {
      out[i] = gapOf(base, c);
      continue;
    }
    while (j + 1 < k && t[static_cast<std::size_t>(j + 1)] <= c) ++j;
    while (j >= 0 && t[static_cast<std::size_t>(j)] > c) --j;
    out[i] = gapAt(base, c, j);
  }
  return out;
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
  bool unknown = false;
  const std::vector<int> gaps = gapsOf(base, candidates);
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (gaps[i] != -2) {
      if (std::isnan(gains[i])) unknown = true; else best = std::max(best, gains[i]);
    }
  // A gain that could not be computed leaves the largest unknown, unless
  // another one is unbounded.
  if (unknown && best != kInf) return std::numeric_limits<double>::quiet_NaN();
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

}  // namespace newton
}  // namespace tarvemix
