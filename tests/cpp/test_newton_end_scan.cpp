// The scan likelihood of the support's end moves: a trial that equals the
// state beyond a point gets the log-likelihood of a full evaluation, for
// every kind of move, both ends, both models (the proportional-hazards
// right end from shifted upper masses, right-censored rows included), and where the shortcut does not
// apply (an unknown point, a trial that loses an observation).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "newton/endMoves.h"
#include "newton/endScanLikelihood.h"
#include "newton/loglik.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::EndScanLikelihood;
using tarvemix::newton::logLikelihood;
using tarvemix::newton::movedEnd;

struct Trial {
  std::string name;
  Baseline base;
  double unchangedFrom;
};

// Moves of one end of `base`: continued, cut inside its segment and beyond
// its neighbour, the end knot shifted, a ramp added beyond it.
std::vector<Trial> trialsOf(const Baseline& base, bool right, double step) {
  const std::vector<double>& t = base.knots();
  const std::size_t k = t.size();
  const double end = right ? t.back() : t.front();
  const double neighbour = right ? t[k - 2] : t[1];
  const double out = right ? 1.0 : -1.0;  // the direction away from the support
  std::vector<Trial> trials;
  Baseline b;
  if (movedEnd(base, right, end + out * step, b)) trials.push_back({"continued", b, end});
  if (movedEnd(base, right, end - out * 0.5 * std::fabs(end - neighbour), b))
    trials.push_back({"cut short of the neighbour", b, end - out * 0.5 * std::fabs(end - neighbour)});
  const double far = right ? t[k - 3] - 0.1 : t[2] + 0.1;
  if (movedEnd(base, right, far, b)) trials.push_back({"cut beyond the neighbour", b, far});
  Baseline shifted = base;
  std::vector<double> nt = t;
  (right ? nt.back() : nt.front()) = end + out * step;
  shifted = Baseline(nt, base.phi(), base.leftMode(), base.rightMode(), base.freeLeftScale(),
                     base.freeRightScale());
  if (right ? !base.hasRightMass() : !base.hasLeftMass())
    trials.push_back({"end knot shifted", shifted, neighbour});
  if (movedEnd(base, right, end + out * step, b)) {
    (right ? b.phi().back() : b.phi().front()) -= 3.0;
    trials.push_back({"ramp", b, end});
  }
  for (Trial& trial : trials) trial.base.normalise();
  return trials;
}

