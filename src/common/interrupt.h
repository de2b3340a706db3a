// Polling for a user interrupt (Ctrl-C, SIGINT) from long native loops, and
// the progress those loops show at the same points.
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
//
// Progress rides on the same questions: a loop notes where it stands
// (note(), a few stores), and when the poll asks R it also hands the latest
// note to the fit's ProgressSink, if the R caller asked for progress. Without
// a sink nothing else happens.
#pragma once

#include <chrono>
#include <memory>

namespace tarvemix {

// True when the user has interrupted R since the last check. Consumes the
// pending interrupt: the caller must pass it on. Defined in interrupt.cpp for
// the package; the C++ unit tests link a stand-in.
bool userInterruptPending();

// Where a long fit stands, as its loop last noted it.
struct FitProgress {
  int iteration = 0;  // outer iteration under way or just ended
  double loglik = 0.0;
  int knots = 0;
};

// Shows the progress of one fit.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Shows `progress`; false when the user interrupted meanwhile (the
  // interrupt is then consumed, as by userInterruptPending()).
  virtual bool show(const FitProgress& progress) = 0;
};

// The sink for a fit about to start: the progress function the R caller has
// registered for it, or none (the default, and always so unless progress is
// turned on in R). Defined in interrupt.cpp; the unit tests link a stand-in.
std::unique_ptr<ProgressSink> progressSinkForFit();

// How often a loop asks R by default.
constexpr std::chrono::milliseconds kInterruptPollInterval{100};

class InterruptPoll {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the fit's progress sink from progressSinkForFit().
  explicit InterruptPoll(Clock::duration interval = kInterruptPollInterval);
  InterruptPoll(const InterruptPoll&) = delete;
  InterruptPoll& operator=(const InterruptPoll&) = delete;

  // Whether the user has interrupted: asks R when the interval since the
  // last question has passed (and at the first call), then shows the latest
  // note if it is new. Once true it stays true, without asking again.
  bool interrupted();
  // The answer so far, without asking.
  bool wasInterrupted() const { return interrupted_; }

  // Where the loop stands; shown at the next question to R.
  void note(int iteration, double loglik, int knots) {
    latest_.iteration = iteration;
    latest_.loglik = loglik;
    latest_.knots = knots;
    noted_ = true;
  }

 private:
  Clock::duration interval_;
  Clock::time_point nextAsk_;
  bool interrupted_ = false;
  std::unique_ptr<ProgressSink> sink_;
  FitProgress latest_;
  bool noted_ = false;  // a note not shown yet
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
