// Moves of free knot positions: the joint value-position derivatives, the
// Newton step with its limits and halving, and the collapse rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/infinities.h"
#include "engineTestModel.h"

using enginetest::lineAt;
using enginetest::maxAbsDiff;
using enginetest::TestModel;

namespace {

const double kInf = tarvemix::kPosInf;

// Knots 0, 3, 6 (3 is the free point, between 0.3 and 0.6) with the tent
// 0, 1, 0.
TestModel freeKnotModel(TestModel::LlkFn f, double x3 = 0.4) {
  std::vector<double> x = {0.0, 0.2, 0.3, x3, 0.6, 0.8, 1.0};
  std::vector<double> b(7);
  for (int i = 0; i <= 3; ++i) b[i] = lineAt(x[0], 0.0, x[3], 1.0, x[i]);
  for (int i = 4; i <= 6; ++i) b[i] = lineAt(x[3], 1.0, x[6], 0.0, x[i]);
  return TestModel(x, b, {0, 3, 6}, std::move(f));
}

// -(b3 - vb)^2 - wx (x3 - vx)^2.
TestModel::LlkFn peakAt(double vb, double vx, double wx) {
  return [=](const TestModel& s) {
    return -(s.b[3] - vb) * (s.b[3] - vb) - wx * (s.x[3] - vx) * (s.x[3] - vx);
  };
}

}  // namespace

TEST(DervMoveX, ExactOnAQuadraticAndZeroPositionPartsForAFixedKnot) {
  // Mixed term 3 (b3 - 1)(x3 - 0.4) on top of the peak.
  TestModel m = freeKnotModel([](const TestModel& s) {
    return peakAt(1.2, 0.45, 10)(s) + 3 * (s.b[3] - 1) * (s.x[3] - 0.4);
  });
  const std::vector<double> x = m.x, b = m.b;
  const std::array<double, 5> d = m.dervMoveX(3);
  EXPECT_NEAR(d[0], 0.4, 1e-8);
  EXPECT_NEAR(d[1], -2.0, 1e-5);
  EXPECT_NEAR(d[2], 1.0, 1e-8);
  EXPECT_NEAR(d[3], -20.0, 1e-5);
  EXPECT_NEAR(d[4], 3.0, 1e-7);
  EXPECT_EQ(m.llkCalls, 9);
  EXPECT_LT(maxAbsDiff(m.x, x), 1e-15);
  EXPECT_LT(maxAbsDiff(m.b, b), 1e-15);

  // An even knot never moves: no position derivatives.
  std::vector<double> gx = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  std::vector<double> gb = {0.0, 0.5, 1.0, 1.2, 1.4, 1.3, 1.2, 0.6, 0.0};
  TestModel e(gx, gb, {0, 2, 6, 8}, [](const TestModel& s) {
    return -(s.b[6] - 1) * (s.b[6] - 1) + 5 * s.x[6];
  });
  const std::array<double, 5> f = e.dervMoveX(6);
  EXPECT_NEAR(f[0], -0.4, 1e-8);
  EXPECT_NEAR(f[1], -2.0, 1e-5);
  EXPECT_EQ(f[2], 0.0);
  EXPECT_EQ(f[3], 0.0);
  EXPECT_NEAR(f[4], 0.0, 1e-8);
}

TEST(UpdateX, NewtonStepReachesTheJointMaximum) {
  TestModel m = freeKnotModel(peakAt(1.2, 0.45, 10));
  m.updateX(1);
  EXPECT_NEAR(m.x[3], 0.45, 1e-7);
  EXPECT_NEAR(m.b[3], 1.2, 1e-7);
  EXPECT_NEAR(m.dx[2], m.x[3] - m.x[2], 1e-15);
  EXPECT_NEAR(m.dx[3], m.x[4] - m.x[3], 1e-15);
  EXPECT_NEAR(m.b[4], lineAt(m.x[3], m.b[3], m.x[6], 0.0, m.x[4]), 1e-14);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 3, 6}));
}

TEST(UpdateX, PositionMovesAtMostFourFifthsIntoTheGap) {
  // Newton step (0.2, 4.6): scaled by m = (0.2 / 4.6) * 4 / 5.
  TestModel m = freeKnotModel(peakAt(1.2, 5.0, 10));
  m.updateX(1);
  const double scale = (0.2 / 4.6) * 4 / 5;
  EXPECT_NEAR(m.x[3], 0.4 + 0.16, 1e-8);
  EXPECT_NEAR(m.b[3], 1.0 + 0.2 * scale, 1e-6);
}

