#include "newton/endMoves.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/endScanLikelihood.h"
#include "newton/loglik.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Steps of the ladder, as shares of the spread: 4^-1 .. 4^-kLadder. The
// smallest keeps the secant rate above rounding (1e-13 |loglik| / 6e-5).
constexpr int kLadder = 7;
// Candidates tried on each side of an end, the nearest ones first, then a
// thinned set further out.
constexpr std::size_t kNearest = 6;
constexpr std::size_t kFarther = 6;
// An end segment that rises by more than this (in log-density) from its end
// knot is a ramp that may stand in for a jump at its other knot.
constexpr double kSteepRise = 2.0;
// Data ends beyond an end that a ramp alternative reaches to (the nearest:
// a support that wants to start further out starts at a data end).
constexpr std::ptrdiff_t kRampTargets = 1;

// A proportional-hazards interval with an end at the end knot: a tail grown
// there from zero loses at an infinite rate at first.
bool tailBlocked(const Observations& data, const Baseline& base, bool right) {
  if (data.columns == 0) return false;
  const double end = right ? base.knots().back() : base.knots().front();
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (!data.exact(i) && (right ? data.right[si] : data.left[si]) == end) return true;
  }
  return false;
}

// A support grown below its left end (continued, ramped, or a tail added)
// cannot gain when no observation but a right-censored one reaches below
// that end: the grown density conditioned on T >= end is the fit's own, and
// it gives every exact time and every interval at or above the end at least
// the probability the grown one does (in the proportional-hazards terms too:
// the hazard above the end stays, the survival there rises), and every
// right-censored row probability 1 below it. Only without left tail mass.
bool leftGrowthLoses(const Observations& data, const Baseline& base) {
  if (base.hasLeftMass()) return false;
  const double end = base.knots().front();
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (data.left[si] < end && !data.exact(i) && std::isfinite(data.right[si])) return false;
  }
  return true;
}

Baseline rebuilt(const Baseline& base, std::vector<double> t, std::vector<double> phi,
                 double uLeft, double uRight) {
  return Baseline(std::move(t), std::move(phi), base.leftMode(), base.rightMode(), uLeft, uRight);
}

