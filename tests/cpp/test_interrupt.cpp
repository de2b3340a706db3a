// User interrupts of the fitting loops: the poll asks R at most once per
// interval, and a loop that hears of an interrupt stops early with a model
// state that is still a valid one, so that its owner can release it. The
// loops' progress, shown at the same questions, changes no result.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/infinities.h"
#include "common/interrupt.h"
#include "fakeConsole.h"
#include "fakeInterrupt.h"
#include "fit/fitCoxPH.h"
#include "fit/fitUnivariate.h"
#include "model/LogConCen.h"
#include "newton/newtonFit.h"
#include "test_newton_fixtures.h"

using tarvemix::model::LogConCen;
using tarvemix::model::LogConCenPH;

namespace {

using tarvemix::InterruptPoll;
using tarvemix::kPosInf;

// The fake's schedule, question count and recorded progress are shared by the whole test program,
// so the fixture clears them on both sides of a test. Clearing only afterwards would let a test
// start with whatever code outside this fixture had left behind.
class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override { testinterrupt::reset(); }
  void TearDown() override { testinterrupt::reset(); }
};

// Exact and interval-censored times of a gamma-like variable on the grid
// 0, 0.1, ..., 6 with an open right end; a tent start with three knots.
tarvemix::phfit::CoxPHData censoredData(int n, int k, unsigned seed) {
  // A fixed seed makes the data repeatable within a build, so iteration counts from separate runs
  // on the same arguments can be compared.
  std::mt19937 rng(seed);
  std::gamma_distribution<double> gamma(3.0, 0.6);
  std::bernoulli_distribution group(0.5);
  tarvemix::phfit::CoxPHData d;
  for (int i = 0; i <= 60; ++i) d.x.push_back(0.1 * i);
  d.x.push_back(kPosInf);
  const int last = 60;
  d.k = k;
  d.covars.resize(n, k);
  for (int i = 0; i < n; ++i) {
    const bool g = group(rng);
    // Times in the group are shortened by 0.6, which gives the single covariate a real effect for
    // the PH fit to find.
    double t = gamma(rng) * (g ? 0.6 : 1.0);
    int cell = std::min(static_cast<int>(std::floor(t / 0.1)), last);
    // The left index is at least 1, so a time of 0.04 (cell 0) becomes l = r = 1. An exact time of
    // 0.25 gives l = r = 2, and the same time interval-censored gives l = 2, r = 3. A time of 6 or
    // more gives l = 60, r = 61, the open end.
    int l = std::max(cell, 1), r = l;
    if (i % 3 == 0) r = cell + 1;          // interval-censored
    if (cell >= last) r = last + 1;        // right-censored
    d.lInd.push_back(l);
    d.rInd.push_back(std::min(r, last + 1));
    // With k = 0 the covariate rows have no column to write to. Only column 0 is filled, which is
    // enough for the callers here, who pass 0 or 1.
    if (k) d.covars[i][0] = g ? 1.0 : 0.0;
  }
  d.b.assign(d.x.size(), 0.0);
  // The tent peaks with value 0 at grid index 18 (x = 1.8) and is linear on either side. Its only
  // kink is therefore at the middle knot, and the start agrees with the knots 0, 18 and 60 set
  // below.
  for (int i = 0; i <= last; ++i) d.b[i] = -std::fabs(d.x[i] - 1.8);
  // The density vanishes at infinity, so the last knot is the last finite point, 60, and not the
  // open end at 61.
  d.b[last + 1] = -kPosInf;
  d.actInds = {0, 18, last};
  return d;
}

LogConCen univariateModel(const tarvemix::phfit::CoxPHData& d) {
  return LogConCen(d.x, d.b, d.lInd, d.rInd, d.actInds,
                   std::vector<double>(d.lInd.size(), 1.0));
}

TEST_F(Interrupts, PollAsksAtTheFirstCallThenOncePerInterval) {
  struct Case {
    InterruptPoll::Clock::duration interval;
    int calls;
    int expectedAsks;
  };
  const Case cases[] = {
      {std::chrono::hours(1), 50, 1},  // only the first call asks
      {InterruptPoll::Clock::duration::zero(), 50, 50},
  };
  for (const Case& c : cases) {
    // The question count runs on until it is reset, so without this the second case would also
    // count the first one's question.
    testinterrupt::reset();
    InterruptPoll poll(c.interval);
    for (int i = 0; i < c.calls; ++i) EXPECT_FALSE(poll.interrupted());
    EXPECT_EQ(testinterrupt::asks(), c.expectedAsks);
    EXPECT_FALSE(poll.wasInterrupted());
  }
}

