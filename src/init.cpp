// Registration of the .Call entry points with R. Symbols are only reachable
// through this table (no lookup by name string).
#include <R_ext/Rdynload.h>

#include "interface/entries.h"

namespace {
// R stores every routine as DL_FUNC; going through void (*)() is the cast
// that compilers accept between unrelated function types without warning.
template <typename Fn>
DL_FUNC entry(Fn* fn) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(fn));
}

const R_CallMethodDef callMethods[] = {
    {"p_lc", entry(&p_lc), 3},
    {"d_lc", entry(&d_lc), 3},
    {"uniVarLCCens", entry(&uniVarLCCens), 7},
    {"LC_CoxPH", entry(&LC_CoxPH), 9},
    {"lc_newton_fit", entry(&lc_newton_fit), 7},
    {"lc_iteration_limit", entry(&lc_iteration_limit), 0},
    {nullptr, nullptr, 0}};
}  // namespace

extern "C" void R_init_tarvemix(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
