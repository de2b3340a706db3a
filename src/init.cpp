// Registration of the .Call entry points with R. Symbols are only reachable
// through this table (no lookup by name string).
#include <R_ext/Rdynload.h>

#include "interface/entries.h"

namespace {
const R_CallMethodDef callMethods[] = {
    {"p_lc", reinterpret_cast<DL_FUNC>(&p_lc), 3},
    {"d_lc", reinterpret_cast<DL_FUNC>(&d_lc), 3},
    {"uniVarLCCens", reinterpret_cast<DL_FUNC>(&uniVarLCCens), 7},
    {"LC_CoxPH", reinterpret_cast<DL_FUNC>(&LC_CoxPH), 9},
    {nullptr, nullptr, 0}};
}  // namespace

extern "C" void R_init_tarvemix(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