TEST_F(Interrupts, PollRemembersAnInterruptWithoutAskingAgain) {
  // The argument is the number of questions answered quietly first: two pass and the third reports
  // the interrupt. The ten calls afterwards must be answered from the poll's memory, which keeps
  // the total at 3 although the zero interval would allow a question each time.
  testinterrupt::interruptAtAsk(2);
  InterruptPoll poll(InterruptPoll::Clock::duration::zero());
  EXPECT_FALSE(poll.interrupted());
  EXPECT_FALSE(poll.interrupted());
  EXPECT_TRUE(poll.interrupted());
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(poll.interrupted());
  EXPECT_TRUE(poll.wasInterrupted());
  EXPECT_EQ(testinterrupt::asks(), 3);
}

TEST_F(Interrupts, UnivariateLoopStopsEarlyAtAValidState) {
  const tarvemix::phfit::CoxPHData d = censoredData(150, 0, 3);
  LogConCen full = univariateModel(d);
  // This uninterrupted run sets the iteration count that the interrupted runs must stay below.
  const int fullIterations = tarvemix::unifit::runOuterLoop(full);
  ASSERT_GT(fullIterations, 3);  // otherwise the test shows nothing

  for (int asks : {0, 2, 5}) {
    // Scheduling must also restart the question count: nothing resets the fake between passes, yet
    // each one expects exactly asks + 1 questions, for example 6 when asks is 5.
    testinterrupt::interruptAtAsk(asks);
    LogConCen m = univariateModel(d);
    InterruptPoll poll(InterruptPoll::Clock::duration::zero());
    const int iterations = tarvemix::unifit::runOuterLoop(m, poll);
    EXPECT_TRUE(poll.wasInterrupted()) << asks;
    EXPECT_LT(iterations, fullIterations) << asks;
    EXPECT_EQ(testinterrupt::asks(), asks + 1) << "no question after the interrupt";
    EXPECT_TRUE(std::isfinite(m.llk())) << asks;
  }

  // The whole fit: interrupted at the first question, it reports so after
  // one iteration and leaves the result empty.
  testinterrupt::interruptAtAsk(0);
  const tarvemix::unifit::UnivariateFit fit = tarvemix::unifit::fitUnivariate(
      d.x, d.b, d.lInd, d.rInd, d.actInds, std::vector<double>(d.lInd.size(), 1.0));
  EXPECT_TRUE(fit.interrupted);
  EXPECT_EQ(fit.iterations, 1);
  EXPECT_TRUE(fit.knotX.empty());

  testinterrupt::reset();
  const tarvemix::unifit::UnivariateFit quiet = tarvemix::unifit::fitUnivariate(
      d.x, d.b, d.lInd, d.rInd, d.actInds, std::vector<double>(d.lInd.size(), 1.0));
  EXPECT_FALSE(quiet.interrupted);
  // The whole fit must take as many iterations as the bare loop above, so neither its own poll nor
  // its extra work may alter the path.
  EXPECT_EQ(quiet.iterations, fullIterations);
}

