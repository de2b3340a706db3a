/*
 * Gives masses and log densities of a baseline whose log-density is linear between knots and falls
 * linearly beyond the end knots at a rate of one over the tail scale. The constructor turns the
 * segment masses into running sums from both ends, so above() and below() need one sum and at most
 * one partial piece. between() adds up an interval's own pieces instead of subtracting two sums,
 * which would lose digits on short intervals. The index j passed to the point queries must follow
 * locateFrom's convention for the same x.
 */
#include "newton/massAbove.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvemix {
namespace newton {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// Beyond this the one-exponential form of a piece's mass leaves the range of
// doubles (exp(phi) at the right knot underflows, or exp(-slope * length)
// overflows); the piece is then computed from its higher end.
constexpr double kLowestExponent = -700.0;
}  // namespace

// Needs at least one knot and a mass in `whole` for each of the k - 1 segments. The right tail
// seeds suffix_ and the left tail seeds prefix_, each as scale times exp(phi) at its end knot.
// Segment masses 0.2 and 0.3 with a right tail of 0.1 give suffix_ = 0.6, 0.4, 0.1.
MassAbove::MassAbove(const Baseline& base, const std::vector<SegmentPiece>& whole)
    : base_(base),
      k_(base.size()),
      leftScale_(base.leftScale()),
      rightScale_(base.rightScale()),
      whole_(whole) {
  const std::vector<double>& phi = base.phi();
  const std::size_t k = static_cast<std::size_t>(k_);
  suffix_.assign(k, 0.0);
  const std::size_t last = k - 1;
  suffix_[last] = rightScale_ > 0.0 ? rightScale_ * std::exp(phi[last]) : 0.0;
  for (std::size_t j = last; j-- > 0;) suffix_[j] = whole[j].mass + suffix_[j + 1];
  knotExp_.resize(k);
  for (std::size_t j = 0; j < k; ++j) knotExp_[j] = std::exp(phi[j]);
  prefix_.assign(k, 0.0);
  prefix_[0] = leftScale_ > 0.0 ? leftScale_ * knotExp_[0] : 0.0;
  for (std::size_t j = 1; j < k; ++j) prefix_[j] = prefix_[j - 1] + whole[j - 1].mass;
}

// Returns the last index whose knot is at or below x: with knots 0, 1, 3, x = 1 gives 1, x = -2
// gives -1 and x = 5 gives 2. The hinted segment and its two neighbours are tried before the
// binary search, so nearly sorted queries stay cheap. An out-of-range hint is harmless, as it goes
// straight to the search.
int locateFrom(const std::vector<double>& t, double x, int& hint) {
  const int k = static_cast<int>(t.size());
  const int j = hint;
  if (j >= 0 && j < k) {
    if (t[static_cast<std::size_t>(j)] <= x) {
      if (j + 1 == k || x < t[static_cast<std::size_t>(j + 1)]) return j;
      if (j + 2 == k || x < t[static_cast<std::size_t>(j + 2)]) return hint = j + 1;
    } else if (j == 0 || t[static_cast<std::size_t>(j - 1)] <= x) {
      return hint = j - 1;
    }
  }
  hint = static_cast<int>(std::upper_bound(t.begin(), t.end(), x) - t.begin()) - 1;
  return hint;
}

bool farInRightTail(const Baseline& base, double x) {
  if (!(x > base.knots().back())) return false;
  const double u = base.rightScale();
  if (!(u > 0.0) || !std::isfinite(u) || !std::isfinite(x)) return false;
  return base.phi().back() - (x - base.knots().back()) / u < kFarTailExponent;
}

// Returns the log of the full mass M, while the term holds M and its derivatives divided by e, so
// they stay representable when e underflows. The scale must be positive. With u = 2 and d = 4 the
// mass is 2, du is 3 and the second derivative in u is 16 / 8 = 2.
double logRightTailTerm(const Baseline& base, double x, MassTerm& term) {
  const int k = base.size();
  const double u = base.rightScale();
  const double d = x - base.knots().back();
  const int phiSlot = k - 1;
  const int uSlot = k + 1;
  // M = u e, e = exp(phi - d / u): dM/dphi = M, dM/du = e (1 + d / u),
  // d2M/du2 = e d^2 / u^3; all divided by e here.
  const double du = 1.0 + d / u;
  term.reset(base.slots());
  term.mass = u;
  term.grad[static_cast<std::size_t>(phiSlot)] = u;
  term.grad[static_cast<std::size_t>(uSlot)] = du;
  term.lo = phiSlot;
  term.hi = phiSlot;
  term.pieces.push_back({phiSlot, uSlot, u, du, d * d / (u * u * u)});
  return std::log(u) + base.phi().back() - d / u;
}

