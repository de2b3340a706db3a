#include "fakeInterrupt.h"

#include "common/interrupt.h"

namespace {
struct State {
  int asksBeforeInterrupt = -1;  // -1: never interrupt
  int asks = 0;
};
State& state() {
  static State s;  // test-side only; the package has no global state
  return s;
}
}  // namespace

namespace testinterrupt {
void interruptAtAsk(int n) {
  state().asksBeforeInterrupt = n;
  state().asks = 0;
}
void reset() { interruptAtAsk(-1); }
int asks() { return state().asks; }
}  // namespace testinterrupt

bool tarvemix::userInterruptPending() {
  State& s = state();
  ++s.asks;
  return s.asksBeforeInterrupt >= 0 && s.asks > s.asksBeforeInterrupt;
}
