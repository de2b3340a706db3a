/*
 * Rescales a fit's times by a single factor and undoes this on the result. The constructor derives
 * the factor and the exact weight from data still in the caller's unit, so it must run before
 * toEngine, which divides the times in place and records each finite one beside its original.
 * toCaller reads that record, so it comes last. With a factor of 1 both conversions return at once
 * and the record stays empty.
 */
#include "newton/timeUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Of the finite ends of the rows with weight inside [bound.lo, bound.hi].
TimeRange finiteEndsWithin(const Observations& data, TimeRange bound) {
  // Starts inverted, so a range without ends keeps hi below lo and fails the callers' tests.
  TimeRange r{kInf, -kInf};
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (!(data.weight[si] > 0.0)) continue;
    for (double v : {data.left[si], data.right[si]})
      if (std::isfinite(v) && v >= bound.lo && v <= bound.hi) {
        r.lo = std::min(r.lo, v);
        r.hi = std::max(r.hi, v);
      }
  }
  return r;
}

}  // namespace

TimeRange informativeRange(const Observations& data) {
  TimeRange bound{kInf, -kInf};
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (!(data.weight[si] > 0.0)) continue;
    const double l = data.left[si];
    const double r = data.right[si];
    // A row open to the right does not lower the bound: [2, 5] and [1, Inf) give lo = 2. A
    // left-censored row has l = -Inf and so removes the lower cut.
    if (r < kInf) bound.lo = std::min(bound.lo, l);
    if (l > -kInf) bound.hi = std::max(bound.hi, r);
  }
  if (data.columns > 0) bound.hi = kInf;
  // Fewer than two finite ends inside: no row is set aside.
  const TimeRange inside = finiteEndsWithin(data, bound);
  if (!(inside.hi > inside.lo)) return {-kInf, kInf};
  return bound;
}

double informativeSpread(const Observations& data) {
  const TimeRange inside = finiteEndsWithin(data, informativeRange(data));
  const double spread = inside.hi - inside.lo;
  // The difference is -Inf without ends, 0 with one distinct end, and can overflow to Inf; all
  // three fall back to 1.
  return std::isfinite(spread) && spread > 0.0 ? spread : 1.0;
}

TimeUnit::TimeUnit(const Observations& data) : factor_(informativeSpread(data)) {
  for (int i = 0; i < data.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (data.weight[si] > 0.0 && data.exact(i)) exactWeight_ += data.weight[si];
  }
}

// Factor 10 and exact weight 3 give 3 log(10), about 6.91.
double TimeUnit::loglikShift() const { return exactWeight_ * std::log(factor_); }

void TimeUnit::toEngine(Observations& data, double& lower, double& upper,
                        std::vector<double>& candidates) {
  if (factor_ == 1.0) return;
  auto convert = [this](double& v) {
    const double caller = v;
    v /= factor_;
    if (std::isfinite(caller)) positions_.emplace_back(v, caller);
  };
  for (double& v : data.left) convert(v);
  for (double& v : data.right) convert(v);
  convert(lower);
  convert(upper);
  for (double& c : candidates) convert(c);
  // Pairs sort by engine position, then caller position, so where rounding merges two caller times
  // the smaller is kept.
  std::sort(positions_.begin(), positions_.end());
  positions_.erase(std::unique(positions_.begin(), positions_.end(),
                               [](const std::pair<double, double>& a,
                                  const std::pair<double, double>& b) { return a.first == b.first; }),
                   positions_.end());
}

double TimeUnit::toCallerTime(double t) const {
  // The -Inf partner sorts before any recorded pair at t, so the search cannot skip an equal
  // position.
  const auto at = std::lower_bound(positions_.begin(), positions_.end(),
                                   std::make_pair(t, -std::numeric_limits<double>::infinity()));
  if (at != positions_.end() && at->first == t) return at->second;
  return t * factor_;
}

void TimeUnit::toCaller(FitResult& result) const {
  if (factor_ == 1.0) return;
  const double logFactor = std::log(factor_);
  for (double& t : result.knots) t = toCallerTime(t);
  for (double& v : result.logDensity) v -= logFactor;
  result.leftSlope /= factor_;
  result.rightSlope /= factor_;
  result.loglik -= loglikShift();
  if (!result.coefficients.empty()) result.loglikNull -= loglikShift();
  // A slope in the caller's unit is the engine's divided by the factor: its
  // derivatives are the engine's times the factor. The free slopes are the
  // Hessian's last coordinates, after the coefficients and the knots' phi.
  const int m = result.hessianSize;
  const int first = static_cast<int>(result.coefficients.size() + result.knots.size());
  // Row and column are both scaled, so an entry between two free slopes gets factor squared, one
  // shared with another parameter gets factor once.
  for (int a = first; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      result.hessian[static_cast<std::size_t>(a) * static_cast<std::size_t>(m) +
                     static_cast<std::size_t>(b)] *= factor_;
      result.hessian[static_cast<std::size_t>(b) * static_cast<std::size_t>(m) +
                     static_cast<std::size_t>(a)] *= factor_;
    }
}

}  // namespace newton
}  // namespace tarvemix
