// Central differences in knot values and the one-knot Newton update.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/infinities.h"
#include "engineTestModel.h"
#include "fakeConsole.h"

using enginetest::maxAbsDiff;
using enginetest::TestModel;

namespace {

const double kInf = tarvemix::kPosInf;

// Knots 0, 2, 4 on x = 0..4 with the tent 0, 1, 0.
TestModel tentModel(TestModel::LlkFn f) {
  return TestModel({0, 1, 2, 3, 4}, {0, 0.5, 1, 0.5, 0}, {0, 2, 4}, std::move(f));
}

// Knots 0, 2, 4, 6 on x = 0..6 with slopes 1, 0.5, 0.25: the upper limit of
// knot 2 is 0.5 (the extension of the last segment).
TestModel fourKnotModel(TestModel::LlkFn f) {
  return TestModel({0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 2.5, 3, 3.25, 3.5}, {0, 2, 4, 6},
                   std::move(f));
}

}  // namespace

TEST(NumericDervs, ExactOnAQuadraticAndRestoresTheState) {
  TestModel m = tentModel([](const TestModel& s) {
    return 3.0 + 1.5 * s.b[2] - 0.8 * s.b[2] * s.b[2] + 0.3 * s.b[0];
  });
  const std::vector<double> b = m.b;
  const std::array<double, 2> d = m.numericDervs(2);
  EXPECT_NEAR(d[0], 1.5 - 1.6 * 1.0, 1e-9);
  EXPECT_NEAR(d[1], -1.6, 1e-6);
  EXPECT_EQ(m.llkCalls, 3);
  EXPECT_LT(maxAbsDiff(m.b, b), 1e-15);
}

TEST(NumericParitialDerv, ReturnsHTimesTheMixedDerivative) {
  struct Case {
    double mixed;  // coefficient of b0 * b2
    double square;
  };
  for (Case c : {Case{1.0, 0.0}, Case{2.5, 1.0}, Case{-0.4, -3.0}}) {
    TestModel m = tentModel([c](const TestModel& s) {
      return c.mixed * s.b[0] * s.b[2] + c.square * s.b[0] * s.b[0] + s.b[2];
    });
    m.b[0] = 0.7;
    m.move_act_b(0, 0.0);
    const std::vector<double> b = m.b;
    EXPECT_NEAR(m.numericParitialDerv(0, 2), m.h * c.mixed, 1e-11) << c.mixed;
    EXPECT_EQ(m.llkCalls, 4);
    EXPECT_LT(maxAbsDiff(m.b, b), 1e-15);
  }
}

TEST(Update1Var, IndexOutsideTheKnotRangeWarnsAndChangesNothing) {
  struct Case {
    int k;
    const char* text;
  };
  const Case cases[] = {{6, "Warning: invalid (large) index selected in update1Var\n"},
                        {1, "Warning: invalid (small) index selected in update1Var\n"}};
  for (const Case& c : cases) {
    TestModel m({0, 1, 2, 3, 4, 5, 6}, {0, 0, 1, 1.5, 1, 0, 0}, {2, 3, 5});
    const std::vector<double> b = m.b;
    testconsole::clear();
    m.update1Var(c.k);
    EXPECT_EQ(testconsole::output(), c.text);
    EXPECT_EQ(m.b, b);
    EXPECT_EQ(m.actInds, (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(m.llkCalls, 0);
  }
  // The end knots themselves are valid.
  TestModel m({0, 1, 2, 3, 4, 5, 6}, {0, 0, 1, 1.5, 1, 0, 0}, {2, 3, 5});
  testconsole::clear();
  m.update1Var(2);
  m.update1Var(5);
  EXPECT_EQ(testconsole::output(), "");
}

TEST(Update1Var, NewtonStepReachesTheMaximumOfAQuadratic) {
  TestModel m = tentModel([](const TestModel& s) { return -(s.b[2] - 1.7) * (s.b[2] - 1.7); });
  m.update1Var(2);
  EXPECT_NEAR(m.b[2], 1.7, 1e-7);
  EXPECT_NEAR(m.b[1], 0.85, 1e-7);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 2, 4}));
}

TEST(Update1Var, NewtonStepStopsAtTheUpperLimit) {
  TestModel m = fourKnotModel([](const TestModel& s) { return -(s.b[2] - 10) * (s.b[2] - 10); });
  ASSERT_NEAR(m.getLimits(2)[1], 0.5, 1e-15);
  m.update1Var(2);
  EXPECT_NEAR(m.b[2], 2.5, 1e-14);
  // Knot 4 is no longer a kink and is cleaned away.
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 2, 6}));
}

