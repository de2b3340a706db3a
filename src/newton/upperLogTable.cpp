#include "newton/upperLogTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/segmentIntegrals.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The mass of a piece starting at x (log mass, mean excess over x) together
// with what lies above the piece's other end, `gap` above x.
LogUpper join(const LogUpper& piece, const LogUpper& beyond, double gap) {
  if (!(beyond.logMass > -kInf)) return piece;
  const LogUpper shifted{beyond.logMass, beyond.excess + gap};
  if (!(piece.logMass > -kInf)) return shifted;
  const double top = std::max(piece.logMass, shifted.logMass);
  const double a = std::exp(piece.logMass - top);
  const double b = std::exp(shifted.logMass - top);
  return {top + std::log(a + b), (a * piece.excess + b * shifted.excess) / (a + b)};
}

// A piece of length `width` whose log-density starts at `a` with slope `d`;
// the integrals are taken relative to its larger end so that none underflows.
LogUpper linearPiece(double a, double d, double width) {
  if (!(width > 0.0)) return {-kInf, 0.0};
  const double top = std::max(a, a + d * width);
  const Moments m = linearExpMoments(a - top, d, width);
  if (!(m.j0 > 0.0)) return {-kInf, 0.0};
  return {top + std::log(m.j0), m.j1 / m.j0};
}

}  // namespace

UpperLogTable::UpperLogTable(const Baseline& base) : base_(base) {
  const int k = base.size();
  knot_.assign(static_cast<std::size_t>(k), LogUpper{-kInf, 0.0});
  const double u = base.rightScale();
  const std::vector<double>& t = base.knots();
  const std::vector<double>& phi = base.phi();
  const std::size_t last = static_cast<std::size_t>(k - 1);
  if (u > 0.0 && std::isfinite(u)) knot_[last] = {std::log(u) + phi[last], u};
  for (std::size_t j = last; j-- > 0;) {
    const double width = t[j + 1] - t[j];
    const LogUpper piece = linearPiece(phi[j], (phi[j + 1] - phi[j]) / width, width);
    knot_[j] = join(piece, knot_[j + 1], width);
  }
}

LogUpper UpperLogTable::at(double x) const {
  const std::vector<double>& t = base_.knots();
  const std::vector<double>& phi = base_.phi();
  const int k = base_.size();
  const int j = base_.locate(x);
  if (j < 0) {
    const double dist = t[0] - x;
    const double u = base_.leftScale();
    LogUpper piece{-kInf, 0.0};
    if (u > 0.0 && std::isfinite(x)) piece = linearPiece(phi[0] - dist / u, 1.0 / u, dist);
    return join(piece, knot_[0], dist);
  }
  const std::size_t s = static_cast<std::size_t>(j);
  if (j == k - 1) {
    const double u = base_.rightScale();
    if (u > 0.0 && std::isfinite(u)) return {std::log(u) + phi[s] - (x - t[s]) / u, u};
    return {-kInf, 0.0};
  }
  const double width = t[s + 1] - t[s];
  const double slope = (phi[s + 1] - phi[s]) / width;
  const double dist = t[s + 1] - x;
  const LogUpper piece = linearPiece(phi[s] + slope * (x - t[s]), slope, dist);
  return join(piece, knot_[s + 1], dist);
}

}  // namespace newton
}  // namespace tarvemix