// Positions to try for one end: the ladder on both sides and candidates
// near it, inside [lower, upper], without the end itself.
std::vector<double> positionsNear(const Baseline& base, bool right,
                                  const std::vector<double>& candidates, double lower,
                                  double upper, double spread) {
  const double end = right ? base.knots().back() : base.knots().front();
  std::vector<double> out;
  double step = spread;
  for (int j = 0; j < kLadder; ++j) {
    step *= 0.25;
    out.push_back(end + step);
    out.push_back(end - step);
  }
  const auto at = std::lower_bound(candidates.begin(), candidates.end(), end);
  const std::size_t pos = static_cast<std::size_t>(at - candidates.begin());
  // Below the end.
  for (std::size_t k = 1; k <= kNearest && k <= pos; ++k) out.push_back(candidates[pos - k]);
  // At or above it.
  const std::size_t above = candidates.size() - pos;
  for (std::size_t k = 0; k < kNearest && k < above; ++k) out.push_back(candidates[pos + k]);
  // Farther out on the side beyond the end, thinned to kFarther.
  if (right && above > kNearest) {
    const std::size_t stride = std::max<std::size_t>(1, (above - kNearest) / kFarther);
    for (std::size_t k = kNearest; k < above; k += stride) out.push_back(candidates[pos + k]);
  } else if (!right && pos > kNearest) {
    const std::size_t stride = std::max<std::size_t>(1, (pos - kNearest) / kFarther);
    for (std::size_t k = kNearest + 1; k <= pos; k += stride) out.push_back(candidates[pos - k]);
  }
  std::vector<double> kept;
  for (double c : out)
    if (c >= lower && c <= upper && c != end) kept.push_back(c);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

struct Scan {
  Baseline base;
  double loglik = -kInf;
  double rate = -kInf;
};

// The end knot itself moved to c, its log-density kept (the end segment
// turns about its other knot). Only without tail mass at that end.
bool shiftedEnd(const Baseline& base, bool right, double c, Baseline& out) {
  const std::vector<double>& t = base.knots();
  const int k = base.size();
  if (k < 2 || (right ? base.hasRightMass() : base.hasLeftMass())) return false;
  if (right ? !(c > t[static_cast<std::size_t>(k - 2)]) : !(c < t[1])) return false;
  std::vector<double> nt = t;
  (right ? nt.back() : nt.front()) = c;
  out = rebuilt(base, std::move(nt), base.phi(), base.freeLeftScale(), base.freeRightScale());
  return true;
}

// Drops in log-density of a ramp added beyond an end: the support grows
// by a short steep segment (the shape of a density that wants to start or
// end with a jump).
constexpr double kRampDrops[] = {1.0, 3.0, 8.0};
constexpr int kShapes = 2 + static_cast<int>(sizeof(kRampDrops) / sizeof(kRampDrops[0]));
// Ramps are short: tried only this close to the end (a share of the spread).
constexpr double kRampReach = 1.0 / 16.0;

// A new end knot at c beyond the end, `drop` below the end knot's value (at
// least as far below as the end segment continued: the kink stays >= 0).
bool rampedEnd(const Baseline& base, bool right, double c, double drop, Baseline& out) {
  const std::vector<double>& t = base.knots();
  const int k = base.size();
  if (k < 2 || (right ? base.hasRightMass() : base.hasLeftMass())) return false;
  if (right ? !(c > t.back()) : !(c < t.front())) return false;
  if (!movedEnd(base, right, c, out)) return false;
  double& v = right ? out.phi().back() : out.phi().front();
  v = std::min(v, (right ? base.phi().back() : base.phi().front()) - drop);
  return true;
}

// The best move of one end over its positions (by likelihood), and the
// largest secant rate among them. Shapes [firstShape, shapes): 0 the end
// continued or cut, 1 the end knot shifted, 2.. ramps beyond it. Ends early,
// with the trials so far, when `poll` (if any) reports an interrupt.
Scan scanEnd(const Observations& data, const Baseline& base, const std::vector<double>& beta,
             double loglik, bool right, const std::vector<double>& positions, double spread,
             int shapes, int firstShape, InterruptPoll* poll) {
  Scan out;
  // Only the shifted end knot may gain beyond an end whose growth loses.
  const bool growthLoses = !right && leftGrowthLoses(data, base);
  const std::vector<double>& t = base.knots();
  const double end = right ? t.back() : t.front();
  // The knot next to the end: a shifted end knot turns about it.
  const double neighbour = t.size() < 2 ? end : right ? t[t.size() - 2] : t[1];
  // Closer moves gain or lose less than rounding shows in a secant.
  const double closest = spread * std::pow(0.25, kLadder) * 0.999;
  // Where the trials still equal the state: beyond the end knot for an end
  // continued or ramped, beyond c for an end cut at c, beyond the neighbour
  // for a shifted end knot.
  auto inside = [&](double c) { return right ? c < end : c > end; };
  std::vector<double> points{end, neighbour};
  if (firstShape == 0)
    for (double c : positions)
      if (inside(c)) points.push_back(c);
  const EndScanLikelihood likelihood(data, base, beta, right, std::move(points), poll);
  Baseline trial;
  for (double c : positions) {
    for (int shape = firstShape; shape < shapes; ++shape) {
      if (poll && poll->poll()) return out;
      if (growthLoses && shape != 1 && !inside(c)) continue;
      const bool made = shape == 0   ? movedEnd(base, right, c, trial)
                        : shape == 1 ? shiftedEnd(base, right, c, trial)
                        : std::fabs(c - end) <= kRampReach * spread
                            ? rampedEnd(base, right, c, kRampDrops[shape - 2], trial)
                            : false;
      if (!made) continue;
      trial.normalise();
      const double unchangedFrom = shape == 1 ? neighbour : shape == 0 && inside(c) ? c : end;
      const double ll = likelihood(trial, unchangedFrom);
      if (!std::isfinite(ll)) continue;
      const double distance = std::fabs(c - end);
      if (distance >= closest) out.rate = std::max(out.rate, (ll - loglik) / (distance / spread));
      if (ll > out.loglik) {
        out.loglik = ll;
        out.base = trial;
      }
    }
  }
  return out;
}

}  // namespace

