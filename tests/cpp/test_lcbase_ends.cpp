// Ends check, search of the derivative vector for new knots, and the final
// normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/infinities.h"
#include "engineTestModel.h"

using enginetest::lineAt;
using enginetest::TestModel;

namespace {
const double kInf = tarvemix::kPosInf;
}  // namespace

TEST(MakePropDist, FlatFiniteGridHasUnitMass) {
  TestModel m({0, 0.5, 1}, {0, 0, 0}, {0, 2});
  m.makePropDist();
  EXPECT_DOUBLE_EQ(m.cumMass[0], 0.0);
  EXPECT_DOUBLE_EQ(m.cumMass[1], 0.5);
  EXPECT_DOUBLE_EQ(m.cumMass[2], 1.0);
  for (double v : m.b) EXPECT_DOUBLE_EQ(v, 0.0);
}

TEST(MakePropDist, ExponentialTailsOnBothSides) {
  TestModel m({-kInf, -1, 0, 1, kInf}, {-kInf, -1, 0, -1, -kInf}, {1, 2, 3});
  m.makePropDist();
  const double e1 = std::exp(-1.0);
  const double expected[5] = {0, e1, 1, 2 - e1, 2};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(m.cumMass[i], expected[i], 1e-15) << i;
  EXPECT_EQ(m.b[0], -kInf);
  EXPECT_EQ(m.b[4], -kInf);
  EXPECT_NEAR(m.b[1], -1 - std::log(2.0), 1e-15);
  EXPECT_NEAR(m.b[2], -std::log(2.0), 1e-15);
  EXPECT_NEAR(m.b[3], -1 - std::log(2.0), 1e-15);
}

TEST(MakePropDist, NearFlatLastSegmentHasItsExactMass) {
  // Rise 4e-6 on the last segment, expanded around its right value: the
  // mass is (exp(4e-6) - 1) / 4e-6 to rounding.
  TestModel m({0, 1, 2}, {0, 0, 4e-6}, {0, 2});
  m.makePropDist();
  EXPECT_NEAR(m.cumMass[2], 1.0 + std::expm1(4e-6) / 4e-6, 1e-15);
}

TEST(MakePropDist, TooShortGridWithATailIsLeftAlone) {
  TestModel m({0, kInf}, {0, -1}, {0});
  m.makePropDist();
  EXPECT_EQ(m.b, (std::vector<double>{0, -1}));
  EXPECT_EQ(m.cumMass, (std::vector<double>{0, 0}));
}

TEST(FindMaxIntError, OnePerGapAboveTheThreshold) {
  TestModel m({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {0, 3, 4});
  m.dervVec = {7, 2e-6, 0.5, 9, 9};
  EXPECT_EQ(m.findMaxIntError(), (std::vector<int>{2, -1}));

  // Lowest index wins a tie; negatives and not-a-number are never chosen.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TestModel t({0, 1, 2, 3, 4, 5}, std::vector<double>(6, 0.0), {0, 5});
  t.dervVec = {9, 0.3, nan, 0.3, -5, 9};
  EXPECT_EQ(t.findMaxIntError(), (std::vector<int>{1}));
  t.dervVec = {9, -1, nan, 1e-5, -5, 9};
  EXPECT_EQ(t.findMaxIntError(), (std::vector<int>{-1}));

  TestModel single({0, 1}, {0, 0}, {1});
  EXPECT_TRUE(single.findMaxIntError().empty());
}

TEST(FindMaxError, LargestErrorOverTheKnotRangeWithoutTheLastKnot) {
  TestModel m({0, 1, 2, 3, 4, 5}, std::vector<double>(6, 0.0), {0, 5});
  m.dervVec = {0.1, 0.3, -0.2, 0.3, 0, 9};
  EXPECT_EQ(m.findMaxError(), 1);
  // At a knot the error is the absolute derivative.
  m.dervVec[2] = -0.7;
  m.actInds = {0, 2, 5};
  EXPECT_EQ(m.findMaxError(), 2);
  m.dervVec = {-1, -1, 0, -1, 0, 9};
  m.actInds = {0, 5};
  EXPECT_EQ(m.findMaxError(), 0);
  m.actInds = {3, 3};
  EXPECT_EQ(m.findMaxError(), 0);
}

TEST(CheckEnds, EndsAboveTheDropLevelStayAndEachGetsOneUpdate) {
  // Constant log-likelihood: every one-knot update takes five evaluations
  // and raises its knot by 1 (gradient branch, no limit with two knots).
  TestModel m({0, 1, 2, 3}, {0, 0, 0, 0}, {0, 3});
  m.checkEnds();
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 3}));
  EXPECT_EQ(m.llkCalls, 2 + 5 + 5);
  EXPECT_NEAR(m.b[0], 1.0, 1e-15);
  EXPECT_NEAR(m.b[3], 1.0, 1e-15);
}

TEST(CheckEnds, LowEndsMoveInwardAtMostFiveGridPoints) {
  // Dropping costs nothing (constant log-likelihood). Knots 0, 8, 11; the
  // left part runs on a line from b[0] to b[8].
  struct Case {
    double b0, b8;
    int firstKnot;  // expected after one call
  };
  const Case cases[] = {
      {-40.0, -16.0, 5},  // every point up to 8 is below -15: five moves
      {-19.0, -11.0, 4},  // b[4] = -15 is not below the level
  };
  for (const Case& c : cases) {
    std::vector<double> x(12), b(12);
    for (int i = 0; i < 12; ++i) x[i] = i;
    for (int i = 0; i <= 8; ++i) b[i] = lineAt(0, c.b0, 8, c.b8, i);
    for (int i = 9; i < 12; ++i) b[i] = lineAt(8, c.b8, 11, 0.0, i);
    TestModel m(x, b, {0, 8, 11});
    m.checkEnds();
    EXPECT_EQ(m.actInds.front(), c.firstKnot) << c.b0;
    EXPECT_EQ(m.actInds.back(), 11);
    for (int i = 0; i < c.firstKnot; ++i) EXPECT_EQ(m.b[i], -kInf) << i;
  }
}

TEST(CheckEnds, CostlyDropIsUndone) {
  // Dropping the first knot to -inf costs log-likelihood: its value is kept.
  const double start = -20.0;
  auto f = [start](const TestModel& s) {
    if (s.b[0] == -kInf) return -kInf;
    return -(s.b[0] - start) * (s.b[0] - start);
  };
  TestModel m({0, 1, 2, 3}, {start, -10, 0, -5}, {0, 2, 3}, f);
  m.checkEnds();
  EXPECT_EQ(m.actInds.front(), 0);
  EXPECT_NEAR(m.b[0], start, 1e-9);
}

TEST(CheckEnds, KeepsTwoKnotsWhenTheEndsAreNeighbours) {
  // Dropping costs nothing, but moving the end inward would leave one knot.
  TestModel left({0, 1, 2, 3, 4}, {0, 0, 0, -20, 0}, {3, 4});
  left.checkEnds();
  EXPECT_EQ(left.actInds.size(), 2u);
  EXPECT_NE(left.b[3], -kInf);

  TestModel right({0, 1, 2, 3, 4}, {0, -20, 0, 0, 0}, {0, 1});
  right.checkEnds();
  EXPECT_EQ(right.actInds.size(), 2u);
  EXPECT_NE(right.b[1], -kInf);
}
