// lc_newton_fit: the .Call entry of the Newton engine, serving the
// univariate fit (a 0-column covariate matrix) and the proportional-hazards
// fit. Arguments and result are described in newtonArgs.h and packResult;
// a malformed call prints one line and returns NULL. A user interrupt ends
// the fit cleanly with status "interrupted" (the R side raises it).
#include <Rinternals.h>

#include <exception>
#include <new>
#include <string>

#include "common/interrupt.h"
#include "interface/entries.h"
#include "interface/newtonArgs.h"
#include "interface/rargs.h"
#include "newton/newtonFit.h"

namespace tarvemix {
namespace rcall {

namespace {

constexpr const char* kEntry = "lc_newton_fit";

SEXP doubles(const std::vector<double>& v) {
  SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) REAL(out)[i] = v[i];
  return out;
}

SEXP packResult(const tarvemix::newton::FitResult& fit) {
  const char* names[] = {"knots",      "logdens",  "left_slope", "right_slope", "coefficients",
                         "loglik",     "hessian",  "iterations", "converged",   "status",
                         "max_gain",   "grad_norm", "tail_free",   "loglik_null"};
  const int count = static_cast<int>(sizeof(names) / sizeof(names[0]));
  SEXP result = Rf_protect(Rf_allocVector(VECSXP, count));
  SEXP nm = Rf_protect(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(result, R_NamesSymbol, nm);
  SET_VECTOR_ELT(result, 0, doubles(fit.knots));
  SET_VECTOR_ELT(result, 1, doubles(fit.logDensity));
  SET_VECTOR_ELT(result, 2, Rf_ScalarReal(fit.hasLeftTail ? fit.leftSlope : NA_REAL));
  SET_VECTOR_ELT(result, 3, Rf_ScalarReal(fit.hasRightTail ? fit.rightSlope : NA_REAL));
  SET_VECTOR_ELT(result, 4, doubles(fit.coefficients));
  SET_VECTOR_ELT(result, 5, Rf_ScalarReal(fit.loglik));
  const int m = fit.hessianSize;
  SEXP hess = Rf_protect(Rf_allocMatrix(REALSXP, m, m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      REAL(hess)[i + static_cast<R_xlen_t>(j) * m] =
          fit.hessian[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) +
                      static_cast<std::size_t>(j)];
  SET_VECTOR_ELT(result, 6, hess);
  SET_VECTOR_ELT(result, 7, Rf_ScalarInteger(fit.iterations));
  SET_VECTOR_ELT(result, 8, Rf_ScalarLogical(fit.converged ? TRUE : FALSE));
  SET_VECTOR_ELT(result, 9, Rf_mkString(fit.status.c_str()));
  SET_VECTOR_ELT(result, 10, Rf_ScalarReal(fit.maxGain));
  SET_VECTOR_ELT(result, 11, Rf_ScalarReal(fit.gradNorm));
  SEXP tailFree = Rf_protect(Rf_allocVector(LGLSXP, 2));
  LOGICAL(tailFree)[0] = fit.leftTailFree ? TRUE : FALSE;
  LOGICAL(tailFree)[1] = fit.rightTailFree ? TRUE : FALSE;
  SET_VECTOR_ELT(result, 12, tailFree);
  SET_VECTOR_ELT(result, 13, Rf_ScalarReal(fit.coefficients.empty() ? fit.loglik : fit.loglikNull));
  Rf_unprotect(4);
  return result;
}

}  // namespace

extern "C" SEXP lc_newton_fit(SEXP left, SEXP right, SEXP weights, SEXP x, SEXP support,
                              SEXP candidates, SEXP control) {
  tarvemix::newton::FitResult fit;
  bool fitted = false;
  // No C++ exception may cross into R, and no R error may jump over the
  // engine's objects: the fit runs and its working memory is released before
  // any R object is allocated.
  try {
    newtonargs::Call call;
    if (!newtonargs::read(left, right, weights, x, support, candidates, control, call))
      return R_NilValue;
    // The engine rate-limits its questions itself; the package's poll asks R
    // each time and shows the engine's progress with it.
    tarvemix::InterruptPoll poll(tarvemix::InterruptPoll::Clock::duration::zero());
    call.control.interrupted = [&poll] { return poll.interrupted(); };
    call.control.progress = [&poll](int iteration, double loglik, int knots) {
      poll.note(iteration, loglik, knots);
    };
    std::string error;
    fitted = tarvemix::newton::fitNewton(call.data, call.lower, call.upper, call.candidates,
                                         call.control, fit, error);
    if (!fitted) rargs::report(kEntry, error.c_str());
  } catch (const std::bad_alloc&) {
    rargs::report(kEntry, "not enough memory for the fit");
    fitted = false;
  } catch (const std::exception& e) {
    rargs::report(kEntry, e.what());
    fitted = false;
  }
  if (!fitted) return R_NilValue;
  return packResult(fit);
}

}  // namespace rcall
}  // namespace tarvemix
