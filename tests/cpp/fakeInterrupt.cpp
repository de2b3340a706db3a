/*
 * Answers the two hooks from common/interrupt.h out of one function-local State. The testinterrupt
 * functions set its limits and flags, and userInterruptPending() counts against them. Each
 * RecordingSink appends to the list in that State, so the records outlive the sink.
 */
#include "fakeInterrupt.h"

#include <memory>

#include "common/interrupt.h"

namespace {
struct State {
  int asksBeforeInterrupt = -1;  // -1: never interrupt
  int asks = 0;
  bool record = false;
  int showsBeforeInterrupt = -1;
  std::vector<tarvemix::FitProgress> shown;
};
State& state() {
  static State s;  // test-side only; the package has no global state
  return s;
}

class RecordingSink : public tarvemix::ProgressSink {
 public:
  bool show(const tarvemix::FitProgress& progress) override {
    State& s = state();
    s.shown.push_back(progress);
    // The entry is stored before the test, so a limit of 0 records the first showing and returns
    // false for it.
    return !(s.showsBeforeInterrupt >= 0 &&
             static_cast<int>(s.shown.size()) > s.showsBeforeInterrupt);
  }
};
}  // namespace

namespace testinterrupt {
void interruptAtAsk(int n) {
  state().asksBeforeInterrupt = n;
  state().asks = 0;
}
void reset() {
  interruptAtAsk(-1);
  state().record = false;
  state().showsBeforeInterrupt = -1;
  state().shown.clear();
}
int asks() { return state().asks; }
void recordProgress(int interruptAtShow) {
  state().record = true;
  state().showsBeforeInterrupt = interruptAtShow;
  state().shown.clear();
}
const std::vector<tarvemix::FitProgress>& shown() { return state().shown; }
}  // namespace testinterrupt

bool tarvemix::userInterruptPending() {
  State& s = state();
  ++s.asks;
  // With asksBeforeInterrupt 2, asks 1 and 2 return false, ask 3 and later true.
  return s.asksBeforeInterrupt >= 0 && s.asks > s.asksBeforeInterrupt;
}

std::unique_ptr<tarvemix::ProgressSink> tarvemix::progressSinkForFit() {
  if (!state().record) return nullptr;
  return std::make_unique<RecordingSink>();
}
