#include "newton/knotSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/segmentIntegrals.h"
#include "newton/upperLogTable.h"

namespace tarvemix {
namespace newton {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// Masses above an end below this times the total take the log-space pass.
constexpr double kTinyMass = 1e-250;
}

UpperTable::UpperTable(const Baseline& base) : base_(base) {
  const int k = base.size();
  mass_.assign(static_cast<std::size_t>(k), 0.0);
  moment_.assign(static_cast<std::size_t>(k), 0.0);
  const double u = base.rightScale();
  const std::vector<double>& t = base.knots();
  const std::vector<double>& phi = base.phi();
  const std::size_t last = static_cast<std::size_t>(k - 1);
  if (u > 0.0 && std::isfinite(u)) {
    mass_[last] = u * std::exp(phi[last]);
    moment_[last] = u * mass_[last];
  }
  for (std::size_t j = last; j-- > 0;) {
    const double width = t[j + 1] - t[j];
    const SegmentPiece p = segmentPiece(phi[j], phi[j + 1], width, 0.0, 1.0);
    mass_[j] = p.mass + mass_[j + 1];
    moment_[j] = p.momentFromStart + moment_[j + 1] + width * mass_[j + 1];
  }
}

Baseline::Upper UpperTable::at(double x) const {
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  const int k = base_.size();
  const int j = base_.locate(x);
  Baseline::Upper out{0.0, 0.0};
  if (j < 0) {
    const double u = base_.leftScale();
    if (u > 0.0 && std::isfinite(x)) {
      const double dist = t[0] - x;
      const Moments m = linearExpMoments(phi[0] - dist / u, 1.0 / u, dist);
      out.mass = m.j0;
      out.moment = m.j1;
    }
    out.moment += moment_[0] + (t[0] - x) * mass_[0];
    out.mass += mass_[0];
    return out;
  }
  const std::size_t s = static_cast<std::size_t>(j);
  if (j == k - 1) {
    const double u = base_.rightScale();
    if (u > 0.0 && std::isfinite(u)) {
      out.mass = u * std::exp(phi[s] - (x - t[s]) / u);
      out.moment = u * out.mass;
    }
    return out;
  }
  // The piece from x to the next knot: its mass and first moment only.
  const double width = t[s + 1] - t[s];
  const double slope = (phi[s + 1] - phi[s]) / width;
  const double dist = t[s + 1] - x;
  const Moments m = linearExpMoments(phi[s] + slope * (x - t[s]), slope, dist);
  out.mass = m.j0 + mass_[s + 1];
  out.moment = m.j1 + moment_[s + 1] + dist * mass_[s + 1];
  return out;
}

KnotSearch::KnotSearch(const Observations& data, double spread) : data_(data), spread_(spread) {
  const int n = data.size();
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (std::isfinite(data.left[si])) ends_.push_back({data.left[si], i, true});
    if (!data.exact(i) && std::isfinite(data.right[si])) ends_.push_back({data.right[si], i, false});
  }
  std::sort(ends_.begin(), ends_.end(),
            [](const End& a, const End& b) { return a.position < b.position; });
}

bool KnotSearch::StateMemo::holds(const Baseline& b, const std::vector<double>& be) const {
  return valid && base.knots() == b.knots() && base.phi() == b.phi() &&
         base.leftMode() == b.leftMode() && base.rightMode() == b.rightMode() &&
         base.freeLeftScale() == b.freeLeftScale() &&
         base.freeRightScale() == b.freeRightScale() && beta == be;
}

