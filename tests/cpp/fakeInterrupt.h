// Test-side stand-ins for R's interrupt check and for the progress function
// of R: userInterruptPending() counts how often it is asked and reports an
// interrupt from a chosen question on; progressSinkForFit() gives, when
// asked to, a sink that records what it is shown.
#pragma once

#include <vector>

#include "common/interrupt.h"

namespace testinterrupt {
// The (n + 1)-th question and every later one report an interrupt; n = 0
// interrupts at once. Restarts the count.
void interruptAtAsk(int n);
// Never report an interrupt (the default), give no progress sink; restarts
// the counts and forgets the recorded progress.
void reset();
// Questions since the last interruptAtAsk / reset.
int asks();

// Polls made from now on get a recording sink; with `interruptAtShow` >= 0
// the sink answers its (interruptAtShow + 1)-th showing as if the user had
// interrupted during it.
void recordProgress(int interruptAtShow = -1);
// What the recording sinks were shown, in order.
const std::vector<tarvemix::FitProgress>& shown();
}  // namespace testinterrupt
