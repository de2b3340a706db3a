#include "newton/knotSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/segmentIntegrals.h"

namespace tarvemix {
namespace newton {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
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

std::vector<double> KnotSearch::gains(const Baseline& base, const std::vector<double>& beta,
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
  UpperTable table(base);
  const std::vector<SegmentPiece> whole = base.fullSegments();

  // Each observation's share: an exact time t adds -w (t - c) for c < t;
  // an end at position e with coefficient gamma adds gamma dD(e), where D(e)
  // is the mass above e and dD(e) = -int_{max(e, c)}^inf (x - c) f(x) dx.
  // gammaLeft / gammaRight per observation; ends at -Inf gather in `below`.
  std::vector<double> gammaLeft(static_cast<std::size_t>(n), 0.0);
  std::vector<double> gammaRight(static_cast<std::size_t>(n), 0.0);
  // Mass above each finite end and its first moment, looked up once.
  std::vector<Baseline::Upper> upperLeft(static_cast<std::size_t>(n), Baseline::Upper{0.0, 0.0});
  std::vector<Baseline::Upper> upperRight(static_cast<std::size_t>(n), Baseline::Upper{0.0, 0.0});
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (std::isfinite(data_.left[si])) upperLeft[si] = table.at(data_.left[si]);
    if (!data_.exact(i) && std::isfinite(data_.right[si])) upperRight[si] = table.at(data_.right[si]);
  }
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
      const double d = upperLeft[si].mass;
      gammaLeft[si] = w * (nu - 1.0) / d;
      below -= w * nu / total;
      continue;
    }
    if (!ph) {
      const double m = base.mass(l, r, nullptr, &whole);
      const double g = w / m;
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

  // Sum of gamma over the ends below each candidate, from the bottom (not
  // as the total minus the ends above: single coefficients can exceed the
  // result by many orders of magnitude).
  const double origin = 0.5 * (first + last);
  std::vector<double> gammaBelow(candidates.size());
  {
    double sum = below;
    std::size_t at = 0;
    for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
      while (at < ends_.size() && ends_[at].position < candidates[ci]) {
        const std::size_t si = static_cast<std::size_t>(ends_[at].observation);
        sum += ends_[at].left ? gammaLeft[si] : gammaRight[si];
        ++at;
      }
      gammaBelow[ci] = sum;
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
    const double q = table.at(c).moment;
    const double exactPart = -(sufExactWT - cs * sufExactW);
    const double endsAbove = -(sufMoment - cs * sufMass);
    const double endsBelow = -q * gammaBelow[ci];
    // The derivative along -(t - c)_+ has the unit of t; along -(t - c)_+ / s
    // it has none.
    out[ci] = (exactPart + endsAbove + endsBelow) / spread_;
  }
  return out;
}

}  // namespace newton
}  // namespace tarvemix