bool KnotSearch::observationShares(const Baseline& base, const std::vector<double>& beta,
                                   const UpperTable& table) const {
  StateMemo& m = memo_;
  m.valid = false;
  m.candidates.clear();
  m.momentAbove.clear();
  const int n = data_.size();
  const int p = data_.columns;
  const bool ph = p > 0;
  const double total = base.total();
  const double first = base.knots().front();
  const double last = base.knots().back();
  const bool noLeftMass = !base.hasLeftMass();
  const bool noRightMass = !base.hasRightMass();
  const std::vector<SegmentPiece> whole = base.fullSegments();

  // Each observation's share: an exact time t adds -w (t - c) for c < t;
  // an end at position e with coefficient gamma adds gamma dD(e), where D(e)
  // is the mass above e and dD(e) = -int_{max(e, c)}^inf (x - c) f(x) dx.
  // gammaLeft / gammaRight per observation; ends at -Inf gather in `below`.
  const std::size_t sn = static_cast<std::size_t>(n);
  std::vector<double>& gammaLeft = m.gammaLeft;
  std::vector<double>& gammaRight = m.gammaRight;
  gammaLeft.assign(sn, 0.0);
  gammaRight.assign(sn, 0.0);
  // Mass above each finite end and its first moment, looked up once.
  std::vector<Baseline::Upper>& upperLeft = m.upperLeft;
  std::vector<Baseline::Upper>& upperRight = m.upperRight;
  upperLeft.assign(sn, Baseline::Upper{0.0, 0.0});
  upperRight.assign(sn, Baseline::Upper{0.0, 0.0});
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (std::isfinite(data_.left[si])) upperLeft[si] = table.at(data_.left[si]);
    if (!data_.exact(i) && std::isfinite(data_.right[si])) upperRight[si] = table.at(data_.right[si]);
  }
  // Where a mass above an end nears the bottom of the range of doubles (a
  // baseline far below the data, as with covariates far from 0), the
  // coefficients 1 / D(e) overflow and the masses lose their digits: the
  // same sums are taken in log space instead.
  // (An end at or above the top of a support without right tail has no
  // mass above it, rightly.)
  const double tiny = kTinyMass * total;
  const auto low = [&](double e, const Baseline::Upper& up) {
    return std::isfinite(e) && up.mass < tiny && (!noRightMass || e < last);
  };
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (low(data_.left[si], upperLeft[si]) ||
        (!data_.exact(i) && low(data_.right[si], upperRight[si])))
      return false;
  }
  double below = 0.0;  // sum of gamma over ends at -Inf (and the total mass)
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double w = data_.weight[si];
    const double l = data_.left[si];
    const double r = data_.right[si];
    const double nu = ph ? data_.multiplier(i, data_.linearPredictor(i, beta)) : 1.0;
    if (data_.exact(i)) {
      if (!ph) {
        below -= w / total;
        continue;
      }
      // (A multiplier of 1 has no survival term, even where the survival
      // is 0: an exact time at the end of a support without a right tail.)
      const double d = upperLeft[si].mass;
      gammaLeft[si] = nu == 1.0 ? 0.0 : w * (nu - 1.0) / d;
      below -= w * nu / total;
      continue;
    }
    if (!ph) {
      const double mass = base.mass(l, r, nullptr, &whole);
      const double g = w / mass;
      if (std::isfinite(l)) gammaLeft[si] = g; else below += g;
      if (std::isfinite(r)) gammaRight[si] = -g;
      below -= w / total;
      continue;
    }
    const bool leftOpen = l == -kInf || (noLeftMass && l <= first);
    const bool rightOpen = r == kInf || (noRightMass && r >= last);
    if (leftOpen && rightOpen) continue;
    below -= w * nu / total;
    const double da = leftOpen ? total : upperLeft[si].mass;
    const double db = rightOpen ? 0.0 : upperRight[si].mass;
    double fa;
    double fb = 0.0;
    if (!(db > 0.0)) {
      fa = w * nu;
    } else {
      const double z = nu * (std::log(db) - std::log(da));
      const double h1 = -1.0 / std::expm1(-z);
      fa = w * nu * (1.0 - h1);
      fb = w * nu * h1;
    }
    if (leftOpen) {
      below += fa / total;
    } else {
      gammaLeft[si] = fa / da;
    }
    if (db > 0.0) gammaRight[si] = fb / db;
  }
  m.below = below;
  m.base = base;
  m.beta = beta;
  m.valid = true;
  return true;
}

