#include "newton/upperSums.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/massAbove.h"

namespace tarvemix {
namespace newton {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

void LogMassGradient::from(const MassTerm& term, int p, int slots) {
  fromScaled(term, p, slots, 1.0 / term.mass);
}

// Lists the slots lo .. hi even where an entry is 0, then the last two slots, which belong to the
// tails, only where they are nonzero. Both vectors are cleared first, so one object can be reused
// from point to point.
void LogMassGradient::fromScaled(const MassTerm& term, int p, int slots, double inv) {
  index.clear();
  value.clear();
  for (int s = term.lo; s <= term.hi; ++s) {
    index.push_back(p + s);
    value.push_back(term.grad[static_cast<std::size_t>(s)] * inv);
  }
  for (int s = slots - 2; s < slots; ++s) {
    const double g = term.grad[static_cast<std::size_t>(s)];
    if (g != 0.0) {
      index.push_back(p + s);
      value.push_back(g * inv);
    }
  }
}

namespace {

Baseline shiftedBy(const Baseline& base, double shift) {
  Baseline out = base;
  for (double& v : out.phi()) v -= shift;
  return out;
}

// log(exp(a) + exp(b)), either possibly -Inf.
double logSum(double a, double b) {
  if (!(a > -kInf)) return b;
  if (!(b > -kInf)) return a;
  const double top = std::max(a, b);
  return top + std::log1p(std::exp(std::min(a, b) - top));
}

// `local` as the mass of one piece of segment j and its derivatives.
void setOnePiece(MassTerm& local, int slots, int j, const SegmentPiece& q) {
  const std::size_t s = static_cast<std::size_t>(j);
  local.reset(slots);
  local.mass = 0.0 + q.mass;
  local.grad[s] += q.da;
  local.grad[s + 1] += q.db;
  local.lo = j;
  local.hi = j + 1;
  local.pieces.push_back({j, j + 1, q.daa, q.dab, q.dbb});
}

}  // namespace

SuffixTable::SuffixTable(const Baseline& base, const std::vector<SegmentPiece>& whole,
                         bool logScaled)
    : base_(base), whole_(whole), k_(base.size()), slots_(base.slots()), logScaled_(logScaled) {
  const std::size_t rows = static_cast<std::size_t>(k_ + 1);
  const std::size_t width = static_cast<std::size_t>(slots_);
  mass_.assign(rows, 0.0);
  grad_.assign(rows * width, 0.0);
  pieces_.assign(static_cast<std::size_t>(k_), HessianPiece{-1, -1, 0.0, 0.0, 0.0});
  if (logScaled_) {
    buildLogScaled();
    return;
  }
  // The right tail, the last element.
  MassTerm tail;
  const double last = base.knots().back();
  const double tailMass = base.mass(last, kInf, &tail);
  const std::size_t e = static_cast<std::size_t>(k_ - 1);
  mass_[e] = tailMass;
  for (std::size_t s = 0; s < width; ++s) grad_[e * width + s] = tail.grad[s];
  if (!tail.pieces.empty()) pieces_[e] = tail.pieces.front();
  for (std::size_t m = e; m-- > 0;) {
    const SegmentPiece& q = whole[m];
    mass_[m] = mass_[m + 1] + q.mass;
    for (std::size_t s = 0; s < width; ++s) grad_[m * width + s] = grad_[(m + 1) * width + s];
    grad_[m * width + m] += q.da;
    grad_[m * width + m + 1] += q.db;
    pieces_[m] = {static_cast<int>(m), static_cast<int>(m) + 1, q.daa, q.dab, q.dbb};
  }
}

void SuffixTable::buildLogScaled() {
  const std::size_t rows = static_cast<std::size_t>(k_ + 1);
  const std::size_t width = static_cast<std::size_t>(slots_);
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  logMass_.assign(rows, -kInf);
  ref_.assign(rows, -kInf);
  ratio_.assign(rows, 0.0);
  // The right tail in units of exp(phi) at the last knot: the unit of its
  // suffix also where the tail has no mass (its scale's derivative does not
  // vanish at zero scale).
  const std::size_t e = static_cast<std::size_t>(k_ - 1);
  const double phiLast = phi[e];
  MassTerm tail;
  const double tailMass = shiftedBy(base_, phiLast).mass(t.back(), kInf, &tail);
  logMass_[e] = tailMass > 0.0 ? phiLast + std::log(tailMass) : -kInf;
  ref_[e] = phiLast;
  for (std::size_t s = 0; s < width; ++s) grad_[e * width + s] = tail.grad[s];
  if (!tail.pieces.empty()) pieces_[e] = tail.pieces.front();
  for (std::size_t m = e; m-- > 0;) {
    // Segment m in units of exp(c), c its larger end value.
    const double c = std::max(phi[m], phi[m + 1]);
    const SegmentPiece q = segmentPiece(phi[m] - c, phi[m + 1] - c, t[m + 1] - t[m], 0.0, 1.0);
    const double logSegment = c + std::log(q.mass);
    logMass_[m] = logSum(logSegment, logMass_[m + 1]);
    ref_[m] = logMass_[m];
    const double own = std::exp(c - ref_[m]);
    const double carried = std::exp(ref_[m + 1] - ref_[m]);
    ratio_[m + 1] = carried;
    for (std::size_t s = 0; s < width; ++s) grad_[m * width + s] = carried * grad_[(m + 1) * width + s];
    grad_[m * width + m] += own * q.da;
    grad_[m * width + m + 1] += own * q.db;
    pieces_[m] = {static_cast<int>(m), static_cast<int>(m) + 1, own * q.daa, own * q.dab,
                  own * q.dbb};
  }
  for (std::size_t m = 0; m < e; ++m) mass_[m] = 1.0;
  mass_[e] = 1.0;
  // Left-tail rows: the tail from any point up to the first knot is below
  // u exp(phi_0); their unit is that bound or suffix 0's, whichever is larger.
  const double u = base_.leftScale();
  const double tailBound = u > 0.0 && std::isfinite(u) ? phi.front() + std::log(u) : phi.front();
  leftShift_ = std::max(ref_[0], tailBound);
  leftShifted_ = shiftedBy(base_, leftShift_);
}

double SuffixTable::finishScaled(MassTerm& local, int m, double shift, UpperSplit& split,
                                 int p) const {
  const std::size_t sm = static_cast<std::size_t>(m);
  const double suffixMass = m < k_ ? std::exp(logMass_[sm] - shift) : 0.0;
  const double total = local.mass + suffixMass;
  split.suffix = m;
  split.unit = m < k_ ? std::exp(ref_[sm] - shift) : 0.0;
  split.alpha = split.unit / total;
  split.local.fromScaled(local, p, slots_, 1.0 / total);
  return total;
}

double SuffixTable::aboveScaled(double x, MassTerm& local, UpperSplit& split, int p, int& hint,
                                double& shift) const {
  const std::vector<double>& t = base_.knots();
  if (x < t.front()) {
    shift = leftShift_;
    leftShifted_.mass(x, t.front(), &local);
    return finishScaled(local, 0, shift, split, p);
  }
  if (x >= t.back()) {
    hint = k_ - 1;
    const double u = base_.rightScale();
    if (u > 0.0 && std::isfinite(u)) {
      // The tail from x in units of exp(phi(x)).
      logRightTailTerm(base_, x, local);
      shift = base_.phi().back() - (x - t.back()) / u;
    } else {
      shift = base_.phi().back();
      shiftedBy(base_, shift).mass(x, kInf, &local);
    }
    return finishScaled(local, k_, shift, split, p);
  }
  const int j = locateFrom(t, x, hint);
  const std::size_t s = static_cast<std::size_t>(j);
  const std::vector<double>& phi = base_.phi();
  const double width = t[s + 1] - t[s];
  const double lambda = std::max(0.0, (x - t[s]) / width);
  // The piece from x to the right knot is below its length times the larger
  // of its end values.
  const double atX = (1.0 - lambda) * phi[s] + lambda * phi[s + 1];
  shift = std::max(ref_[s + 1], std::max(atX, phi[s + 1]));
  const SegmentPiece q = segmentPiece(phi[s] - shift, phi[s + 1] - shift, width, lambda, 1.0);
  setOnePiece(local, slots_, j, q);
  return finishScaled(local, j + 1, shift, split, p);
}

double SuffixTable::finish(MassTerm& local, int m, UpperSplit& split, int p) const {
  const double total = local.mass + mass_[static_cast<std::size_t>(m)];
  split.suffix = m;
  split.alpha = 1.0 / total;
  split.unit = 1.0;
  split.local.fromScaled(local, p, slots_, split.alpha);
  return total;
}

double SuffixTable::above(double x, MassTerm& local, UpperSplit& split, int p, int& hint) const {
  const std::vector<double>& t = base_.knots();
  if (x < t.front()) {
    base_.mass(x, t.front(), &local);
    return finish(local, 0, split, p);
  }
  if (x >= t.back()) {
    base_.mass(x, kInf, &local);
    return finish(local, k_, split, p);
  }
  // The piece of segment j from x to its right knot, as Baseline::mass
  // computes it, without locating x again.
  const int j = locateFrom(t, x, hint);
  const std::size_t s = static_cast<std::size_t>(j);
  const std::vector<double>& phi = base_.phi();
  const double width = t[s + 1] - t[s];
  const SegmentPiece q =
      x <= t[s] ? whole_[s]
                : segmentPiece(phi[s], phi[s + 1], width, std::max(0.0, (x - t[s]) / width),
                               std::min(1.0, (t[s + 1] - t[s]) / width));
  setOnePiece(local, slots_, j, q);
  return finish(local, j + 1, split, p);
}

double SuffixTable::logAbove(double x, MassTerm& local, UpperSplit& split, int p, int& hint,
                             double& scaled) const {
  if (logScaled_) {
    double shift = 0.0;
    scaled = aboveScaled(x, local, split, p, hint, shift);
    return shift + std::log(scaled);
  }
  if (!farInRightTail(base_, x)) {
    scaled = above(x, local, split, p, hint);
    return std::log(scaled);
  }
  hint = k_ - 1;
  const double logMass = logRightTailTerm(base_, x, local);
  // No whole element lies above a point in the right tail.
  scaled = finish(local, k_, split, p);
  return logMass;
}

double SuffixTable::total(MassTerm& local, UpperSplit& split, int p) const {
  // -Inf lies below the first knot, so the whole left tail becomes the local part and the suffix
  // is 0.
  return above(-kInf, local, split, p);
}

double SuffixTable::total(MassTerm& local, UpperSplit& split, int p, double& logTotal) const {
  int hint = 0;
  double scaled = 0.0;
  logTotal = logAbove(-kInf, local, split, p, hint, scaled);
  return scaled;
}

SuffixSums::SuffixSums(const SuffixTable& table, int p, bool hessian)
    : table_(table), p_(p), rows_(table.elements() + 1), slots_(table.slots()), hessian_(hessian) {
  const std::size_t rows = static_cast<std::size_t>(rows_);
  g_.assign(rows, 0.0);
  // Without `hessian` only g_ has storage, so outer, pieces and betaCross, which write to the
  // other arrays unchecked, may be called only on an object built with it.
  if (!hessian) return;
  pc_.assign(rows, 0.0);
  q_.assign(static_cast<std::size_t>(slots_) * rows, 0.0);
  d_.assign(rows * rows, 0.0);
  b_.assign(static_cast<std::size_t>(p) * rows, 0.0);
}

void SuffixSums::gradient(const UpperSplit& u, double c) {
  // Only the suffix part is recorded; the entries in u.local have to be added by the caller.
  g_[static_cast<std::size_t>(u.suffix)] += c * u.alpha;
}

void SuffixSums::outer(const UpperSplit& u, const UpperSplit& v, double c) {
  const std::size_t rows = static_cast<std::size_t>(rows_);
  const std::size_t mu = static_cast<std::size_t>(u.suffix);
  const std::size_t mv = static_cast<std::size_t>(v.suffix);
  // Local entries of one against the suffix of the other (the expansion adds
  // the transpose).
  for (std::size_t a = 0; a < u.local.index.size(); ++a)
    q_[static_cast<std::size_t>(u.local.index[a] - p_) * rows + mv] += c * u.local.value[a] * v.alpha;
  // Suffix times suffix in units of the suffixes' own masses: 1 / M^2
  // overflows where M falls below 1e-154, the ratio of a suffix's mass to M
  // does not.
  const double au = u.alpha * suffixUnit(u.suffix);
  // The test is on the address: one object passed twice means c u u', a single product. Two
  // separate objects are taken as a symmetric pair, so two equal copies would count twice.
  if (&u == &v) {
    // With a suffix mass of 1e-200 and M = 2e-200, au is 0.5, an ordinary number, while 1 / M^2
    // would be 2.5e399.
    d_[mu * rows + mu] += c * au * au;
    return;
  }
  for (std::size_t b = 0; b < v.local.index.size(); ++b)
    q_[static_cast<std::size_t>(v.local.index[b] - p_) * rows + mu] += c * v.local.value[b] * u.alpha;
  const double both = c * au * v.alpha * suffixUnit(v.suffix);
  d_[mu * rows + mv] += both;
  d_[mv * rows + mu] += both;
}

void SuffixSums::pieces(const UpperSplit& u, double c) {
  pc_[static_cast<std::size_t>(u.suffix)] += c * u.unit;
}

void SuffixSums::betaCross(const double* x, const UpperSplit& u, double c) {
  const std::size_t rows = static_cast<std::size_t>(rows_);
  const double ca = c * u.alpha;
  for (int k = 0; k < p_; ++k)
    b_[static_cast<std::size_t>(k) * rows + static_cast<std::size_t>(u.suffix)] += ca * x[k];
}

void SuffixSums::expand(std::vector<double>& grad, std::vector<double>* hess,
                        int dimension) const {
  const int rows = rows_;
  const int slots = slots_;
  const std::size_t dim = static_cast<std::size_t>(dimension);
  const std::size_t p = static_cast<std::size_t>(p_);
  // Suffix m covers the phi slots m .. K-1 and the tail slots: its entries
  // start at slot m.
  auto first = [](int m) { return static_cast<std::size_t>(m); };
  for (int m = 0; m + 1 < rows; ++m) {
    const double c = g_[static_cast<std::size_t>(m)];
    if (c == 0.0) continue;
    const double* s = table_.sum(m);
    for (std::size_t b = first(m); b < static_cast<std::size_t>(slots); ++b) grad[p + b] += c * s[b];
  }
  if (!hessian_ || !hess) return;
  std::vector<double>& h = *hess;
  auto at = [&](std::size_t i, std::size_t j) -> double& { return h[i * dim + j]; };

  // Pieces: element e belongs to every suffix m <= e.
  double coef = 0.0;
  const std::vector<HessianPiece>& pieces = table_.pieces();
  // Log-scaled: coef in units of suffix e's own unit (element e's piece is
  // kept relative to it).
  const bool scaled = table_.logScaled();
  for (int e = 0; e + 1 < rows; ++e) {
    if (scaled && e > 0) coef *= table_.unitRatio(e);
    coef += pc_[static_cast<std::size_t>(e)];
    const HessianPiece& q = pieces[static_cast<std::size_t>(e)];
    if (q.i < 0 || coef == 0.0) continue;
    const std::size_t i = p + static_cast<std::size_t>(q.i);
    const std::size_t j = p + static_cast<std::size_t>(q.j);
    at(i, i) += coef * q.hii;
    at(i, j) += coef * q.hij;
    at(j, i) += coef * q.hij;
    at(j, j) += coef * q.hjj;
  }

  const std::size_t r = static_cast<std::size_t>(rows);
  // Local slot a times suffix m, and its transpose.
  for (std::size_t a = 0; a < static_cast<std::size_t>(slots); ++a)
    for (int m = 0; m + 1 < rows; ++m) {
      const double c = q_[a * r + static_cast<std::size_t>(m)];
      if (c == 0.0) continue;
      const double* s = table_.sum(m);
      for (std::size_t b = first(m); b < static_cast<std::size_t>(slots); ++b) {
        const double add = c * s[b];
        at(p + a, p + b) += add;
        at(p + b, p + a) += add;
      }
    }

  // Suffix times suffix: S' D S, through T = D S.
  std::vector<double> tmat(r * static_cast<std::size_t>(slots), 0.0);
  bool any = false;
  for (int m = 0; m + 1 < rows; ++m)
    for (int n = 0; n + 1 < rows; ++n) {
      const double c = d_[static_cast<std::size_t>(m) * r + static_cast<std::size_t>(n)];
      if (c == 0.0) continue;
      any = true;
      const double* s = table_.sum(n);
      const double cn = c / suffixUnit(n);
      double* row = &tmat[static_cast<std::size_t>(m) * static_cast<std::size_t>(slots)];
      for (std::size_t b = first(n); b < static_cast<std::size_t>(slots); ++b) row[b] += cn * s[b];
    }
  if (any)
    for (int m = 0; m + 1 < rows; ++m) {
      const double* s = table_.sum(m);
      const double inv = 1.0 / suffixUnit(m);
      const double* row = &tmat[static_cast<std::size_t>(m) * static_cast<std::size_t>(slots)];
      for (std::size_t a = first(m); a < static_cast<std::size_t>(slots); ++a) {
        if (s[a] == 0.0) continue;
        const double sa = s[a] * inv;
        for (std::size_t b = 0; b < static_cast<std::size_t>(slots); ++b)
          at(p + a, p + b) += sa * row[b];
      }
    }

  // Coefficients times suffixes, and the transpose.
  for (std::size_t k = 0; k < p; ++k)
    for (int m = 0; m + 1 < rows; ++m) {
      const double c = b_[k * r + static_cast<std::size_t>(m)];
      if (c == 0.0) continue;
      const double* s = table_.sum(m);
      for (std::size_t b = first(m); b < static_cast<std::size_t>(slots); ++b) {
        const double add = c * s[b];
        at(k, p + b) += add;
        at(p + b, k) += add;
      }
    }
}

}  // namespace newton
}  // namespace tarvemix