TEST(Update1Var, PointBetweenKnotsThatDoesNotPayIsAddedAndRemovedAgain) {
  // At grid point 1 the gain falls when its value rises; its lower limit is
  // 0 (it lies on the chord), so the clamped step is 0.
  TestModel m = tentModel([](const TestModel& s) { return -s.b[1] * s.b[1]; });
  const std::vector<double> b = m.b;
  m.update1Var(1);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 2, 4}));
  EXPECT_LT(maxAbsDiff(m.b, b), 1e-15);
}

TEST(Update1Var, GradientBranchTakesAUnitStepWithinTheLimits) {
  struct Case {
    const char* what;
    int k;
    double slope;  // of the linear log-likelihood in b[k]
    double move;   // expected change of b[k]
  };
  const Case cases[] = {{"uphill, no limit", 0, 2.0, 1.0},
                        {"downhill, no limit", 0, -2.0, -1.0},
                        {"uphill, limited to 0.5", 2, 3.0, 0.5}};
  for (const Case& c : cases) {
    TestModel m = fourKnotModel([c](const TestModel& s) { return c.slope * s.b[c.k]; });
    const double start = m.b[c.k];
    m.update1Var(c.k);
    EXPECT_NEAR(m.b[c.k], start + c.move, 1e-12) << c.what;
    EXPECT_EQ(m.llkCalls, 5) << c.what;
  }
}

TEST(Update1Var, NewtonTrialsThatAllFailAreTakenBack) {
  // Quadratic with its maximum at 3, but any value more than 3e-4 above the
  // start is impossible: the Newton step and its ten halvings all fail.
  const double start = 1.0;
  TestModel m = tentModel([start](const TestModel& s) {
    if (s.b[2] > start + 3e-4) return -kInf;
    return -(s.b[2] - 3) * (s.b[2] - 3);
  });
  m.update1Var(2);
  EXPECT_NEAR(m.b[2], start, 1e-15);
  EXPECT_EQ(m.llkCalls, 3 + 1 + 1 + 10);
}

TEST(Update1Var, GradientTrialsThatAllFailStayOnlyWhereTheStateIsPossible) {
  // Linear downhill in b[0] for every rise above 1e-8 except at the
  // derivative probe h: all 25 halvings are worse than the start. A merely
  // worse last halving stays; an impossible one (-Inf, or not a number) is
  // taken back to the start.
  struct Case {
    const char* what;
    double worseValue;
    bool stays;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"finite", -1.0, true}, Case{"-Inf", -kInf, false},
                        Case{"NaN", nan, false}}) {
    const double start = 0.0;
    const double worseValue = c.worseValue;
    TestModel m({0, 1, 2, 3}, {start, 0, 0, 0}, {0, 3}, [start, worseValue](const TestModel& s) {
      const double rise = s.b[0] - start;
      if (rise > 1e-8 && std::fabs(rise - 1e-4) > 1e-10) return worseValue;
      return rise;
    });
    m.update1Var(0);
    EXPECT_NEAR(m.b[0], c.stays ? start + std::ldexp(1.0, -25) : start, 1e-15) << c.what;
    EXPECT_EQ(m.llkCalls, 3 + 1 + 1 + 25) << c.what;
  }
}

TEST(Update1Var, StepThatIsNotANumberMovesNothing) {
  // An infinite gradient with a finite negative curvature gives a NaN
  // Newton step (inf / -H is inf, but inf - inf appears in the difference);
  // here the log-likelihood is NaN at the start and at every probe, so both
  // derivatives are NaN: no value may become NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TestModel m = tentModel([nan](const TestModel&) { return nan; });
  const std::vector<double> before = m.b;
  m.update1Var(2);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(m.b[i], before[i]) << i;
}

TEST(Update1Var, NewtonStepFromInfiniteGradientIsClampedNotNaN) {
  // Impossible just below the start and finite above: the probes give
  // g = +Inf and H = -Inf, so -g / H is NaN, which std::max / std::min
  // pass through unclamped.
  const double start = tentModel([](const TestModel&) { return 0.0; }).b[2];
  TestModel m = tentModel([start](const TestModel& s) {
    if (s.b[2] < start - 5e-5) return -kInf;
    return -(s.b[2] - start - 3.0) * (s.b[2] - start - 3.0);
  });
  m.update1Var(2);
  for (double v : m.b) EXPECT_FALSE(std::isnan(v));
  EXPECT_GE(m.b[2], start);
}
