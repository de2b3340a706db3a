// Benchmark-only shim (not part of the package): runs the same unpacking and
// fit as LC_CoxPH and returns what the entry does not report, the outer
// iteration count and the numbers of likelihood evaluations. Built on the
// fly by bench_coxph_native.R with R CMD SHLIB.
#include <Rinternals.h>

#include <utility>

#include "fit/fitCoxPH.h"
#include "interface/coxphArgs.h"

extern "C" SEXP coxph_fit_stats(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB,
                                SEXP actKnots, SEXP moveKnots, SEXP leftMass, SEXP rightMass,
                                SEXP covarMat) {
  tarvemix::phfit::CoxPHData data;
  if (!tarvemix::coxphargs::unpackCoxPHArgs(leftVals, rightVals, gridX, gridB, actKnots, moveKnots, leftMass,
                                 rightMass, covarMat, data))
    return R_NilValue;
  const tarvemix::phfit::CoxPHResult fit = tarvemix::phfit::fitCoxPH(std::move(data));
  SEXP out = Rf_protect(Rf_allocVector(REALSXP, 6));
  double* v = REAL(out);
  v[0] = fit.stats.iterations;
  v[1] = static_cast<double>(fit.llkCount);
  v[2] = static_cast<double>(fit.nullkCount);
  v[3] = static_cast<double>(fit.fastBasellkCount);
  v[4] = fit.stats.knotMoveCalls;
  v[5] = fit.logLik;
  Rf_unprotect(1);
  return out;
}