TEST(UpdateX, MoveThatNeverPaysIsUndone) {
  // Any position change other than the derivative probes is impossible.
  TestModel m = freeKnotModel([](const TestModel& s) {
    const double d = std::fabs(s.x[3] - 0.4);
    if (d > 1e-9 && std::fabs(d - 1e-4) > 1e-10) return -kInf;
    return peakAt(1.2, 0.45, 10)(s);
  });
  const std::vector<double> x = m.x, dx = m.dx, b = m.b;
  m.updateX(1);
  EXPECT_LT(maxAbsDiff(m.x, x), 1e-15);
  EXPECT_LT(maxAbsDiff(m.dx, dx), 1e-15);
  EXPECT_LT(maxAbsDiff(m.b, b), 1e-14);
  EXPECT_EQ(m.llkCalls, 9 + 1 + 1 + 10);
}

TEST(UpdateX, HalvesUntilTheLocalConcavityTestHolds) {
  // The peak wants b3 far below its neighbours' chord (0): the full step
  // (-6, 0.05) and its first two halvings put b3 below 0, which breaks
  // concavity at grid point 2; the third halving (b3 = 0.25) is accepted.
  TestModel m = freeKnotModel(peakAt(-5.0, 0.45, 10));
  m.updateX(1);
  EXPECT_NEAR(m.b[3], 1.0 - 6.0 / 8, 1e-6);
  EXPECT_NEAR(m.x[3], 0.4 + 0.05 / 8, 1e-8);
  EXPECT_TRUE(m.local3OK(3));
  EXPECT_EQ(m.llkCalls, 9 + 1 + 1 + 3);
}

TEST(Local3OK, FalseWhenTheLimitsLeftOfOrAtTheKnotContradict) {
  TestModel m = freeKnotModel(nullptr);
  EXPECT_TRUE(m.local3OK(3));
  m.move_act_b(3, -1.5);  // below the chord of knots 0 and 6
  EXPECT_FALSE(m.local3OK(3));
}

TEST(UpdateX, FlatKnotCloseToItsLeftNeighbourPassesToIt) {
  // The log-likelihood depends on neither value nor position: no Newton
  // step, and the hand-over costs nothing, so it stays. The segments next to
  // the knot's new place are straight lines again.
  TestModel m = freeKnotModel([](const TestModel&) { return 0.0; }, 0.3 + 5e-5);
  const double knotValue = m.b[3];
  m.updateX(1);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 2, 6}));
  EXPECT_DOUBLE_EQ(m.x[3], (0.3 + 0.6) * 0.5);
  EXPECT_NEAR(m.b[2], knotValue, 1e-3);
  for (int i : {1, 3, 4, 5}) {
    const int lo = i < 2 ? 0 : 2, hi = i < 2 ? 2 : 6;
    EXPECT_NEAR(m.b[i], lineAt(m.x[lo], m.b[lo], m.x[hi], m.b[hi], m.x[i]), 1e-14) << i;
  }
  EXPECT_DOUBLE_EQ(m.dx[2], m.x[3] - m.x[2]);
  EXPECT_DOUBLE_EQ(m.dx[3], m.x[4] - m.x[3]);
}

TEST(UpdateX, HandOverThatLowersTheLikelihoodIsTakenBack) {
  // The log-likelihood wants the value at the free point 3 (its knot)
  // exactly where it is: handing the knot to grid point 2 moves b[3] onto
  // the new line and lowers it, so the hand-over is undone completely.
  TestModel start = freeKnotModel(nullptr, 0.3 + 5e-5);
  const double b3 = start.b[3];
  TestModel m = freeKnotModel([b3](const TestModel& s) { return -1e6 * std::fabs(s.b[3] - b3); },
                              0.3 + 5e-5);
  const std::vector<double> x = m.x, b = m.b, dx = m.dx;
  const std::vector<int> knots = m.actInds;
  m.updateX(1);
  EXPECT_EQ(m.actInds, knots);
  EXPECT_EQ(m.x, x);
  EXPECT_EQ(m.dx, dx);
  EXPECT_LT(maxAbsDiff(m.b, b), 1e-12);
}

TEST(UpdateXs, NothingToDoWithTwoKnots) {
  TestModel m = freeKnotModel(peakAt(1.2, 0.45, 10));
  m.actInds = {0, 6};
  m.flatten(0, 6);
  const std::vector<double> x = m.x, b = m.b;
  m.updateXs();
  EXPECT_EQ(m.x, x);
  EXPECT_EQ(m.b, b);
  EXPECT_EQ(m.llkCalls, 0);
}

