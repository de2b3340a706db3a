// The R side of interrupt.h: R's own interrupt check, and the progress
// function of R/newton-fit.R (stage_progress), each run where R's long jump
// cannot cross our frames.
#include <Rinternals.h>

#include <memory>

#include "common/interrupt.h"

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// The progress function registered in the package's `.fit_progress`
// environment, or R_NilValue when there is none (progress is off).
void findProgressHook(void* out) {
  SEXP& hook = *static_cast<SEXP*>(out);
  SEXP name = Rf_protect(Rf_mkString("tarvemix"));
  SEXP ns = Rf_protect(R_FindNamespace(name));
  SEXP channel = Rf_findVarInFrame(ns, Rf_install(".fit_progress"));
  if (TYPEOF(channel) == PROMSXP) channel = Rf_eval(channel, ns);  // lazy-loaded binding
  if (TYPEOF(channel) == ENVSXP) {
    SEXP f = Rf_findVarInFrame(channel, Rf_install("hook"));
    if (Rf_isFunction(f)) hook = f;
  }
  Rf_unprotect(2);
}

struct HookCall {
  SEXP hook;
  const tarvemix::FitProgress* progress;
};

void callProgressHook(void* data) {
  const HookCall& c = *static_cast<const HookCall*>(data);
  SEXP iteration = Rf_protect(Rf_ScalarInteger(c.progress->iteration));
  SEXP loglik = Rf_protect(Rf_ScalarReal(c.progress->loglik));
  SEXP knots = Rf_protect(Rf_ScalarInteger(c.progress->knots));
  SEXP call = Rf_protect(Rf_lang4(c.hook, iteration, loglik, knots));
  Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(4);
}

// Calls the R function hook(iteration, loglik, knots) inside R_ToplevelExec.
// The function catches its own errors (see stage_progress), so a call that
// ends by a jump was ended by a user interrupt.
class RProgressSink : public tarvemix::ProgressSink {
 public:
  explicit RProgressSink(SEXP hook) : hook_(hook) { R_PreserveObject(hook_); }
  ~RProgressSink() override { R_ReleaseObject(hook_); }
  RProgressSink(const RProgressSink&) = delete;
  RProgressSink& operator=(const RProgressSink&) = delete;

  bool show(const tarvemix::FitProgress& progress) override {
    HookCall call{hook_, &progress};
    return R_ToplevelExec(callProgressHook, &call) != FALSE;
  }

 private:
  SEXP hook_;
};

}  // namespace

namespace tarvemix {

bool userInterruptPending() {
  // R_ToplevelExec returns FALSE when the function ended by a jump, which
  // R_CheckUserInterrupt makes only for a pending interrupt.
  return R_ToplevelExec(checkInterrupt, nullptr) == FALSE;
}

std::unique_ptr<ProgressSink> progressSinkForFit() {
  SEXP hook = R_NilValue;
  if (R_ToplevelExec(findProgressHook, &hook) == FALSE || hook == R_NilValue) return nullptr;
  return std::make_unique<RProgressSink>(hook);
}

}  // namespace tarvemix
