// Mass of exp(log-density) over grid segments and its running sum.
//
// The log-density is linear between neighbouring grid points. A finite
// segment whose rise lies strictly inside the near-flat band (-1e-5, 1e-5)
// uses the series exp(u) * width * (1 + d/2 + d^2/6 + d^3/24) of the exact
// width / rise * (exp(v) - exp(u)), which loses all precision as the rise
// goes to zero; the terms left out are below 1e-22 relative. An infinite grid end is an exponential tail that
// continues the slope of the finite segment next to it; its mass is finite
// only when that slope decays towards the infinite end, and the callers
// differ in what they do when it does not (see TailRule).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tarvemix {
namespace segmass {

// Half-width of the near-flat band, both bounds strict.
constexpr double kNearFlatBand = 1e-5;

inline bool nearFlat(double rise) { return -kNearFlatBand < rise && rise < kNearFlatBand; }

// Inside the band, with d the rise: the mass is exp(u) * width *
// massFactor(d), or exp(v) * width * massFactor(-d); its derivatives in the
// left and right values are exp(u) * width * leftDervFactor(d) and
// exp(u) * width * rightDervFactor(d).
inline double nearFlatMassFactor(double d) { return 1.0 + d / 2.0 * (1.0 + d / 3.0 * (1.0 + d / 4.0)); }
inline double nearFlatLeftDervFactor(double d) { return 0.5 + d / 6.0 + d * d / 24.0; }
inline double nearFlatRightDervFactor(double d) { return 0.5 + d / 3.0 + d * d / 8.0; }

// Integral of exp over a finite segment of the given width whose log-density
// runs linearly from u (left) to v (right); 0 when either end is -Inf.
// `base` is the value expanded around in the near-flat band (u or v): the
// left value u on every segment except the last one of the grid, which uses
// v.
double segmentMass(double width, double u, double v, double base);

// The same mass, expanded around u, from the exponentials expU = exp(u) and
// expV = exp(v) computed by the caller: a loop along the grid computes each
// exponential once and shares it between the two segments that meet there.
inline double segmentMassFromExps(double width, double u, double v, double expU, double expV) {
  if (u == -std::numeric_limits<double>::infinity() ||
      v == -std::numeric_limits<double>::infinity())
    return 0.0;
  const double rise = v - u;
  if (nearFlat(rise)) return expU * width * nearFlatMassFactor(rise);
  return width / rise * (expV - expU);
}

// Left tail (-Inf, x[1]] continuing the line through (x[1], b1), (x[2], b2),
// with width = x[2] - x[1]: exp(b1) / slope, or 0 when b1 is -Inf.
double leftTailMass(double b1, double b2, double width);
// Right tail [x[n-2], +Inf) continuing the line through (x[n-3], bInner),
// (x[n-2], bEnd), with width = x[n-2] - x[n-3]: -exp(bEnd) / slope, or 0
// when bEnd is -Inf.
double rightTailMass(double bInner, double bEnd, double width);

// Whether the tail mass above is finite: a -Inf end value, or a slope that
// is positive (left tail) or negative (right tail).
bool leftTailDecays(double b1, double b2, double width);
bool rightTailDecays(double bInner, double bEnd, double width);

// What fillCumMass does with a tail whose slope does not decay.
enum class TailRule {
  // Its mass is unbounded: the cumulative entry becomes +Inf (and so does
  // every later one) and fillCumMass reports false.
  kUnbounded,
  // Use the formula as it stands (a negative or infinite mass); the result
  // is always true.
  kAsComputed,
};

// Remembers exp(b[j]) of every grid value and recomputes it only where b[j]
// changed since it was last asked for: a move of one knot changes the values
// of two segments, so most exponentials of a log-likelihood evaluation can
// be reused. The results are the same values std::exp gives.
class ExpCache {
 public:
  explicit ExpCache(std::size_t n = 0)
      : lastValue_(n, std::numeric_limits<double>::quiet_NaN()), expValue_(n, 0.0) {}
  double at(std::size_t j, double value) {
    // NaN never compares equal, so a NaN value (or the initial state) is
    // always recomputed.
    if (!(lastValue_[j] == value)) {
      lastValue_[j] = value;
      expValue_[j] = std::exp(value);
    }
    return expValue_[j];
  }

 private:
  std::vector<double> lastValue_;
  std::vector<double> expValue_;
};

// cumMass[k] = integral of exp(log-density) from x[0] to x[k], for the grid
// x with spacings dx and values b (all of the same length n, n >= 2; a grid
// with an infinite end needs at least three points, with two at least four).
// cumMass must already hold n elements. Returns false when a tail failed to
// decay under TailRule::kUnbounded. With a cache (sized to the grid) the
// interior segments take their exponentials from it.
bool fillCumMass(const std::vector<double>& x, const std::vector<double>& dx,
                 const std::vector<double>& b, std::vector<double>& cumMass, TailRule rule,
                 ExpCache* cache = nullptr);

}  // namespace segmass
}  // namespace tarvemix
