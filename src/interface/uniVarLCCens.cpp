// uniVarLCCens: the .Call entry of the univariate log-concave fit to
// weighted exact and interval-censored observations.
//
// Arguments: leftInds, rightInds (1-based grid indices per observation),
// gridX, gridB (grid positions, starting log-density values), obsWeights,
// actKnots (1-based starting knots) and a logical that has no effect.
// Result: an unnamed list of the final knot positions, their normalised
// log-density values, the log-likelihood and the number of outer iterations.
#include <Rinternals.h>

#include <cmath>
#include <exception>
#include <new>
#include <vector>

#include "entries.h"
#include "fitUnivariate.h"
#include "rargs.h"

namespace {

constexpr const char* kEntry = "uniVarLCCens";

// Everything the fit needs to stay inside the vectors it is given and to
// terminate: kinds, lengths, indices inside the grid, and at least two
// strictly ascending knots at finite grid positions (a knot at an infinite
// end would make the interpolation between knots undefined).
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

  const int gridSize = static_cast<int>(n);
  if (!rargs::requireIndicesInGrid(leftInds, m, gridSize, kEntry, "leftInds")) return false;
  if (!rargs::requireIndicesInGrid(rightInds, m, gridSize, kEntry, "rightInds")) return false;
  if (!rargs::requireKnots(actKnots, gridSize, kEntry, "actKnots")) return false;
  const double* positions = REAL(gridX);
  const int* knots = INTEGER(actKnots);
  for (R_xlen_t i = 0; i < XLENGTH(actKnots); ++i) {
    if (!std::isfinite(positions[knots[i] - 1])) {
      rargs::report(kEntry, "argument 'actKnots' holds a knot at a grid position that is not finite");
      return false;
    }
  }
  return true;
}

SEXP packResult(const unifit::UnivariateFit& fit) {
  const R_xlen_t k = static_cast<R_xlen_t>(fit.knotX.size());
  SEXP result = Rf_protect(Rf_allocVector(VECSXP, 4));
  SEXP knotX = Rf_protect(Rf_allocVector(REALSXP, k));
  SEXP knotB = Rf_protect(Rf_allocVector(REALSXP, k));
  SEXP logLik = Rf_protect(Rf_allocVector(REALSXP, 1));
  double* outX = REAL(knotX);
  double* outB = REAL(knotB);
  for (R_xlen_t i = 0; i < k; ++i) {
    outX[i] = fit.knotX[static_cast<std::size_t>(i)];
    outB[i] = fit.knotB[static_cast<std::size_t>(i)];
  }
  REAL(logLik)[0] = fit.logLik;
  SET_VECTOR_ELT(result, 0, knotX);
  SET_VECTOR_ELT(result, 1, knotB);
  SET_VECTOR_ELT(result, 2, logLik);
  SET_VECTOR_ELT(result, 3, Rf_ScalarInteger(fit.iterations));
  Rf_unprotect(4);
  return result;
}

}  // namespace

extern "C" SEXP uniVarLCCens(SEXP leftInds, SEXP rightInds, SEXP gridX, SEXP gridB,
                             SEXP obsWeights, SEXP actKnots, SEXP flag) {
  if (!wellFormed(leftInds, rightInds, gridX, gridB, obsWeights, actKnots, flag))
    return R_NilValue;

  const R_xlen_t m = XLENGTH(leftInds);
  const R_xlen_t n = XLENGTH(gridX);
  const R_xlen_t k = XLENGTH(actKnots);

  // No C++ exception may cross into R: the fit runs, and its working memory
  // is released, before any R object is allocated.
  unifit::UnivariateFit fit;
  bool fitted = false;
  try {
    std::vector<int> lInd(static_cast<std::size_t>(m));
    std::vector<int> rInd(static_cast<std::size_t>(m));
    std::vector<double> rep(static_cast<std::size_t>(m));
    const int* left = INTEGER(leftInds);
    const int* right = INTEGER(rightInds);
    const double* weights = REAL(obsWeights);
    for (R_xlen_t i = 0; i < m; ++i) {
      lInd[i] = left[i] - 1;
      rInd[i] = right[i] - 1;
      rep[i] = weights[i];
    }
    std::vector<double> x(static_cast<std::size_t>(n));
    std::vector<double> b(static_cast<std::size_t>(n));
    const double* positions = REAL(gridX);
    const double* values = REAL(gridB);
    for (R_xlen_t i = 0; i < n; ++i) {
      x[i] = positions[i];
      b[i] = values[i];
    }
    std::vector<int> actInds = rargs::copyIndicesZeroBased(actKnots, k);

    fit = unifit::fitUnivariate(std::move(x), std::move(b), std::move(lInd), std::move(rInd),
                                std::move(actInds), std::move(rep));
    fitted = true;
  } catch (const std::bad_alloc&) {
    rargs::report(kEntry, "not enough memory for the fit");
  } catch (const std::exception& e) {
    rargs::report(kEntry, e.what());
  }
  if (!fitted) return R_NilValue;
  // The model is gone; the R caller raises the interrupt on this line.
  if (fit.interrupted) {
    rargs::report(kEntry, "interrupted by the user");
    return R_NilValue;
  }
  return packResult(fit);
}