TEST(UpdateXs, KnotsWithinTheCollapseDistanceAreHandedOnUnlessThatCosts) {
  // Free knots at 3 (3e-9 left of grid point 4) and 5 (5e-5 left of 6).
  // Where nothing depends on where they are, both pass to their fixed
  // neighbours and no free knot stays within 1e-8 of a neighbour. Where the
  // log-likelihood holds knot 3 at its place (a value and position it
  // rewards), handing it on would lower the likelihood and is taken back.
  std::vector<double> x = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  std::vector<double> b(9);
  const std::vector<int> K = {0, 3, 5, 8};
  const double v[4] = {0.0, 1.0, 1.1, 0.0};
  for (std::size_t c = 0; c + 1 < K.size(); ++c)
    for (int i = K[c]; i <= K[c + 1]; ++i) b[i] = lineAt(x[K[c]], v[c], x[K[c + 1]], v[c + 1], x[i]);
  x[3] = 0.4 - 3e-9;
  x[5] = 0.6 - 5e-5;
  const double x3 = x[3];
  struct Case {
    const char* what;
    TestModel::LlkFn llk;
    std::vector<int> knots;
  };
  const std::vector<Case> cases = {
      {"free", [](const TestModel&) { return 0.0; }, {0, 4, 6, 8}},
      {"held", [x3](const TestModel& s) {
         return -(s.b[3] - 1) * (s.b[3] - 1) - 10 * (s.x[3] - x3) * (s.x[3] - x3);
       }, {0, 3, 6, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestModel m(x, b, K, c.llk);
    const double before = m.llk();
    m.updateXs();
    EXPECT_EQ(m.actInds, c.knots);
    EXPECT_GE(m.llk(), before - 1e-10);
    for (int i = 0; i + 1 < 9; ++i) EXPECT_NEAR(m.dx[i], m.x[i + 1] - m.x[i], 1e-15);
    for (std::size_t pos = 1; pos + 1 < m.actInds.size(); ++pos) {
      const int k = m.actInds[pos];
      if (k % 2 == 0 || k == 3) continue;
      EXPECT_GE(m.x[k] - m.x[k - 1], 1e-8) << k;
      EXPECT_GE(m.x[k + 1] - m.x[k], 1e-8) << k;
    }
  }
}

TEST(UpdateXs, KeepsTheGridAndKnotInvariantsOnRandomProblems) {
  // The log-likelihood pulls values and free positions towards random
  // targets; whatever the steps do, even positions never move, the grid
  // stays strictly increasing with matching spacings, and the knot list
  // stays sorted, inside the grid, with its two ends.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int movedFree = 0;
  for (int rep = 0; rep < 20; ++rep) {
    const int n = 13;
    std::vector<double> x(n), b(n), tx(n), tb(n);
    for (int i = 0; i < n; ++i) x[i] = i * 0.1;
    for (int i = 0; i < n; ++i) {
      b[i] = -2.0 * (x[i] - 0.6) * (x[i] - 0.6);
      tb[i] = b[i] + 0.2 * (unit(rng) - 0.5);
      tx[i] = x[i] + 0.12 * (unit(rng) - 0.5);
    }
    std::vector<int> K = {0, 1, 3, 5, 7, 9, 11, 12};
    TestModel m(x, b, K, [tx, tb](const TestModel& s) {
      double v = 0.0;
      for (std::size_t i = 0; i < tb.size(); ++i) {
        v -= (s.b[i] - tb[i]) * (s.b[i] - tb[i]);
        if (i % 2 == 1) v -= 50 * (s.x[i] - tx[i]) * (s.x[i] - tx[i]);
      }
      return v;
    });
    for (int it = 0; it < 6; ++it) {
      m.updateXs();
      m.ICMstep();
      for (int i = 0; i < n; i += 2) ASSERT_EQ(m.x[i], x[i]) << "rep " << rep;
      for (int i = 0; i + 1 < n; ++i) {
        ASSERT_LT(m.x[i], m.x[i + 1]) << "rep " << rep << " i " << i;
        ASSERT_NEAR(m.dx[i], m.x[i + 1] - m.x[i], 1e-15);
      }
      ASSERT_GE(m.actInds.size(), 2u);
      ASSERT_EQ(m.actInds.front(), 0);
      ASSERT_EQ(m.actInds.back(), n - 1);
      for (std::size_t p = 0; p + 1 < m.actInds.size(); ++p)
        ASSERT_LT(m.actInds[p], m.actInds[p + 1]);
    }
    for (int i = 1; i < n; i += 2) movedFree += std::fabs(m.x[i] - x[i]) > 1e-3;
  }
  EXPECT_GT(movedFree, 20) << "the free positions should have moved";
}