bool movedEnd(const Baseline& base, bool right, double c, Baseline& out) {
  const std::vector<double>& t = base.knots();
  const std::vector<double>& phi = base.phi();
  const int k = base.size();
  if (right ? base.rightMode() == TailMode::Tied : base.leftMode() == TailMode::Tied) return false;
  double uLeft = base.freeLeftScale();
  double uRight = base.freeRightScale();
  if (right) {
    uRight = 0.0;
    if (c > t.back()) {
      double s = 0.0;
      if (base.hasRightMass()) s = -1.0 / base.rightScale();
      else if (k >= 2) s = base.slope(k - 2);
      std::vector<double> nt = t;
      std::vector<double> np = phi;
      nt.push_back(c);
      np.push_back(phi.back() + s * (c - t.back()));
      out = rebuilt(base, std::move(nt), std::move(np), uLeft, uRight);
      return true;
    }
    if (!(c > t.front())) return false;
    const int j = base.locate(c);
    std::vector<double> nt(t.begin(), t.begin() + (j + 1));
    std::vector<double> np(phi.begin(), phi.begin() + (j + 1));
    if (nt.back() < c) {
      nt.push_back(c);
      np.push_back(base.logDensity(c));
    }
    if (nt.size() < 2) return false;
    out = rebuilt(base, std::move(nt), std::move(np), uLeft, uRight);
    return true;
  }
  uLeft = 0.0;
  if (c < t.front()) {
    double s = 0.0;
    if (base.hasLeftMass()) s = 1.0 / base.leftScale();
    else if (k >= 2) s = base.slope(0);
    std::vector<double> nt{c};
    std::vector<double> np{phi.front() - s * (t.front() - c)};
    nt.insert(nt.end(), t.begin(), t.end());
    np.insert(np.end(), phi.begin(), phi.end());
    out = rebuilt(base, std::move(nt), std::move(np), uLeft, uRight);
    return true;
  }
  if (!(c < t.back())) return false;
  // The first knot at or above c.
  const std::size_t j = static_cast<std::size_t>(
      std::lower_bound(t.begin(), t.end(), c) - t.begin());
  std::vector<double> nt;
  std::vector<double> np;
  if (t[j] > c) {
    nt.push_back(c);
    np.push_back(base.logDensity(c));
  }
  nt.insert(nt.end(), t.begin() + static_cast<std::ptrdiff_t>(j), t.end());
  np.insert(np.end(), phi.begin() + static_cast<std::ptrdiff_t>(j), phi.end());
  if (nt.size() < 2) return false;
  out = rebuilt(base, std::move(nt), std::move(np), uLeft, uRight);
  return true;
}

EndMove bestEndMove(const Observations& data, const Baseline& base,
                    const std::vector<double>& beta, double loglik,
                    const std::vector<double>& candidates, double lower, double upper,
                    double spread, EndScope scope, InterruptPoll* poll) {
  EndMove out;
  out.rate = -kInf;
  out.loglik = loglik;
  const int first = scope == EndScope::Reshaped ? 1 : 0;
  const int last = scope == EndScope::Direct ? 1 : kShapes;
  for (int side = 0; side < 2; ++side) {
    const bool right = side == 1;
    const std::vector<double> positions =
        positionsNear(base, right, candidates, lower, upper, spread);
    Scan s = scanEnd(data, base, beta, loglik, right, positions, spread, last, first, poll);
    out.rate = std::max(out.rate, s.rate);
    if (s.loglik > out.loglik) {
      out.loglik = s.loglik;
      out.base = std::move(s.base);
      out.found = true;
    }
  }
  if (out.rate == -kInf) out.rate = 0.0;
  return out;
}