TEST_F(Interrupts, CoxPHLoopStopsEarlyAtAValidState) {
  const tarvemix::phfit::CoxPHData d = censoredData(150, 1, 4);
  // Emptied before the full fit, so the check for empty output further down covers that fit and
  // all the interrupted loops.
  testconsole::clear();
  const tarvemix::phfit::CoxPHResult full = tarvemix::phfit::fitCoxPH(d);
  ASSERT_FALSE(full.stats.interrupted);
  ASSERT_GT(full.stats.iterations, 2);

  for (int asks : {0, 3, 10}) {
    testinterrupt::interruptAtAsk(asks);
    // Each pass builds its model from a fresh copy, so every run starts from the same data
    // whatever the model does with its arguments.
    tarvemix::phfit::CoxPHData copy = d;
    LogConCenPH m(0, copy.x, copy.b, copy.lInd, copy.rInd, copy.actInds, false, 0.0, 0.0,
                  copy.covars, copy.k);
    InterruptPoll poll(InterruptPoll::Clock::duration::zero());
    const tarvemix::phfit::CoxPHFitStats stats = tarvemix::phfit::runCoxPHLoop(m, true, poll);
    EXPECT_TRUE(stats.interrupted) << asks;
    EXPECT_LT(stats.iterations, full.stats.iterations) << asks;
    EXPECT_EQ(testinterrupt::asks(), asks + 1) << asks;
    EXPECT_TRUE(std::isfinite(m.llk())) << asks;
    // The matrix of second derivatives is not computed once interrupted.
    EXPECT_TRUE(tarvemix::phfit::secondDerivativeMatrix(m, poll).empty());
  }
  EXPECT_EQ(testconsole::output(), "");

  testinterrupt::interruptAtAsk(0);
  const tarvemix::phfit::CoxPHResult stopped = tarvemix::phfit::fitCoxPH(d);
  EXPECT_TRUE(stopped.stats.interrupted);
  EXPECT_EQ(stopped.stats.iterations, 0);

  // Without an interrupt the poll changes nothing.
  testinterrupt::reset();
  const tarvemix::phfit::CoxPHResult again = tarvemix::phfit::fitCoxPH(d);
  EXPECT_FALSE(again.stats.interrupted);
  // Compared exactly, not within a tolerance: polling may not touch the arithmetic at all.
  EXPECT_EQ(again.logLik, full.logLik);
  EXPECT_EQ(again.regCoefs, full.regCoefs);
}

}  // namespace

namespace {

TEST_F(Interrupts, VemStepLentAnInterruptedPollChangesNothing) {
  tarvemix::phfit::CoxPHData d = censoredData(150, 1, 5);
  LogConCenPH m(0, d.x, d.b, d.lInd, d.rInd, d.actInds, false, 0.0, 0.0, d.covars, d.k);
  m.updateNu();
  // Taken after updateNu, so that any difference found later comes from VEMstep alone.
  const std::vector<double> before = m.b;
  testinterrupt::interruptAtAsk(0);
  // The default interval is enough here because a poll's first call always asks.
  InterruptPoll poll;
  {
    // The loan lasts as long as this object. The inner braces end it before the checks, which
    // expect the model's pointer to be null again.
    const tarvemix::LentPoll<LogConCenPH> lent(m, poll);
    m.VEMstep();
  }
  EXPECT_EQ(m.interruptPoll, nullptr);
  EXPECT_EQ(m.actInds, d.actInds);
  EXPECT_EQ(m.b, before);
  // Without the loan the same step changes the baseline.
  m.VEMstep();
  // This control shows that the start leaves the step something to do; otherwise the equalities
  // above would hold even if the poll were ignored.
  EXPECT_TRUE(m.actInds != d.actInds || m.b != before);
}

}  // namespace

namespace {

// Shown progress: iterations never go back, every figure is a possible one,
// and more than one note got through.
void expectProgressFigures(const std::vector<tarvemix::FitProgress>& shown, int lastIteration,
                           const char* what) {
  // A failed ASSERT returns from this helper, so back() below is not reached with an empty vector.
  ASSERT_GT(shown.size(), 1u) << what;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(std::isfinite(shown[i].loglik)) << what << " " << i;
    EXPECT_GE(shown[i].knots, 2) << what << " " << i;
    EXPECT_GE(shown[i].iteration, 1) << what << " " << i;
    if (i) {
      // Equal numbers are allowed, since several notes may come from one iteration.
      EXPECT_GE(shown[i].iteration, shown[i - 1].iteration) << what << " " << i;
    }
  }
  EXPECT_LE(shown.back().iteration, lastIteration) << what;
  // The last note may lag by one iteration: with lastIteration 12, it must carry 11 or 12.
  EXPECT_GE(shown.back().iteration, lastIteration - 1) << what;
}

