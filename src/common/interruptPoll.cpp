// The clock side of InterruptPoll; free of the R API, so that the unit tests
// build it with their stand-in for userInterruptPending().
#include "common/interrupt.h"

namespace tarvemix {

InterruptPoll::InterruptPoll(Clock::duration interval)
    : interval_(interval), nextAsk_(Clock::now()) {}

bool InterruptPoll::interrupted() {
  if (interrupted_) return true;
  const Clock::time_point now = Clock::now();
  if (now < nextAsk_) return false;
  nextAsk_ = now + interval_;
  interrupted_ = userInterruptPending();
  return interrupted_;
}

}  // namespace tarvemix