std::vector<Baseline> endAlternatives(const Observations& data, const Baseline& base,
                                      const std::vector<double>& beta,
                                      const std::vector<double>& candidates,
                                      const std::vector<double>& ends, double lower,
                                      double upper, double spread, int& leftOut,
                                      InterruptPoll* poll) {
  std::vector<Baseline> out;
  leftOut = 0;
  const int k = base.size();
  const std::vector<double>& phi = base.phi();
  for (int side = 0; side < 2; ++side) {
    if (poll && poll->poll()) return out;
    const bool right = side == 1;
    const bool tied = right ? base.rightMode() == TailMode::Tied : base.leftMode() == TailMode::Tied;
    if (tied) continue;
    const bool tailMass = right ? base.hasRightMass() : base.hasLeftMass();
    if (tailMass) {
      // The tail cut off at its best position beyond the end knot.
      std::vector<double> positions = positionsNear(base, right, candidates, lower, upper, spread);
      const double end = right ? base.knots().back() : base.knots().front();
      // The outermost data end too: a support that ends where the data do
      // is the shape a tail steep beyond it stands in for, and the thinned
      // positions far out may miss it.
      const double outermost = right ? ends.back() : ends.front();
      if (outermost >= lower && outermost <= upper) positions.push_back(outermost);
      positions.erase(std::remove_if(positions.begin(), positions.end(),
                                     [&](double c) { return right ? c <= end : c >= end; }),
                      positions.end());
      Scan s = scanEnd(data, base, beta, -kInf, right, positions, spread, 1, 0, poll);
      if (std::isfinite(s.loglik)) out.push_back(std::move(s.base));
      continue;
    }
    const TailMode mode = right ? base.rightMode() : base.leftMode();
    // Shapes that grow the support beyond the end.
    std::vector<Baseline> growths;
    if (mode == TailMode::Free && k >= 2 && tailBlocked(data, base, right)) {
      // A tail grown where none is: first-order moves cannot show its gain
      // when an interval ends at the end knot (a proportional-hazards
      // interval loses like u^nu; elsewhere the Newton step grows a tail
      // from zero itself), so it is fitted from a finite scale, that of the
      // end segment continued or a quarter of the spread.
      const double s = base.slope(right ? k - 2 : 0);
      const double u = (right ? s < 0.0 : s > 0.0) ? 1.0 / std::fabs(s) : 0.25 * spread;
      Baseline grown(base.knots(), base.phi(), base.leftMode(), base.rightMode(),
                     right ? base.freeLeftScale() : u, right ? u : base.freeRightScale());
      grown.normalise();
      if (std::isfinite(logLikelihood(data, grown, beta))) growths.push_back(std::move(grown));
    }
    {
      // A ramp to the nearest data end beyond the end: a density that wants
      // to start (end) a little further out with a steep segment, which no
      // direct move reaches before its knots are fitted again.
      const double end = right ? base.knots().back() : base.knots().front();
      const auto at = right ? std::upper_bound(ends.begin(), ends.end(), end)
                            : std::lower_bound(ends.begin(), ends.end(), end);
      const std::ptrdiff_t room = right ? ends.end() - at : at - ends.begin();
      for (std::ptrdiff_t step = 0; step < std::min<std::ptrdiff_t>(room, kRampTargets); ++step) {
        const double c = right ? *(at + step) : *(at - 1 - step);
        Baseline ramp;
        if (c >= lower && c <= upper && rampedEnd(base, right, c, 3.0, ramp)) {
          ramp.normalise();
          if (std::isfinite(logLikelihood(data, ramp, beta))) growths.push_back(std::move(ramp));
        }
      }
    }
    if (!right && leftGrowthLoses(data, base))
      leftOut += static_cast<int>(growths.size());
    else
      for (Baseline& g : growths) out.push_back(std::move(g));
    if (k < 3) continue;
    const double rise = right ? phi[static_cast<std::size_t>(k - 2)] - phi.back()
                              : phi[1] - phi.front();
    if (!(rise > kSteepRise)) continue;
    // The end knot dropped and the new end segment continued to its best
    // position short of the old end.
    Baseline dropped = base;
    dropped.removeKnot(right ? k - 1 : 0);
    dropped.normalise();
    const double oldEnd = right ? base.knots().back() : base.knots().front();
    std::vector<double> positions =
        positionsNear(dropped, right, candidates, lower, upper, spread);
    positions.erase(std::remove_if(positions.begin(), positions.end(),
                                   [&](double c) { return right ? c >= oldEnd : c <= oldEnd; }),
                    positions.end());
    Scan s = scanEnd(data, dropped, beta, -kInf, right, positions, spread, 1, 0, poll);
    if (poll && poll->hit()) return out;
    const double droppedLoglik = logLikelihood(data, dropped, beta);
    if (std::isfinite(droppedLoglik) && !(s.loglik > droppedLoglik)) {
      out.push_back(std::move(dropped));
    } else if (std::isfinite(s.loglik)) {
      out.push_back(std::move(s.base));
    }
  }
  return out;
}

