/*
 * Evaluates a density whose logarithm is straight between knots, with optional exponential tails,
 * and the mass of intervals under it with first and second derivatives. An interval is split at
 * the outer knots into left tail, segments and right tail; each part adds its mass and, on
 * request, its gradient and Hessian block to one MassTerm. The results depend on the knots, values
 * and tail scales held at the time of the call, so segments computed in advance are stale after
 * any of these change. Knot edits rewrite the same arrays and shift the slot numbers of later
 * knots and both tails.
 */
#include "newton/baseline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/massAbove.h"
#include "newton/segmentIntegrals.h"

namespace tarvemix {
namespace newton {

// Clears only what the last use touched: phi slots lo to hi and the two tail slots, so the cost
// does not grow with the knot count. This relies on each writer of a phi slot widening [lo, hi];
// an entry outside the range would leak into the next interval.
void MassTerm::reset(int slots) {
  if (static_cast<int>(grad.size()) != slots) {
    grad.assign(static_cast<std::size_t>(slots), 0.0);
  } else {
    for (int k = lo; k <= hi; ++k) grad[static_cast<std::size_t>(k)] = 0.0;
    grad[static_cast<std::size_t>(slots - 2)] = 0.0;
    grad[static_cast<std::size_t>(slots - 1)] = 0.0;
  }
  mass = 0.0;
  // An inverted range marks it as empty, so the first min and max against it yield exactly the
  // first slot touched.
  lo = slots;
  hi = -1;
  pieces.clear();
}

double Baseline::kInfinity() { return std::numeric_limits<double>::infinity(); }

Baseline::Baseline(std::vector<double> knots, std::vector<double> logDens, TailMode left,
                   TailMode right, double leftScale, double rightScale)
    : t_(std::move(knots)),
      phi_(std::move(logDens)),
      leftMode_(left),
      rightMode_(right),
      uLeft_(leftScale),
      uRight_(rightScale) {}

double Baseline::slope(int segment) const {
  const std::size_t j = static_cast<std::size_t>(segment);
  return (phi_[j + 1] - phi_[j]) / (t_[j + 1] - t_[j]);
}

double Baseline::kink(int j) const { return slope(j - 1) - slope(j); }

// A tied scale is derived afresh from the first segment: a rise of 1 over a width of 2 has slope
// 0.5 and gives scale 2. A flat or falling segment gives infinity, which valid() rejects.
double Baseline::leftScale() const {
  switch (leftMode_) {
    case TailMode::None:
      return 0.0;
    case TailMode::Free:
      return uLeft_;
    case TailMode::Tied: {
      if (size() < 2) return kInfinity();
      const double s = slope(0);
      return s > 0.0 ? 1.0 / s : kInfinity();
    }
  }
  return 0.0;
}

double Baseline::rightScale() const {
  switch (rightMode_) {
    case TailMode::None:
      return 0.0;
    case TailMode::Free:
      return uRight_;
    case TailMode::Tied: {
      if (size() < 2) return kInfinity();
      const double s = slope(size() - 2);
      return s < 0.0 ? -1.0 / s : kInfinity();
    }
  }
  return 0.0;
}

// Zero means the tail continues the first segment without a bend: with slope 0.5, u = 2 gives 1 -
// 2 * 0.5 = 0, while the steeper tail u = 1 gives 0.5.
double Baseline::leftTailMargin() const {
  if (leftMode_ != TailMode::Free || size() < 2) return 1.0;
  return 1.0 - uLeft_ * slope(0);
}

double Baseline::rightTailMargin() const {
  if (rightMode_ != TailMode::Free || size() < 2) return 1.0;
  return 1.0 + uRight_ * slope(size() - 2);
}

// upper_bound finds the first knot strictly above x, so a point on a knot belongs to that knot.
// With knots 0, 1, 3, x = 1 gives 1 and x = -1 gives -1.
int Baseline::locate(double x) const {
  const auto it = std::upper_bound(t_.begin(), t_.end(), x);
  return static_cast<int>(it - t_.begin()) - 1;
}

// Checks the values and effective scales but not the order of the knots, which the binary search
// and the positive widths depend on.
bool Baseline::valid() const {
  if (t_.empty()) return false;
  for (double v : phi_)
    if (!std::isfinite(v)) return false;
  const double ul = leftScale();
  const double ur = rightScale();
  if (!std::isfinite(ul) || !std::isfinite(ur) || ul < 0.0 || ur < 0.0) return false;
  // A single knot without a tail carries no mass.
  if (size() == 1 && ul == 0.0 && ur == 0.0) return false;
  return true;
}

double Baseline::logDensity(double x) const {
  std::vector<double> unused;
  int lo = 0;
  int hi = -1;
  double second = 0.0;
  int slot = -1;
  return logDensity(x, unused, lo, hi, second, slot);
}

// Adds into grad without clearing it, so the caller supplies slots() entries in the state it wants
// added to. An empty grad asks for the value alone. Where there is no tail, the result is
// -infinity and grad, lo and hi stay as they were.
double Baseline::logDensity(double x, std::vector<double>& grad, int& lo, int& hi,
                            double& tailSecond, int& tailSlot) const {
  const bool withGrad = !grad.empty();
  const int k = size();
  tailSecond = 0.0;
  tailSlot = -1;
  const int j = locate(x);
  if (j < 0 || (j == k - 1 && x > t_.back())) {
    const bool left = j < 0;
    const double u = left ? leftScale() : rightScale();
    const int end = left ? 0 : k - 1;
    if (!(u > 0.0)) return -kInfinity();
    const double d = left ? t_.front() - x : x - t_.back();
    if (withGrad) {
      tailSlot = left ? k : k + 1;
      grad[static_cast<std::size_t>(end)] += 1.0;
      // The value is phi - d / u, so its derivatives in u are d / u^2 and -2d / u^3: with d = 2
      // and u = 2 these are 0.5 and -0.5.
      grad[static_cast<std::size_t>(tailSlot)] += d / (u * u);
      tailSecond = -2.0 * d / (u * u * u);
      lo = hi = end;
    }
    return phi_[static_cast<std::size_t>(end)] - d / u;
  }
  if (j == k - 1) {
    if (withGrad) {
      grad[static_cast<std::size_t>(j)] += 1.0;
      lo = hi = j;
    }
    return phi_.back();
  }
  const std::size_t s = static_cast<std::size_t>(j);
  const double lambda = (x - t_[s]) / (t_[s + 1] - t_[s]);
  if (withGrad) {
    grad[s] += 1.0 - lambda;
    grad[s + 1] += lambda;
    lo = j;
    hi = j + 1;
  }
  return (1.0 - lambda) * phi_[s] + lambda * phi_[s + 1];
}

// The part of a tail between distances d1 < d2 beyond its knot (d2 may be
// infinite): mass u exp(phi - d / u) above distance d.
void Baseline::addTail(bool left, double d1, double d2, MassTerm* term, double& mass) const {
  // Treats u as a variable of its own even for a tied tail: the derivative stays in the scale slot
  // and is not carried on to the knot values that determine u.
  const int k = size();
  const TailMode mode = left ? leftMode_ : rightMode_;
  if (mode == TailMode::None) return;
  const double u = left ? leftScale() : rightScale();
  const int phiSlot = left ? 0 : k - 1;
  const int uSlot = left ? k : k + 1;
  const double phi = phi_[static_cast<std::size_t>(phiSlot)];
  double piece = 0.0;
  double du = 0.0;
  double duu = 0.0;
  if (u == 0.0) {
    // No tail: no mass, but growing one from zero gains exp(phi) per unit of
    // scale when the piece starts at the knot.
    if (d1 == 0.0 && d2 > 0.0) du = std::exp(phi);
  } else if (std::isinf(u)) {
    // Returns before touching the term, so its gradient and pieces hold nothing for this tail.
    mass = kInfinity();
    return;
  } else {
    const double e1 = std::exp(phi - d1 / u);
    // An infinite d2 is handled apart here and below, because 0 * (1 + d2 / u) would be NaN.
    const double e2 = std::isinf(d2) ? 0.0 : std::exp(phi - d2 / u);
    // expm1 keeps the digits of a piece that is short compared with u, where subtracting two
    // nearly equal exponentials would lose them.
    piece = u * e1 * (std::isinf(d2) ? 1.0 : -std::expm1(-(d2 - d1) / u));
    du = e1 * (1.0 + d1 / u) - (std::isinf(d2) ? 0.0 : e2 * (1.0 + d2 / u));
    duu = (e1 * d1 * d1 - (std::isinf(d2) ? 0.0 : e2 * d2 * d2)) / (u * u * u);
  }
  mass += piece;
  if (term) {
    term->grad[static_cast<std::size_t>(phiSlot)] += piece;
    term->grad[static_cast<std::size_t>(uSlot)] += du;
    term->lo = std::min(term->lo, phiSlot);
    term->hi = std::max(term->hi, phiSlot);
    // The mass is proportional to exp(phi), so piece serves as both first and second derivative in
    // phi, and du is also the mixed one.
    term->pieces.push_back({phiSlot, uSlot, piece, du, duu});
  }
}

void Baseline::addSegment(int j, double x1, double x2, MassTerm* term, double& mass,
                          const std::vector<SegmentPiece>* segments) const {
  const std::size_t s = static_cast<std::size_t>(j);
  const double width = t_[s + 1] - t_[s];
  // Only a fully covered segment can use the precomputed entry. Otherwise the limits become
  // fractions of the width: for knots 2 and 4, limits 3 and 10 give 0.5 and 1.
  const bool whole = x1 <= t_[s] && x2 >= t_[s + 1];
  if (!term) {
    mass += whole && segments ? (*segments)[s].mass
                              : segmentPieceMass(phi_[s], phi_[s + 1], width,
                                                 std::max(0.0, (x1 - t_[s]) / width),
                                                 std::min(1.0, (x2 - t_[s]) / width));
    return;
  }
  const SegmentPiece p = whole && segments
                             ? (*segments)[s]
                             : segmentPiece(phi_[s], phi_[s + 1], width,
                                            std::max(0.0, (x1 - t_[s]) / width),
                                            std::min(1.0, (x2 - t_[s]) / width));
  mass += p.mass;
  term->grad[s] += p.da;
  term->grad[s + 1] += p.db;
  term->lo = std::min(term->lo, j);
  term->hi = std::max(term->hi, j + 1);
  term->pieces.push_back({j, j + 1, p.daa, p.dab, p.dbb});
}

std::vector<SegmentPiece> Baseline::fullSegments() const {
  std::vector<SegmentPiece> out;
  for (std::size_t s = 0; s + 1 < t_.size(); ++s)
    out.push_back(segmentPiece(phi_[s], phi_[s + 1], t_[s + 1] - t_[s], 0.0, 1.0));
  return out;
}

double Baseline::mass(double l, double r, MassTerm* term,
                      const std::vector<SegmentPiece>* segments) const {
  int hintL = -2;
  int hintR = -2;
  return mass(l, r, term, segments, hintL, hintR);
}

double Baseline::mass(double l, double r, MassTerm* term,
                      const std::vector<SegmentPiece>* segments, int& hintL, int& hintR) const {
  // Resetting before the test for an empty interval leaves the term at zero, not at its previous
  // contents, when l >= r.
  if (term) term->reset(slots());
  double m = 0.0;
  if (!(l < r)) return 0.0;
  const int k = size();
  const double first = t_.front();
  const double last = t_.back();
  // Distances run outwards from the knot, so the nearer limit comes first: with the first knot at
  // 0, the interval (-3, -1] gives 1 and 3.
  if (l < first) addTail(true, first - std::min(r, first), first - l, term, m);
  const double x1 = std::max(l, first);
  const double x2 = std::min(r, last);
  if (x1 < x2) {
    const int j1 = std::min(locateFrom(t_, x1, hintL), k - 2);
    // The segment whose right end is at or above x2.
    int j2 = locateFrom(t_, x2, hintR);
    // When x2 is itself a knot, the segment to its right contributes nothing; stepping back avoids
    // an empty piece that would also widen the term's slot range.
    if (j2 > 0 && t_[static_cast<std::size_t>(j2)] == x2) --j2;
    j2 = std::min(j2, k - 2);
    for (int j = j1; j <= j2; ++j) addSegment(j, x1, x2, term, m, segments);
  }
  if (r > last) addTail(false, std::max(l, last) - last, r - last, term, m);
  if (term) term->mass = m;
  return m;
}

Baseline::Upper Baseline::upper(double x) const {
  Upper out{0.0, 0.0};
  const int k = size();
  const double first = t_.front();
  const double last = t_.back();
  if (x < first) {
    const double u = leftScale();
    if (u > 0.0 && std::isfinite(x)) {
      const double dist = first - x;
      const Moments m = linearExpMoments(phi_.front() - dist / u, 1.0 / u, dist);
      out.mass += m.j0;
      out.moment += m.j1;
    }
  }
  const double from = std::max(x, first);
  if (from < last) {
    for (int j = std::min(locate(from), k - 2); j <= k - 2; ++j) {
      const std::size_t s = static_cast<std::size_t>(j);
      const double width = t_[s + 1] - t_[s];
      const double x1 = std::max(from, t_[s]);
      const SegmentPiece p = segmentPiece(phi_[s], phi_[s + 1], width,
                                          std::max(0.0, (x1 - t_[s]) / width), 1.0);
      out.mass += p.mass;
      // Moves the moment from x1 to x: mass 0.5 starting 2 above x adds 2 * 0.5 = 1.
      out.moment += p.momentFromStart + (x1 - x) * p.mass;
    }
  }
  const double u = rightScale();
  if (u > 0.0 && std::isfinite(u)) {
    const double start = std::max(x, last);
    const double e = u * std::exp(phi_.back() - (start - last) / u);
    out.mass += e;
    // The mean distance beyond the start of an exponential tail is its scale, giving u * e about
    // start; the second term shifts this to x.
    out.moment += u * e + (start - x) * e;
  }
  return out;
}

// Needs a finite, positive total. A common shift leaves slopes, and so tied scales and margins,
// unchanged; a total of 4 lowers each value by log 4.
double Baseline::normalise() {
  const double logTotal = std::log(total());
  for (double& v : phi_) v -= logTotal;
  return logTotal;
}

void Baseline::centre() {
  if (phi_.empty()) return;
  const double top = *std::max_element(phi_.begin(), phi_.end());
  if (!std::isfinite(top)) return;
  for (double& v : phi_) v -= top;
}

// Value and position are both read before the arrays change. x must not already be a knot, since
// the resulting zero width would break slope(), and must lie where the density is positive, or the
// new value is -infinity.
void Baseline::insertKnot(double x) {
  const double value = logDensity(x);
  const int j = locate(x);
  t_.insert(t_.begin() + (j + 1), x);
  phi_.insert(phi_.begin() + (j + 1), value);
}

// Removing an interior knot joins its neighbours by a straight line, which changes the density
// unless the kink there was zero.
void Baseline::removeKnot(int j) {
  const int k = size();
  const std::size_t s = static_cast<std::size_t>(j);
  if (j == 0 && k >= 2 && leftMode_ == TailMode::Free && uLeft_ > 0.0) {
    // Computed before the erase, while the segment still exists; it must rise for the scale to be
    // positive. A free tail at scale 0 stays absent, so the removed segment's mass is dropped.
    uLeft_ = 1.0 / slope(0);  // the first segment becomes the tail
  } else if (j == k - 1 && k >= 2 && rightMode_ == TailMode::Free && uRight_ > 0.0) {
    uRight_ = -1.0 / slope(k - 2);
  }
  t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(s));
  phi_.erase(phi_.begin() + static_cast<std::ptrdiff_t>(s));
}

}  // namespace newton
}  // namespace tarvemix