TEST_F(Interrupts, LoopsShowProgressAtThePollAndFitTheSame) {
  const InterruptPoll::Clock::duration always = InterruptPoll::Clock::duration::zero();
  {
    const tarvemix::phfit::CoxPHData d = censoredData(150, 0, 3);
    LogConCen quiet = univariateModel(d);
    InterruptPoll quietPoll(always);
    const int quietIterations = tarvemix::unifit::runOuterLoop(quiet, quietPoll);

    // Switched on only after the quiet run, so the recorded notes belong to the second model
    // alone.
    testinterrupt::recordProgress();
    LogConCen shown = univariateModel(d);
    InterruptPoll poll(always);
    const int iterations = tarvemix::unifit::runOuterLoop(shown, poll);
    EXPECT_EQ(iterations, quietIterations);
    EXPECT_EQ(shown.b, quiet.b);
    expectProgressFigures(testinterrupt::shown(), iterations, "univariate");
    EXPECT_NEAR(testinterrupt::shown().back().loglik, shown.llk(), 1e-6);
  }
  {
    // Drops the univariate notes and stops recording, so the quiet PH run really is quiet.
    testinterrupt::reset();
    tarvemix::phfit::CoxPHData d = censoredData(150, 1, 4);
    LogConCenPH quiet(0, d.x, d.b, d.lInd, d.rInd, d.actInds, false, 0.0, 0.0, d.covars, d.k);
    InterruptPoll quietPoll(always);
    const tarvemix::phfit::CoxPHFitStats quietStats =
        tarvemix::phfit::runCoxPHLoop(quiet, true, quietPoll);

    testinterrupt::recordProgress();
    LogConCenPH shown(0, d.x, d.b, d.lInd, d.rInd, d.actInds, false, 0.0, 0.0, d.covars, d.k);
    InterruptPoll poll(always);
    const tarvemix::phfit::CoxPHFitStats stats = tarvemix::phfit::runCoxPHLoop(shown, true, poll);
    EXPECT_EQ(stats.iterations, quietStats.iterations);
    EXPECT_EQ(shown.llk(), quiet.llk());
    EXPECT_EQ(shown.regCoefs[0], quiet.regCoefs[0]);
    // Notes come from the inner passes, so the iteration under way is
    // shown: one past the count of finished ones at most.
    expectProgressFigures(testinterrupt::shown(), stats.iterations + 1, "PH");
  }
}

TEST_F(Interrupts, AnInterruptDuringTheShowingEndsTheLoop) {
  const tarvemix::phfit::CoxPHData d = censoredData(150, 0, 3);
  // As with interruptAtAsk, two showings pass and the third brings the interrupt. That third note
  // is still recorded, hence the size of 3 below.
  testinterrupt::recordProgress(2);
  LogConCen m = univariateModel(d);
  InterruptPoll poll(InterruptPoll::Clock::duration::zero());
  const int iterations = tarvemix::unifit::runOuterLoop(m, poll);
  EXPECT_TRUE(poll.wasInterrupted());
  EXPECT_EQ(testinterrupt::shown().size(), 3u);
  EXPECT_LE(iterations, 3);
  EXPECT_TRUE(std::isfinite(m.llk()));
}

TEST_F(Interrupts, NewtonFitTellsItsProgressEveryIterationAndFitsTheSame) {
  const newtontest::DataSet s = newtontest::makeDataSet(newtontest::Kind::Mixed, 150, 5);
  std::string error;
  tarvemix::newton::FitResult quiet;
  ASSERT_TRUE(tarvemix::newton::fitNewton(s.data, s.lower, s.upper, {},
                                          tarvemix::newton::Control(), quiet, error));
  tarvemix::newton::Control control;
  std::vector<tarvemix::FitProgress> told;
  // This fit reports through a callback in its control instead of the poll. The lambda holds a
  // reference to told, which must outlive the fit.
  control.progress = [&told](int iteration, double loglik, int knots) {
    told.push_back({iteration, loglik, knots});
  };
  tarvemix::newton::FitResult f;
  ASSERT_TRUE(tarvemix::newton::fitNewton(s.data, s.lower, s.upper, {}, control, f, error));
  EXPECT_EQ(f.loglik, quiet.loglik);
  EXPECT_EQ(f.knots, quiet.knots);
  expectProgressFigures(told, f.iterations, "Newton");
  for (std::size_t i = 1; i < told.size(); ++i) {
    // Stricter than the shared helper: here an iteration may be told only once, so a repeated
    // number fails.
    EXPECT_GT(told[i].iteration, told[i - 1].iteration) << i;
  }
}

}  // namespace
