// p_lc and d_lc: distribution function and density of a log-concave
// distribution given by grid positions x and log-density values b, with the
// log-density linear between neighbouring grid positions and the density zero
// outside [x[0], x[n-1]].
#include <Rinternals.h>

#include <cmath>

#include "entries.h"
#include "rargs.h"

namespace {

// Shared shape check: q, x, b numeric; x at least two positions; b at least
// as long as x. Anything else would make the loops below read past R's data.
bool wellFormed(SEXP q, SEXP x, SEXP b, const char* entry) {
  return rargs::requireVector(q, REALSXP, 1, entry, "q") &&
         rargs::requireVector(x, REALSXP, 2, entry, "x") &&
         rargs::requireVector(b, REALSXP, XLENGTH(x), entry, "b");
}

// Mass of exp(line) over a segment of width `width` whose log-density rises
// by `rise` from `startLog` to `endLog`; a rise of exactly zero is flat.
double segmentMass(double width, double rise, double startLog, double endLog) {
  if (rise == 0.0) return std::exp(startLog) * width;
  return width / rise * (std::exp(endLog) - std::exp(startLog));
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
  if (query <= xs[0]) {
    out[0] = 0.0;
  } else if (query >= xs[n - 1]) {
    out[0] = 1.0;
  } else {
    double total = 0.0;
    double massBelow = 0.0;
    int found = -1;
    for (int i = 0; i < n - 1; ++i) {
      if (xs[i] < query && query <= xs[i + 1]) {
        found = i;
        massBelow = total;
      }
      total += segmentMass(xs[i + 1] - xs[i], bs[i + 1] - bs[i], bs[i], bs[i + 1]);
    }
    if (found < 0) {
      // No segment holds the query: it is not a number.
      out[0] = NAN;
    } else {
      const int f = found;
      const double bq = bs[f] + (bs[f + 1] - bs[f]) * (query - xs[f]) / (xs[f + 1] - xs[f]);
      const double partial = segmentMass(query - xs[f], bq - bs[f], bs[f], bq);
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
  if (query <= xs[0] || query >= xs[n - 1]) {
    out[0] = 0.0;
  } else {
    int i = 1;
    while (i < n && !(xs[i] >= query)) ++i;
    if (i == n) {
      Rprintf("Warning: invalid call to d_lc\n");
      Rf_unprotect(1);
      return R_NilValue;
    }
    out[0] = std::exp(bs[i - 1] + (bs[i] - bs[i - 1]) / (xs[i] - xs[i - 1]) * (query - xs[i - 1]));
  }
  Rf_unprotect(1);
  return result;
}
