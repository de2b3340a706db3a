#include "interface/uniVarLCCensArgs.h"

#include <cmath>
#include <string>

#include "interface/rargs.h"

namespace tarvemix {
namespace univariateargs {

namespace {

constexpr const char* kEntry = "uniVarLCCens";

bool fail(const std::string& message) {
  rargs::report(kEntry, message.c_str());
  return false;
}

std::string position(R_xlen_t i) { return std::to_string(static_cast<long long>(i) + 1); }

// Strictly ascending positions (no ties, no NaN), at least two; an infinite
// end continues the segment next to it, which needs two finite points.
bool gridOK(const double* x, R_xlen_t n) {
  if (n < 2) return fail("argument 'gridX' must hold at least 2 positions");
  for (R_xlen_t i = 1; i < n; ++i) {
    if (!(x[i] > x[i - 1])) {
      return fail("argument 'gridX' must be strictly ascending, without repeated positions; "
                  "positions " + position(i - 1) + " and " + position(i) + " are not");
    }
  }
  const int infiniteEnds = (x[0] == -INFINITY) + (x[n - 1] == INFINITY);
  if (infiniteEnds == 1 && n < 3)
    return fail("argument 'gridX' with an infinite end must hold at least 3 positions");
  if (infiniteEnds == 2 && n < 4)
    return fail("argument 'gridX' with two infinite ends must hold at least 4 positions");
  return true;
}

// Left index not above the right one, and no exact observation at an
// infinite grid end (its log-density value takes part in no mass).
bool observationsOK(const int* left, const int* right, R_xlen_t m, const double* x) {
  for (R_xlen_t i = 0; i < m; ++i) {
    if (left[i] > right[i]) {
      return fail("argument 'leftInds' is above 'rightInds' in observation " + position(i));
    }
    if (left[i] == right[i] && !std::isfinite(x[left[i] - 1])) {
      return fail("observation " + position(i) +
                  " is exact at an infinite grid end; give it a finite position");
    }
  }
  return true;
}

bool weightsOK(const double* w, R_xlen_t m) {
  for (R_xlen_t i = 0; i < m; ++i) {
    if (!(w[i] >= 0.0) || !std::isfinite(w[i])) {
      return fail("argument 'obsWeights' must be finite and non-negative; observation " +
                  position(i) + " is not");
    }
  }
  return true;
}

}  // namespace

bool wellFormed(SEXP leftInds, SEXP rightInds, SEXP gridX, SEXP gridB, SEXP obsWeights,
                SEXP actKnots, SEXP flag) {
  if (!rargs::requireKind(leftInds, INTSXP, kEntry, "leftInds")) return false;
  const R_xlen_t m = XLENGTH(leftInds);
  if (!rargs::requireVector(rightInds, INTSXP, m, kEntry, "rightInds")) return false;
  if (!rargs::requireKind(gridX, REALSXP, kEntry, "gridX")) return false;
  const R_xlen_t n = XLENGTH(gridX);
  if (!rargs::requireVector(gridB, REALSXP, n, kEntry, "gridB")) return false;
  if (!rargs::requireVector(obsWeights, REALSXP, m, kEntry, "obsWeights")) return false;
  if (!rargs::requireKind(actKnots, INTSXP, kEntry, "actKnots")) return false;
  if (!rargs::requireKind(flag, LGLSXP, kEntry, "flag")) return false;

  const double* positions = REAL(gridX);
  if (!gridOK(positions, n)) return false;
  const int gridSize = static_cast<int>(n);
  if (!rargs::requireIndicesInGrid(leftInds, m, gridSize, kEntry, "leftInds")) return false;
  if (!rargs::requireIndicesInGrid(rightInds, m, gridSize, kEntry, "rightInds")) return false;
  if (!observationsOK(INTEGER(leftInds), INTEGER(rightInds), m, positions)) return false;
  if (!weightsOK(REAL(obsWeights), m)) return false;

  // At least two strictly ascending knots at finite grid positions: a knot
  // at an infinite end would make the interpolation between knots undefined.
  if (!rargs::requireKnots(actKnots, gridSize, kEntry, "actKnots")) return false;
  const int* knots = INTEGER(actKnots);
  for (R_xlen_t i = 0; i < XLENGTH(actKnots); ++i) {
    if (!std::isfinite(positions[knots[i] - 1]))
      return fail("argument 'actKnots' holds a knot at a grid position that is not finite");
  }
  return true;
}

}  // namespace univariateargs
}  // namespace tarvemix
