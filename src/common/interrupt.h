// Polling for a user interrupt (Ctrl-C, SIGINT) from long native loops.
//
// R delivers an interrupt by a long jump to its top level. A jump over C++
// frames would skip their destructors, so the loops never let R jump:
// userInterruptPending() asks R inside R_ToplevelExec, where the jump ends,
// and reports the answer as a value. A loop that sees `true` ends normally,
// its entry releases the C++ state and tells R, which then raises the
// interrupt itself (see R/lcfit-native.R: native_call).
//
// InterruptPoll rate-limits the question by a clock, so that a loop may call
// interrupted() as often as it likes: R is asked at the first call and then
// at most once per interval.
#pragma once

#include <chrono>

namespace tarvemix {

// True when the user has interrupted R since the last check. Consumes the
// pending interrupt: the caller must pass it on. Defined in interrupt.cpp for
// the package; the C++ unit tests link a stand-in.
bool userInterruptPending();

// How often a loop asks R by default.
constexpr std::chrono::milliseconds kInterruptPollInterval{100};

class InterruptPoll {
 public:
  using Clock = std::chrono::steady_clock;

  explicit InterruptPoll(Clock::duration interval = kInterruptPollInterval);

  // Whether the user has interrupted: asks R when the interval since the
  // last question has passed (and at the first call). Once true it stays
  // true, without asking again.
  bool interrupted();
  // The answer so far, without asking.
  bool wasInterrupted() const { return interrupted_; }

 private:
  Clock::duration interval_;
  Clock::time_point nextAsk_;
  bool interrupted_ = false;
};

// Lends a poll to a model for the duration of a loop: the model's long steps
// ask it through their `interruptPoll` pointer, which is cleared again when
// the loan ends.
template <class Model>
class LentPoll {
 public:
  LentPoll(Model& model, InterruptPoll& poll) : model_(model) { model_.interruptPoll = &poll; }
  ~LentPoll() { model_.interruptPoll = nullptr; }
  LentPoll(const LentPoll&) = delete;
  LentPoll& operator=(const LentPoll&) = delete;

 private:
  Model& model_;
};

}  // namespace tarvemix
