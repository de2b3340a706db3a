#include "newton/startingPoint.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvemix {
namespace newton {

namespace {

// The smallest end below which no observation needs mass: an exact time, or
// an end of an interval that is bounded above. A right-censored time only
// needs mass above it, so those below every other end do not hold the
// support down (a density reaching down to them gains nothing there, and
// its first knot would sink towards zero mass, step by step). Returns
// `ends.front()` where no such end lies below the largest end.
double lowestNeededEnd(const Observations& data, const std::vector<double>& ends) {
  double lowest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double l = data.left[si];
    const double r = data.right[si];
    if (!std::isfinite(r)) continue;
    lowest = std::min(lowest, std::isfinite(l) ? l : r);
  }
  return lowest < ends.back() ? std::max(lowest, ends.front()) : ends.front();
}

}  // namespace

Baseline startingBaseline(const Observations& data, const std::vector<double>& ends,
                          TailMode left, TailMode right) {
  // Without a left tail the support starts where mass is needed; with one
  // the tail covers whatever lies below the first knot.
  const double lo = left == TailMode::None ? lowestNeededEnd(data, ends) : ends.front();
  const double hi = ends.back();
  const double range = hi - lo;
  std::vector<double> knots{lo};
  // The middle end of those the support spans.
  const auto first = std::lower_bound(ends.begin(), ends.end(), lo);
  const double middle = first[(ends.end() - first) / 2];
  if (middle > lo && middle < hi) knots.push_back(middle);
  knots.push_back(hi);

  // Weighted mean and spread of a representative point per observation.
  double sw = 0.0, sx = 0.0, sxx = 0.0;
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double l = data.left[si];
    const double r = data.right[si];
    double v;
    if (std::isfinite(l) && std::isfinite(r)) v = 0.5 * (l + r);
    else if (std::isfinite(l)) v = l;
    else v = r;
    const double w = data.weight[si];
    sw += w;
    sx += w * v;
    sxx += w * v * v;
  }
  double mean = sx / sw;
  double sd = std::sqrt(std::max(0.0, sxx / sw - mean * mean));
  if (!(sd > 0.1 * range)) sd = 0.25 * range;
  // Right-censored times far below the support widen the spread of the
  // points beyond the support's width; the start is then nearly flat on it,
  // and its last segment's slope can round to 0 (a tail of infinite mass).
  sd = std::min(sd, range);
  mean = std::min(std::max(mean, lo + 0.1 * range), hi - 0.1 * range);
  const std::size_t k = knots.size();
  if (right == TailMode::Tied) mean = std::min(mean, 0.5 * (knots[k - 2] + knots[k - 1]) - 0.05 * range);
  if (left == TailMode::Tied) mean = std::max(mean, 0.5 * (knots[0] + knots[1]) + 0.05 * range);

  std::vector<double> phi(k);
  for (std::size_t j = 0; j < k; ++j) {
    const double z = (knots[j] - mean) / sd;
    phi[j] = -0.5 * z * z;
  }
  const double var = sd * sd;
  const double uLeft = left == TailMode::Free ? var / (mean - lo) : 0.0;
  const double uRight = right == TailMode::Free ? var / (hi - mean) : 0.0;
  Baseline base(std::move(knots), std::move(phi), left, right, uLeft, uRight);
  base.normalise();
  return base;
}

}  // namespace newton
}  // namespace tarvemix