// Far out in the right tail the exponential could underflow to zero, so the logarithm is formed
// term by term there. Elsewhere a zero mass gives -Inf.
double MassAbove::logAbove(double x, int j) const {
  if (j == k_ - 1 && farInRightTail(base_, x))
    return std::log(rightScale_) + base_.phi().back() - (x - base_.knots().back()) / rightScale_;
  return std::log(above(x, j));
}

// d1 and d2 are distances outward from the end knot, d1 the nearer; d2 may be infinite. The expm1
// form keeps the digits of a short interval, where two nearly equal exponentials would cancel.
void MassAbove::addTail(bool left, double d1, double d2, double& mass) const {
  if ((left ? base_.leftMode() : base_.rightMode()) == TailMode::None) return;
  const double u = left ? leftScale_ : rightScale_;
  const double phi = left ? base_.phi().front() : base_.phi().back();
  double piece = 0.0;
  // An infinite scale is settled before the formula, which would multiply infinity by zero and
  // yield NaN.
  if (std::isinf(u)) {
    mass = kInf;
    return;
  }
  if (u != 0.0) {
    const double e1 = std::exp(phi - d1 / u);
    piece = u * e1 * (std::isinf(d2) ? 1.0 : -std::expm1(-(d2 - d1) / u));
  }
  mass += piece;
}

double MassAbove::between(double l, double r, int& hintL, int& hintR) const {
  double m = 0.0;
  if (!(l < r)) return 0.0;
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  const int k = k_;
  const double first = t.front();
  const double last = t.back();
  // Distances grow leftwards here, so the interval's right end gives the nearer one: first knot 0
  // and (-3, -1] pass 1 and 3.
  if (l < first) addTail(true, first - std::min(r, first), first - l, m);
  const double x1 = std::max(l, first);
  const double x2 = std::min(r, last);
  if (x1 < x2) {
    const int j1 = std::min(locate(x1, hintL), k - 2);
    int j2 = locate(x2, hintR);
    // An end lying on a knot belongs to the segment on its left; otherwise a zero-length piece
    // would follow. With knots 0, 1, 2, the interval (0.5, 1] uses segment 0 only.
    if (j2 > 0 && t[static_cast<std::size_t>(j2)] == x2) --j2;
    j2 = std::min(j2, k - 2);
    for (int j = j1; j <= j2; ++j) {
      const std::size_t s = static_cast<std::size_t>(j);
      const double width = t[s + 1] - t[s];
      const bool whole = x1 <= t[s] && x2 >= t[s + 1];
      if (whole) {
        m += whole_[s].mass;
        continue;
      }
      const bool fromLeft = x1 <= t[s];    // the piece starts at the left knot
      const bool toRight = x2 >= t[s + 1];  // the piece ends at the right knot
      if (fromLeft != toRight) {
        // One exponential: exp(phi) at the knot the piece touches (known),
        // times the integral of exp(slope v) over the piece's length.
        const double len = toRight ? t[s + 1] - x1 : x2 - t[s];
        // z is the change in phi going away from the touched knot, hence the sign flip at the
        // right one. If phi rises from 0 to 1 and the right half is wanted, z = -0.5 and the ratio
        // is about 0.787.
        const double z = (toRight ? -1.0 : 1.0) * (phi[s + 1] - phi[s]) * (len / width);
        const double knotPhi = toRight ? phi[s + 1] : phi[s];
        if (knotPhi > kLowestExponent && std::fabs(z) < -kLowestExponent) {
          const double ratio = z == 0.0 ? 1.0 : std::expm1(z) / z;
          m += knotExp_[toRight ? s + 1 : s] * len * ratio;
          continue;
        }
      }
      m += segmentPieceMass(phi[s], phi[s + 1], width, std::max(0.0, (x1 - t[s]) / width),
                            std::min(1.0, (x2 - t[s]) / width));
    }
  }
  if (r > last) addTail(false, std::max(l, last) - last, r - last, m);
  return m;
}

double MassAbove::logDensity(double x, int j) const {
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  if (j < 0) {
    if (!(leftScale_ > 0.0)) return -kInf;
    return phi.front() - (t.front() - x) / leftScale_;
  }
  const std::size_t s = static_cast<std::size_t>(j);
  if (j == k_ - 1) {
    // Tested before the tail scale, so the last knot keeps its density even when there is no right
    // tail.
    if (x == t[s]) return phi[s];
    if (!(rightScale_ > 0.0)) return -kInf;
    return phi[s] - (x - t[s]) / rightScale_;
  }
  const double lambda = (x - t[s]) / (t[s + 1] - t[s]);
  return (1.0 - lambda) * phi[s] + lambda * phi[s + 1];
}

