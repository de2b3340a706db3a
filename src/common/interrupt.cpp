// userInterruptPending() for the package: R's own interrupt check, run where
// its long jump cannot cross our frames.
#include <Rinternals.h>

#include "common/interrupt.h"

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

namespace tarvemix {

bool userInterruptPending() {
  // R_ToplevelExec returns FALSE when the function ended by a jump, which
  // R_CheckUserInterrupt makes only for a pending interrupt.
  return R_ToplevelExec(checkInterrupt, nullptr) == FALSE;
}

}  // namespace tarvemix