std::vector<double> KnotSearch::gains(const Baseline& base, const std::vector<double>& beta,
                                      const std::vector<double>& candidates) const {
  std::vector<double> out(candidates.size(), 0.0);
  if (!base.valid()) return out;
  const double first = base.knots().front();
  const double last = base.knots().back();
  UpperTable table(base);
  if (!memo_.holds(base, beta) && !observationShares(base, beta, table))
    return gainsScaled(base, beta, candidates);
  const std::vector<double>& gammaLeft = memo_.gammaLeft;
  const std::vector<double>& gammaRight = memo_.gammaRight;
  const std::vector<Baseline::Upper>& upperLeft = memo_.upperLeft;
  const std::vector<Baseline::Upper>& upperRight = memo_.upperRight;

  // Sum of gamma over the ends below each candidate, from the bottom (not
  // as the total minus the ends above: single coefficients can exceed the
  // result by many orders of magnitude). On the way, the first moment above
  // each candidate: the last call's figure at the same position, or that of
  // an end there, or looked up.
  const double origin = 0.5 * (first + last);
  std::vector<double> gammaBelow(candidates.size());
  std::vector<double> momentAbove(candidates.size());
  {
    double sum = memo_.below;
    std::size_t at = 0;
    std::size_t old = 0;
    const std::vector<double>& oldCandidates = memo_.candidates;
    for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
      const double c = candidates[ci];
      while (at < ends_.size() && ends_[at].position < c) {
        const std::size_t si = static_cast<std::size_t>(ends_[at].observation);
        sum += ends_[at].left ? gammaLeft[si] : gammaRight[si];
        ++at;
      }
      gammaBelow[ci] = sum;
      while (old < oldCandidates.size() && oldCandidates[old] < c) ++old;
      if (old < oldCandidates.size() && oldCandidates[old] == c) {
        momentAbove[ci] = memo_.momentAbove[old];
      } else if (at < ends_.size() && ends_[at].position == c) {
        const std::size_t si = static_cast<std::size_t>(ends_[at].observation);
        momentAbove[ci] = (ends_[at].left ? upperLeft[si] : upperRight[si]).moment;
      } else {
        momentAbove[ci] = table.at(c).moment;
      }
    }
  }
  // Sweep from the top: ends at or above c enter the suffix sums.
  double sufMoment = 0.0;  // sum gamma (moment + (e - origin) D)
  double sufMass = 0.0;    // sum gamma D
  double sufExactW = 0.0;  // exact weights above c
  double sufExactWT = 0.0;
  std::size_t next = ends_.size();
  for (std::size_t ci = candidates.size(); ci-- > 0;) {
    const double c = candidates[ci];
    while (next > 0 && ends_[next - 1].position >= c) {
      const End& e = ends_[next - 1];
      const std::size_t si = static_cast<std::size_t>(e.observation);
      if (e.left && data_.exact(e.observation)) {
        const double w = data_.weight[si];
        sufExactW += w;
        sufExactWT += w * (e.position - origin);
      }
      const double g = e.left ? gammaLeft[si] : gammaRight[si];
      if (g != 0.0) {
        const Baseline::Upper up = e.left ? upperLeft[si] : upperRight[si];
        sufMoment += g * (up.moment + (e.position - origin) * up.mass);
        sufMass += g * up.mass;
      }
      --next;
    }
    const double cs = c - origin;
    const double q = momentAbove[ci];
    const double exactPart = -(sufExactWT - cs * sufExactW);
    const double endsAbove = -(sufMoment - cs * sufMass);
    const double endsBelow = -q * gammaBelow[ci];
    // The derivative along -(t - c)_+ has the unit of t; along -(t - c)_+ / s
    // it has none.
    out[ci] = (exactPart + endsAbove + endsBelow) / spread_;
  }
  memo_.candidates = candidates;
  memo_.momentAbove = std::move(momentAbove);
  return out;
}