// Adds to grad rather than overwriting it, so the caller decides what it holds beforehand. lo and
// hi bound the phi slots touched; the tail's slot is reported separately, or as -1 between knots.
// When the density is zero, -Inf is returned with grad, lo and hi untouched. For u = 2 and d = 4
// the tail's slope is 1 and its second derivative -1.
double MassAbove::logDensity(double x, int j, std::vector<double>& grad, int& lo, int& hi,
                             double& tailSecond, int& tailSlot) const {
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  tailSecond = 0.0;
  tailSlot = -1;
  if (j < 0 || (j == k_ - 1 && x > t.back())) {
    const bool left = j < 0;
    const double u = left ? leftScale_ : rightScale_;
    if (!(u > 0.0)) return -kInf;
    const int end = left ? 0 : k_ - 1;
    const double d = left ? t.front() - x : x - t.back();
    tailSlot = left ? k_ : k_ + 1;
    grad[static_cast<std::size_t>(end)] += 1.0;
    grad[static_cast<std::size_t>(tailSlot)] += d / (u * u);
    tailSecond = -2.0 * d / (u * u * u);
    lo = hi = end;
    return phi[static_cast<std::size_t>(end)] - d / u;
  }
  const std::size_t s = static_cast<std::size_t>(j);
  if (j == k_ - 1) {
    grad[s] += 1.0;
    lo = hi = j;
    return phi[s];
  }
  const double lambda = (x - t[s]) / (t[s + 1] - t[s]);
  grad[s] += 1.0 - lambda;
  grad[s + 1] += lambda;
  lo = j;
  hi = j + 1;
  return (1.0 - lambda) * phi[s] + lambda * phi[s + 1];
}

double MassAbove::above(double x, int j) const {
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  if (j < 0) {
    const double u = leftScale_;
    double tail = 0.0;
    if (u > 0.0) {
      const double top = u * std::exp(phi[0]);
      tail = x == -kInf ? top : -top * std::expm1(-(t[0] - x) / u);
    }
    return tail + suffix_[0];
  }
  const std::size_t s = static_cast<std::size_t>(j);
  if (j == k_ - 1) {
    if (x == t[s]) return suffix_[s];
    const double u = rightScale_;
    return u > 0.0 ? u * std::exp(phi[s] - (x - t[s]) / u) : 0.0;
  }
  const double width = t[s + 1] - t[s];
  // The piece's length from the knot itself: 1 - (x - t_j) / width would
  // lose its digits for x next to the right knot.
  const double len = t[s + 1] - x;
  if (!(len > 0.0)) return suffix_[s + 1];
  const double w = len / width;
  // The integral of exp(phi) from x to the right knot: exp(phi) at the
  // right knot times the integral of exp(-slope v) over v in [0, length],
  // one exponential instead of two.
  const double z = (phi[s + 1] - phi[s]) * w;  // slope times length
  // Only a very negative z is excluded, because expm1(-z) overflows there; a large positive z
  // merely makes the ratio close to 1 / z.
  if (phi[s + 1] > kLowestExponent && z > kLowestExponent) {
    const double ratio = z == 0.0 ? 1.0 : -std::expm1(-z) / z;
    return knotExp_[s + 1] * len * ratio + suffix_[s + 1];
  }
  return segmentPieceMass(phi[s], phi[s + 1], width, 1.0 - w, 1.0) + suffix_[s + 1];
}

// Mirror of above(), built on prefix_ so that a small mass on the left is not obtained as the
// difference of two large ones. An infinite x in the right tail gives the total mass.
double MassAbove::below(double x, int j) const {
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  if (j < 0) {
    const double u = leftScale_;
    if (!(u > 0.0) || x == -kInf) return 0.0;
    return u * std::exp(phi[0] - (t[0] - x) / u);
  }
  const std::size_t s = static_cast<std::size_t>(j);
  const double len = x - t[s];
  if (!(len > 0.0)) return prefix_[s];
  if (j == k_ - 1) {
    const double u = rightScale_;
    if (!(u > 0.0)) return prefix_[s];
    return prefix_[s] + u * knotExp_[s] * -std::expm1(-len / u);
  }
  const double width = t[s + 1] - t[s];
  const double w = len / width;
  // exp(phi) at the left knot times the integral of exp(slope v) over v in
  // [0, length].
  const double z = (phi[s + 1] - phi[s]) * w;  // slope times length
  // The piece starts at the left knot here, so the bounds are on that knot's phi and on large
  // positive z.
  if (phi[s] > kLowestExponent && z < -kLowestExponent) {
    const double ratio = z == 0.0 ? 1.0 : std::expm1(z) / z;
    return prefix_[s] + knotExp_[s] * len * ratio;
  }
  return prefix_[s] + segmentPieceMass(phi[s], phi[s + 1], width, 0.0, w);
}

}  // namespace newton
}  // namespace tarvemix
