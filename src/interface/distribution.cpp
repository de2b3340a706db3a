// p_lc and d_lc: distribution function and density of a log-concave
// distribution given by grid positions x and log-density values b, with the
// log-density linear between neighbouring grid positions and the density zero
// outside [x[0], x[n-1]].
#include <Rinternals.h>

#include <cmath>
#include <exception>

#include "interface/entries.h"
#include "interface/rargs.h"
#include "model/segmentMass.h"

namespace tarvemix {
namespace rcall {

namespace {

// Shared shape check: q, x, b numeric; x at least two positions; b at least
// as long as x. Anything else would make the loops below read past R's data.
bool wellFormed(SEXP q, SEXP x, SEXP b, const char* entry) {
  return rargs::requireVector(q, REALSXP, 1, entry, "q") &&
         rargs::requireVector(x, REALSXP, 2, entry, "x") &&
         rargs::requireVector(b, REALSXP, XLENGTH(x), entry, "b");
}

// The largest log-density value at the grid points (the reference that the
// masses are computed relative to); 0 when none is finite, so that the
// values are used as they are.
double largestValue(const double* b, int n) {
  double top = -INFINITY;
  for (int i = 0; i < n; ++i)
    if (b[i] > top) top = b[i];
  return std::isfinite(top) ? top : 0.0;
}

// The three arguments as plain C data, once they passed wellFormed().
struct PointQuery {
  double query;
  const double* xs;
  const double* bs;
  int n;
};

PointQuery readQuery(SEXP q, SEXP x, SEXP b) {
  return PointQuery{REAL(q)[0], REAL(x), REAL(b), LENGTH(x)};
}

// Distribution function at the query: the mass below it over the total, by
// segments relative to the largest log-density value. NA stays NA and NaN
// stays NaN, as in R's distribution functions; a grid that is not ascending
// (no segment holds the query) gives NaN.
double cdfAt(const PointQuery& p) {
  const auto [query, xs, bs, n] = p;
  if (std::isnan(query)) return query;
  if (query <= xs[0]) return 0.0;
  if (query >= xs[n - 1]) return 1.0;
  const double top = largestValue(bs, n);
  double total = 0.0;
  double massBelow = 0.0;
  int found = -1;
  for (int i = 0; i < n - 1; ++i) {
    if (xs[i] < query && query <= xs[i + 1]) {
      found = i;
      massBelow = total;
    }
    total += segmass::relativeSegmentMass(xs[i + 1] - xs[i], bs[i + 1] - bs[i], bs[i] - top,
                                           bs[i + 1] - top);
  }
  if (found < 0) return NAN;
  const int f = found;
  const double bq = bs[f] + (bs[f + 1] - bs[f]) * (query - xs[f]) / (xs[f + 1] - xs[f]);
  const double partial =
      segmass::relativeSegmentMass(query - xs[f], bq - bs[f], bs[f] - top, bq - top);
  return (massBelow + partial) / total;
}

// Density at the query into `out`; false when no segment of the grid holds
// it, which only a grid of something other than ascending numbers allows.
bool densityAt(const PointQuery& p, double& out) {
  const auto [query, xs, bs, n] = p;
  if (std::isnan(query)) {
    out = query;
    return true;
  }
  if (query <= xs[0] || query >= xs[n - 1]) {
    out = 0.0;
    return true;
  }
  int i = 1;
  while (i < n && !(xs[i] >= query)) ++i;
  if (i == n) return false;
  out = std::exp(bs[i - 1] + (bs[i] - bs[i - 1]) / (xs[i] - xs[i - 1]) * (query - xs[i - 1]));
  return true;
}

// The value as R's result, allocated only once it is computed.
SEXP scalarResult(double value) {
  SEXP result = Rf_protect(Rf_allocVector(REALSXP, 1));
  REAL(result)[0] = value;
  Rf_unprotect(1);
  return result;
}

}  // namespace

extern "C" SEXP p_lc(SEXP q, SEXP x, SEXP b) {
  if (!wellFormed(q, x, b, "p_lc")) return R_NilValue;
  double value = 0.0;
  try {
    value = cdfAt(readQuery(q, x, b));
  } catch (const std::exception& e) {
    report("p_lc", e.what());
    return R_NilValue;
  }
  return scalarResult(value);
}

extern "C" SEXP d_lc(SEXP q, SEXP x, SEXP b) {
  if (!wellFormed(q, x, b, "d_lc")) return R_NilValue;
  double value = 0.0;
  try {
    if (!densityAt(readQuery(q, x, b), value)) {
      report("d_lc", "invalid call: no segment of 'x' holds the query "
                     "(positions must be ascending numbers)");
      return R_NilValue;
    }
  } catch (const std::exception& e) {
    report("d_lc", e.what());
    return R_NilValue;
  }
  return scalarResult(value);
}

}  // namespace rcall
}  // namespace tarvemix
