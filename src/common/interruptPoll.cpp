// The clock side of InterruptPoll; free of the R API, so that the unit tests
// build it with their stand-ins for userInterruptPending() and
// progressSinkForFit().
#include "common/interrupt.h"

namespace tarvemix {

InterruptPoll::InterruptPoll(Clock::duration interval)
    : interval_(interval), nextAsk_(Clock::now()), sink_(progressSinkForFit()) {}

bool InterruptPoll::interrupted() {
  if (interrupted_) return true;
  const Clock::time_point now = Clock::now();
  if (now < nextAsk_) return false;
  nextAsk_ = now + interval_;
  interrupted_ = userInterruptPending();
  if (!interrupted_ && sink_ && noted_) {
    noted_ = false;
    interrupted_ = !sink_->show(latest_);
  }
  return interrupted_;
}

}  // namespace tarvemix
