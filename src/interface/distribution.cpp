// p_lc and d_lc: distribution function and density of a log-concave
// distribution given by grid positions x and log-density values b, with the
// log-density linear between neighbouring grid positions and the density zero
// outside [x[0], x[n-1]].
#include <Rinternals.h>

#include <cmath>

#include "interface/entries.h"
#include "interface/rargs.h"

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

// Below this rise the segment mass comes from the series of
// (exp(rise) - 1) / rise: the difference exp(v) - exp(u) would cancel to a
// relative error of about 1e-16 / rise. Seven terms leave a truncation
// error below rise^7 / 8! < 1e-18 relative.
constexpr double kSeriesRise = 1e-2;

// (exp(d) - 1) / d for |d| < kSeriesRise, by Horner's scheme.
double expm1OverRise(double d) {
  return 1.0 + d / 2.0 * (1.0 + d / 3.0 * (1.0 + d / 4.0 * (1.0 + d / 5.0 *
         (1.0 + d / 6.0 * (1.0 + d / 7.0)))));
}

// Mass of exp(line) over a segment of width `width` whose log-density rises
// by `rise` from `startLog` to `endLog`. Both log values are relative to
// the grid's largest value, so no exponential overflows, and the sum of the
// masses cannot underflow to 0 (the largest one is at least width / e^rise
// of its segment). A -Inf end gives an infinite rise and mass 0 (two give a
// rise that is not a number, and so a mass that is not one).
double segmentMass(double width, double rise, double startLog, double endLog) {
  if (std::fabs(rise) < kSeriesRise) return std::exp(startLog) * width * expm1OverRise(rise);
  return width / rise * (std::exp(endLog) - std::exp(startLog));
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

}  // namespace

extern "C" SEXP p_lc(SEXP q, SEXP x, SEXP b) {
  if (!wellFormed(q, x, b, "p_lc")) return R_NilValue;
  const auto [query, xs, bs, n] = readQuery(q, x, b);

  SEXP result = Rf_protect(Rf_allocVector(REALSXP, 1));
  double* out = REAL(result);
  if (std::isnan(query)) {
    // NA stays NA and NaN stays NaN, as in R's distribution functions.
    out[0] = query;
  } else if (query <= xs[0]) {
    out[0] = 0.0;
  } else if (query >= xs[n - 1]) {
    out[0] = 1.0;
  } else {
    const double top = largestValue(bs, n);
    double total = 0.0;
    double massBelow = 0.0;
    int found = -1;
    for (int i = 0; i < n - 1; ++i) {
      if (xs[i] < query && query <= xs[i + 1]) {
        found = i;
        massBelow = total;
      }
      total += segmentMass(xs[i + 1] - xs[i], bs[i + 1] - bs[i], bs[i] - top, bs[i + 1] - top);
    }
    if (found < 0) {
      // No segment holds the query (the grid is not ascending).
      out[0] = NAN;
    } else {
      const int f = found;
      const double bq = bs[f] + (bs[f + 1] - bs[f]) * (query - xs[f]) / (xs[f + 1] - xs[f]);
      const double partial = segmentMass(query - xs[f], bq - bs[f], bs[f] - top, bq - top);
      out[0] = (massBelow + partial) / total;
    }
  }
  Rf_unprotect(1);
  return result;
}

extern "C" SEXP d_lc(SEXP q, SEXP x, SEXP b) {
  if (!wellFormed(q, x, b, "d_lc")) return R_NilValue;
  const auto [query, xs, bs, n] = readQuery(q, x, b);

  SEXP result = Rf_protect(Rf_allocVector(REALSXP, 1));
  double* out = REAL(result);
  if (std::isnan(query)) {
    out[0] = query;
  } else if (query <= xs[0] || query >= xs[n - 1]) {
    out[0] = 0.0;
  } else {
    int i = 1;
    while (i < n && !(xs[i] >= query)) ++i;
    if (i == n) {
      // Only a grid that holds something other than ascending numbers gets
      // here: a malformed call.
      Rprintf("d_lc: invalid call: no segment of 'x' holds the query "
              "(positions must be ascending numbers)\n");
      Rf_unprotect(1);
      return R_NilValue;
    } else {
      out[0] = std::exp(bs[i - 1] + (bs[i] - bs[i - 1]) / (xs[i] - xs[i - 1]) * (query - xs[i - 1]));
    }
  }
  Rf_unprotect(1);
  return result;
}

}  // namespace rcall
}  // namespace tarvemix