std::vector<double> KnotSearch::gainsScaled(const Baseline& base, const std::vector<double>& beta,
                                            const std::vector<double>& candidates) const {
  std::vector<double> out(candidates.size(), 0.0);
  if (!base.valid()) return out;
  const int n = data_.size();
  const int p = data_.columns;
  const bool ph = p > 0;
  const double total = base.total();
  const double first = base.knots().front();
  const double last = base.knots().back();
  const bool noLeftMass = !base.hasLeftMass();
  const bool noRightMass = !base.hasRightMass();
  const UpperLogTable table(base);
  const std::vector<SegmentPiece> whole = base.fullSegments();

  // Each observation's share: an exact time t adds -w (t - c) for c < t;
  // an end at position e with coefficient gamma adds gamma dD(e), where D(e)
  // is the mass above e and dD(e) = -int_{max(e, c)}^inf (x - c) f(x) dx.
  // Each end's coefficient is kept as F = gamma D(e) with log D(e) beside
  // it: where the baseline lies far below the data, D(e) underflows while
  // F does not. Ends at -Inf gather in `below` (as gamma).
  std::vector<double> factorLeft(static_cast<std::size_t>(n), 0.0);
  std::vector<double> factorRight(static_cast<std::size_t>(n), 0.0);
  // Mass above each finite end (its log) and its mean excess, looked up once.
  std::vector<LogUpper> upperLeft(static_cast<std::size_t>(n), LogUpper{-kInf, 0.0});
  std::vector<LogUpper> upperRight(static_cast<std::size_t>(n), LogUpper{-kInf, 0.0});
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (std::isfinite(data_.left[si])) upperLeft[si] = table.at(data_.left[si]);
    if (!data_.exact(i) && std::isfinite(data_.right[si])) upperRight[si] = table.at(data_.right[si]);
  }
  const double logTotal = std::log(total);
  double below = 0.0;  // sum of gamma over ends at -Inf (and the total mass)
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double w = data_.weight[si];
    const double l = data_.left[si];
    const double r = data_.right[si];
    const double nu = ph ? std::exp(data_.linearPredictor(i, beta)) : 1.0;
    if (data_.exact(i)) {
      if (!ph) {
        below -= w / total;
        continue;
      }
      factorLeft[si] = w * (nu - 1.0);
      below -= w * nu / total;
      continue;
    }
    if (!ph) {
      const double m = base.mass(l, r, nullptr, &whole);
      const double g = w / m;
      if (std::isfinite(l)) factorLeft[si] = g * std::exp(upperLeft[si].logMass); else below += g;
      if (std::isfinite(r)) factorRight[si] = -g * std::exp(upperRight[si].logMass);
      below -= w / total;
      continue;
    }
    const bool leftOpen = l == -kInf || (noLeftMass && l <= first);
    const bool rightOpen = r == kInf || (noRightMass && r >= last);
    if (leftOpen && rightOpen) continue;
    below -= w * nu / total;
    const double logA = leftOpen ? logTotal : upperLeft[si].logMass;
    const double logB = rightOpen ? -kInf : upperRight[si].logMass;
    double fa;
    double fb = 0.0;
    if (!(logB > -kInf)) {
      fa = w * nu;
    } else {
      const double z = nu * (logB - logA);
      const double h1 = -1.0 / std::expm1(-z);
      fa = w * nu * (1.0 - h1);
      fb = w * nu * h1;
    }
    if (leftOpen) {
      below += fa / total;
    } else {
      factorLeft[si] = fa;
    }
    if (logB > -kInf) factorRight[si] = fb;
  }
  // An end with a share but no mass above it (a state of likelihood -Inf)
  // has no gain to report: every candidate's is unknown.
  for (const End& e : ends_) {
    const std::size_t si = static_cast<std::size_t>(e.observation);
    const double f = e.left ? factorLeft[si] : factorRight[si];
    const LogUpper& up = e.left ? upperLeft[si] : upperRight[si];
    if (f != 0.0 && !(up.logMass > -kInf && std::isfinite(f))) {
      std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
      return out;
    }
  }

  // Sum of gamma = F / D(e) over the ends below each candidate, from the
  // bottom (not as the total minus the ends above: single coefficients can
  // exceed the result by many orders of magnitude), as a mantissa and the
  // log of its scale: 1 / D(e) may overflow.
  const double origin = 0.5 * (first + last);
  std::vector<double> belowSum(candidates.size());
  std::vector<double> belowScale(candidates.size());
  {
    double sum = below;
    double scale = 0.0;
    std::size_t at = 0;
    for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
      while (at < ends_.size() && ends_[at].position < candidates[ci]) {
        const std::size_t si = static_cast<std::size_t>(ends_[at].observation);
        const double f = ends_[at].left ? factorLeft[si] : factorRight[si];
        if (f != 0.0) {
          const double logInverse = -(ends_[at].left ? upperLeft[si] : upperRight[si]).logMass;
          if (logInverse > scale) {
            sum *= std::exp(scale - logInverse);
            scale = logInverse;
          }
          sum += f * std::exp(logInverse - scale);
        }
        ++at;
      }
      belowSum[ci] = sum;
      belowScale[ci] = scale;
    }
  }
  // Sweep from the top: ends at or above c enter the suffix sums.
  double sufMoment = 0.0;  // sum F (excess + e - origin)
  double sufMass = 0.0;    // sum F
  double sufExactW = 0.0;  // exact weights above c
  double sufExactWT = 0.0;
  std::size_t next = ends_.size();
  for (std::size_t ci = candidates.size(); ci-- > 0;) {
    const double c = candidates[ci];
    while (next > 0 && ends_[next - 1].position >= c) {
      const End& e = ends_[next - 1];
      const std::size_t si = static_cast<std::size_t>(e.observation);
      if (e.left && data_.exact(e.observation)) {
        const double w = data_.weight[si];
        sufExactW += w;
        sufExactWT += w * (e.position - origin);
      }
      const double f = e.left ? factorLeft[si] : factorRight[si];
      if (f != 0.0) {
        const LogUpper& up = e.left ? upperLeft[si] : upperRight[si];
        sufMoment += f * (up.excess + (e.position - origin));
        sufMass += f;
      }
      --next;
    }
    const double cs = c - origin;
    const double exactPart = -(sufExactWT - cs * sufExactW);
    const double endsAbove = -(sufMoment - cs * sufMass);
    // -q(c) times the sum below, q(c) = D(c) times its mean excess.
    double endsBelow = 0.0;
    const LogUpper atC = table.at(c);
    if (belowSum[ci] != 0.0 && atC.logMass > -kInf && atC.excess > 0.0)
      endsBelow = -std::exp(atC.logMass + std::log(atC.excess) + belowScale[ci]) * belowSum[ci];
    // The derivative along -(t - c)_+ has the unit of t; along -(t - c)_+ / s
    // it has none.
    out[ci] = (exactPart + endsAbove + endsBelow) / spread_;
  }
  return out;
}

}  // namespace newton
}  // namespace tarvemix
