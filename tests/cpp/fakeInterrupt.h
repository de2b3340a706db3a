// Test-side stand-in for R's interrupt check: userInterruptPending() counts
// how often it is asked and reports an interrupt from a chosen question on.
#pragma once

namespace testinterrupt {
// The (n + 1)-th question and every later one report an interrupt; n = 0
// interrupts at once. Restarts the count.
void interruptAtAsk(int n);
// Never report an interrupt (the default); restarts the count.
void reset();
// Questions since the last interruptAtAsk / reset.
int asks();
}  // namespace testinterrupt