bool continuedEndDrift(const Baseline& before, const Baseline& now, double factor, double lower,
                       double upper, Baseline& out) {
  const int k = now.size();
  if (k < 2 || before.size() != k || before.leftMode() != now.leftMode() ||
      before.rightMode() != now.rightMode() || before.hasLeftMass() != now.hasLeftMass() ||
      before.hasRightMass() != now.hasRightMass())
    return false;
  const std::vector<double>& t0 = before.knots();
  const std::vector<double>& t1 = now.knots();
  const std::size_t last = static_cast<std::size_t>(k - 1);
  const bool leftMoved = t0.front() != t1.front();
  const bool rightMoved = t0.back() != t1.back();
  if (leftMoved == rightMoved) return false;
  for (std::size_t j = 1; j < last; ++j)
    if (t0[j] != t1[j]) return false;
  if (leftMoved ? now.hasLeftMass() : now.hasRightMass()) return false;
  std::vector<double> t = t1;
  double& end = leftMoved ? t.front() : t.back();
  end = leftMoved ? t1.front() + factor * (t1.front() - t0.front())
                  : t1.back() + factor * (t1.back() - t0.back());
  if (!(end >= lower && end <= upper)) return false;
  if (leftMoved ? !(end < t[1]) : !(end > t[last - 1])) return false;
  std::vector<double> phi = now.phi();
  for (std::size_t j = 0; j < phi.size(); ++j) phi[j] += factor * (phi[j] - before.phi()[j]);
  auto scale = [factor](double u0, double u1) {
    if (!(u0 > 0.0 && u1 > 0.0)) return u1;
    const double u = u1 + factor * (u1 - u0);
    return u > 0.0 ? u : u1;
  };
  out = Baseline(std::move(t), std::move(phi), now.leftMode(), now.rightMode(),
                 scale(before.freeLeftScale(), now.freeLeftScale()),
                 scale(before.freeRightScale(), now.freeRightScale()));
  if (!out.valid()) return false;
  for (int j = 1; j + 1 < k; ++j)
    if (!(out.kink(j) >= 0.0)) return false;
  if (out.leftMode() == TailMode::Free && out.freeLeftScale() > 0.0 && !(out.leftTailMargin() >= 0.0))
    return false;
  if (out.rightMode() == TailMode::Free && out.freeRightScale() > 0.0 &&
      !(out.rightTailMargin() >= 0.0))
    return false;
  out.normalise();
  return true;
}

}  // namespace newton
}  // namespace tarvemix