TEST(NewtonEndScan, EveryMoveGetsTheFullLikelihood) {
  struct Case {
    std::string name;
    Observations data;
    Baseline base;
    std::vector<double> beta;
  };
  std::vector<Case> cases;
  {
    DataSet s = makeDataSet(Kind::Mixed, 400, 3);
    cases.push_back({"univariate, free tails", s.data,
                     Baseline({-4.5, -0.5, 0.4, 4.5}, {-9.0, -0.7, -0.6, -9.0}, TailMode::Free,
                              TailMode::Free, 0.3, 0.3),
                     {}});
  }
  {
    DataSet s = makeDataSet(Kind::Interval, 300, 5);
    cases.push_back({"univariate, no tails", s.data,
                     Baseline({-3.4, -1.0, 0.5, 3.4}, {-6.0, -1.2, -0.8, -6.5}, TailMode::None,
                              TailMode::None, 0.0, 0.0),
                     {}});
  }
  {
    DataSet s = makeDataSet(Kind::FromZero, 300, 7);
    Observations d = s.data;
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    d.columns = 1;
    for (int i = 0; i < d.size(); ++i) d.covariates.push_back(normal(rng));
    // Some exact times and right-censored ones too: right-censored from 0
    // (no information), from well inside, and from next to the cut points
    // and the end (where their masses are not shifted).
    add(d, 0.7, 0.7, 1.0, {0.3});
    add(d, 1.9, kInf, 2.0, {-0.4});
    for (double l : {0.0, 0.35, 1.2, 5.0, 11.0, 15.9, 15.99})
      add(d, l, kInf, 1.0, {normal(rng)});
    cases.push_back({"proportional hazards from 0", d,
                     Baseline({0.02, 0.6, 1.5, 16.0}, {-0.9, -0.5, -1.0, -8.5}, TailMode::None,
                              TailMode::Free, 0.0, 0.5),
                     {0.4}});
  }
  for (Case& c : cases) {
    c.base.normalise();
    ASSERT_TRUE(std::isfinite(logLikelihood(c.data, c.base, c.beta))) << c.name;
    for (int side = 0; side < 2; ++side) {
      const bool right = side == 1;
      const std::vector<Trial> trials = trialsOf(c.base, right, 0.05);
      ASSERT_GE(trials.size(), 4u) << c.name;
      std::vector<double> points;
      for (const Trial& trial : trials) points.push_back(trial.unchangedFrom);
      const EndScanLikelihood scan(c.data, c.base, c.beta, right, points);
      int compared = 0;
      for (const Trial& trial : trials) {
        const double full = logLikelihood(c.data, trial.base, c.beta);
        const double fast = scan(trial.base, trial.unchangedFrom);
        const std::string label = c.name + (right ? ", right end, " : ", left end, ") + trial.name;
        if (!std::isfinite(full)) {
          EXPECT_EQ(fast, full) << label;
          continue;
        }
        EXPECT_NEAR(fast, full, 1e-10 * (1.0 + std::fabs(full))) << label;
        ++compared;
      }
      EXPECT_GE(compared, 2) << c.name;
      // A set-up that heard of an interrupt stops where it is: every trial
      // then gets a full evaluation, whatever it had prepared.
      const std::function<bool()> yes = [] { return true; };
      tarvemix::newton::InterruptPoll interrupted(yes);
      const EndScanLikelihood cut(c.data, c.base, c.beta, right, points, &interrupted);
      EXPECT_TRUE(interrupted.hit());
      for (const Trial& trial : trials)
        EXPECT_EQ(cut(trial.base, trial.unchangedFrom), logLikelihood(c.data, trial.base, c.beta))
            << c.name << (right ? ", right end, " : ", left end, ") << trial.name;
      // A point the scan was not told about: a full evaluation.
      const Trial& first = trials.front();
      EXPECT_EQ(scan(first.base, first.unchangedFrom + 1e-3),
                logLikelihood(c.data, first.base, c.beta))
          << c.name;
    }
  }
}

TEST(NewtonEndScan, ATrialThatLosesAnObservationIsMinusInfinity) {
  // The right end cut below an exact time, and the left end cut above one.
  Observations d;
  for (int i = 0; i < 50; ++i) add(d, 0.1 * i, 0.1 * i + 0.35);
  add(d, 4.8, 4.8);
  add(d, 0.05, 0.05);
  Baseline base({0.0, 2.0, 5.0}, {-2.0, -1.0, -2.5}, TailMode::None, TailMode::None, 0.0, 0.0);
  base.normalise();
  for (int side = 0; side < 2; ++side) {
    const bool right = side == 1;
    const double c = right ? 4.5 : 0.2;
    Baseline cut;
    ASSERT_TRUE(movedEnd(base, right, c, cut));
    cut.normalise();
    const EndScanLikelihood scan(d, base, {}, right, {c});
    ASSERT_EQ(logLikelihood(d, cut, {}), -kInf);
    EXPECT_EQ(scan(cut, c), -kInf) << (right ? "right" : "left");
  }
}

}  // namespace

namespace {

// The rows' order by an end is remembered between scans and must follow the
// ends when they change (ties in row order).
TEST(NewtonEndScan, RowOrderFollowsTheEnds) {
  Observations d;
  add(d, 0.5, 0.5);
  add(d, 0.2, kInf);
  add(d, 0.5, 0.9);
  add(d, -kInf, 0.3);
  add(d, 0.1, 0.1);
  const auto expectOrder = [&](bool right, std::vector<int> want) {
    EXPECT_EQ(d.orderBy(right), want) << (right ? "right" : "left");
  };
  expectOrder(false, {3, 4, 1, 0, 2});
  expectOrder(true, {4, 3, 0, 2, 1});
  expectOrder(false, {3, 4, 1, 0, 2});  // remembered
  d.left[4] = 0.7;
  d.right[4] = 0.7;
  expectOrder(false, {3, 1, 0, 2, 4});
  expectOrder(true, {3, 0, 4, 2, 1});
  // A tie between rows 0 and 2 that was broken by row order stays broken so
  // after the rows move elsewhere and back.
  d.left[0] = 0.95;
  expectOrder(false, {3, 1, 2, 4, 0});
  d.left[0] = 0.5;
  expectOrder(false, {3, 1, 0, 2, 4});
}

}  // namespace
