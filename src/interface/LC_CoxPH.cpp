// LC_CoxPH: .Call entry of the proportional-hazards fit with a log-concave
// baseline. Returns list(knot positions, normalised knot log-densities,
// log-likelihood, coefficients, matrix of second derivatives) or NULL after
// a one-line message.
#include <Rinternals.h>

#include <cstddef>
#include <new>
#include <utility>

#include "fit/fitCoxPH.h"
#include "interface/coxphArgs.h"
#include "interface/entries.h"

namespace tarvemix {
namespace rcall {

namespace {

SEXP protectedDoubles(const std::vector<double>& values) {
  SEXP out = Rf_protect(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size())));
  double* dst = REAL(out);
  for (std::size_t i = 0; i < values.size(); ++i) dst[i] = values[i];
  return out;
}

}  // namespace

extern "C" SEXP LC_CoxPH(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB, SEXP actKnots,
                         SEXP moveKnots, SEXP leftMass, SEXP rightMass, SEXP covarMat) {
  phfit::CoxPHResult fit;
  try {
    phfit::CoxPHData data;
    if (!coxphargs::unpackCoxPHArgs(leftVals, rightVals, gridX, gridB, actKnots, moveKnots,
                                   leftMass, rightMass, covarMat, data))
      return R_NilValue;
    // The whole fit, including the matrix, runs before any R allocation, so
    // no R error can jump over the model's destructor.
    fit = phfit::fitCoxPH(std::move(data));
  } catch (const std::bad_alloc&) {
    Rprintf("LC_CoxPH: out of memory\n");
    return R_NilValue;
  }
  // The model is gone; the R caller raises the interrupt on this line.
  if (fit.stats.interrupted) {
    Rprintf("LC_CoxPH: interrupted by the user\n");
    return R_NilValue;
  }

  SEXP result = Rf_protect(Rf_allocVector(VECSXP, 5));
  SEXP coefs = protectedDoubles(fit.regCoefs);
  SEXP knotX = protectedDoubles(fit.knotX);
  SEXP knotB = protectedDoubles(fit.knotB);
  SEXP logLik = Rf_protect(Rf_allocVector(REALSXP, 1));
  SEXP matrix = Rf_protect(Rf_allocMatrix(REALSXP, fit.dim, fit.dim));
  double* m = REAL(matrix);
  for (std::size_t i = 0; i < fit.secondDer.size(); ++i) m[i] = fit.secondDer[i];
  REAL(logLik)[0] = fit.logLik;

  SET_VECTOR_ELT(result, 0, knotX);
  SET_VECTOR_ELT(result, 1, knotB);
  SET_VECTOR_ELT(result, 2, logLik);
  SET_VECTOR_ELT(result, 3, coefs);
  SET_VECTOR_ELT(result, 4, matrix);
  Rf_unprotect(6);
  return result;
}

}  // namespace rcall
}  // namespace tarvemix
