// uniVarLCCens: the .Call entry of the univariate log-concave fit to
// weighted exact and interval-censored observations.
//
// Arguments: leftInds, rightInds (1-based grid indices per observation),
// gridX, gridB (grid positions, starting log-density values), obsWeights,
// actKnots (1-based starting knots) and a logical that has no effect.
// Result: an unnamed list of the final knot positions, their normalised
// log-density values, the log-likelihood and the number of outer iterations.
// A start that gives some observation probability 0 is replaced by a tent
// over the finite grid points (unifit::repairStart). Malformed arguments, and
// a fit that reaches no finite log-likelihood, print one line and give NULL.
#include <Rinternals.h>

#include <cmath>
#include <exception>
#include <new>
#include <vector>

#include "fit/fitUnivariate.h"
#include "interface/entries.h"
#include "interface/rargs.h"
#include "interface/uniVarLCCensArgs.h"

namespace tarvemix {
namespace rcall {

namespace {

constexpr const char* kEntry = "uniVarLCCens";

bool finiteResult(const unifit::UnivariateFit& fit) {
  if (!std::isfinite(fit.logLik)) return false;
  for (double v : fit.knotB)
    if (!std::isfinite(v)) return false;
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
  if (!univariateargs::wellFormed(leftInds, rightInds, gridX, gridB, obsWeights, actKnots, flag))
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
  if (!fit.startPossible) {
    rargs::report(kEntry,
                  "no start on this grid gives every observation positive probability "
                  "(a grid with two infinite ends needs three finite positions)");
    return R_NilValue;
  }
  if (!finiteResult(fit)) {
    rargs::report(kEntry,
                  "the fit ended without a finite log-likelihood, so there is no estimate to "
                  "report; check that neighbouring grid positions are clearly apart and that "
                  "the start's tails decay");
    return R_NilValue;
  }
  return packResult(fit);
}

}  // namespace rcall
}  // namespace tarvemix
