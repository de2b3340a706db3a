// Primitive moves of the active-set engine on small grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engineTestModel.h"

using enginetest::lineAt;
using enginetest::maxAbsDiff;
using enginetest::TestModel;

namespace {

// Irregular grid of nine points; knots at 1, 4, 7 with a concave tent, the
// points outside the knots carry values off the lines.
TestModel threeKnotModel() {
  std::vector<double> x = {0.0, 0.5, 1.3, 2.0, 2.4, 3.1, 4.0, 4.6, 5.0};
  std::vector<double> b(9);
  b[0] = -2.0;
  b[1] = 0.0;
  b[4] = 1.0;
  b[7] = -0.5;
  b[8] = -3.0;
  for (int i = 2; i < 4; ++i) b[i] = lineAt(x[1], b[1], x[4], b[4], x[i]);
  for (int i = 5; i < 7; ++i) b[i] = lineAt(x[4], b[4], x[7], b[7], x[i]);
  return TestModel(x, b, {1, 4, 7});
}

// Checks that, after moving grid point k, every point strictly between the
// neighbouring knots L and R lies on the lines L-k and k-R, and that every
// other point other than k kept its value exactly.
void expectBentAt(const TestModel& m, const std::vector<double>& before, int k, int L, int R) {
  for (int i = 0; i < static_cast<int>(before.size()); ++i) {
    if (i == k) continue;
    if (L >= 0 && i > L && i < k) {
      EXPECT_NEAR(m.b[i], lineAt(m.x[L], m.b[L], m.x[k], m.b[k], m.x[i]), 1e-14) << "i=" << i;
    } else if (R >= 0 && i > k && i < R) {
      EXPECT_NEAR(m.b[i], lineAt(m.x[k], m.b[k], m.x[R], m.b[R], m.x[i]), 1e-14) << "i=" << i;
    } else {
      EXPECT_EQ(m.b[i], before[i]) << "i=" << i;
    }
  }
}

}  // namespace

struct MoveBCase {
  const char* what;
  int k;
  int L;  // knot whose segment to k is re-drawn, or -1
  int R;
};

class MoveActB : public ::testing::TestWithParam<MoveBCase> {};

TEST_P(MoveActB, RedrawsOnlyTheSegmentsNextToTheMovedPoint) {
  const MoveBCase c = GetParam();
  TestModel m = threeKnotModel();
  const std::vector<double> before = m.b;
  const std::vector<int> knots = m.actInds;

  m.move_act_b(c.k, 0.3);
  EXPECT_DOUBLE_EQ(m.b[c.k], before[c.k] + 0.3);
  expectBentAt(m, before, c.k, c.L, c.R);
  EXPECT_EQ(m.actInds, knots) << "the moved point is not made a knot";

  m.move_act_b(c.k, -0.3);
  EXPECT_LT(maxAbsDiff(m.b, before), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveActB,
    ::testing::Values(MoveBCase{"interior knot", 4, 1, 7}, MoveBCase{"first knot", 1, -1, 4},
                      MoveBCase{"last knot", 7, 4, -1}, MoveBCase{"between knots", 2, 1, 4},
                      MoveBCase{"between knots, right gap", 6, 4, 7},
                      MoveBCase{"right of last knot", 8, -1, -1},
                      MoveBCase{"left of first knot", 0, -1, -1}),
    [](const ::testing::TestParamInfo<MoveBCase>& info) { return std::to_string(info.index); });

TEST(MoveActB, WithTwoKnotsRewritesTheWholeSegmentFromTheUnmovedKnot) {
  std::vector<double> x = {0.0, 0.5, 1.3, 2.0, 2.4, 3.1, 4.0, 4.6, 5.0};
  std::vector<double> b = {-2.0, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, -0.5, -3.0};  // not on a line
  TestModel m(x, b, {1, 7});
  m.move_act_b(1, 0.4);
  EXPECT_EQ(m.b[7], -0.5) << "the unmoved knot keeps its value";
  EXPECT_NEAR(m.b[1], 0.4, 1e-15);
  for (int i = 2; i < 7; ++i)
    EXPECT_NEAR(m.b[i], lineAt(x[1], 0.4, x[7], -0.5, x[i]), 1e-14) << "i=" << i;
  EXPECT_EQ(m.b[0], -2.0);
  EXPECT_EQ(m.b[8], -3.0);

  m.move_act_b(7, -1.0);
  EXPECT_NEAR(m.b[1], 0.4, 1e-15);
  for (int i = 2; i <= 7; ++i)
    EXPECT_NEAR(m.b[i], lineAt(x[1], 0.4, x[7], -1.5, x[i]), 1e-14) << "i=" << i;
}

TEST(MoveActB, ZeroMoveRestoresTheStraightLines) {
  TestModel m = threeKnotModel();
  const std::vector<double> straight = m.b;
  m.b[2] += 0.25;  // knock a point off its line
  m.b[5] -= 0.25;
  m.move_act_b(4, 0.0);
  EXPECT_LT(maxAbsDiff(m.b, straight), 1e-14);
}

// A grid where the odd index 3 is an interior knot: knots 0, 3, 6, 8.
TestModel freeKnotModel(std::vector<int> knots = {0, 3, 6, 8}) {
  std::vector<double> x = {0.0, 1.0, 1.5, 2.5, 3.0, 4.2, 5.0, 6.0, 7.0};
  // Knot values at 0, 2, 3, 6, 8; the rest is redrawn on the lines.
  std::vector<double> b = {-1.0, 0.0, 0.5, 1.0, 0.0, 0.0, 0.2, 0.0, -2.0};
  for (std::size_t c = 0; c + 1 < knots.size(); ++c)
    for (int i = knots[c] + 1; i < knots[c + 1]; ++i)
      b[i] = lineAt(x[knots[c]], b[knots[c]], x[knots[c + 1]], b[knots[c + 1]], x[i]);
  return TestModel(x, b, knots);
}

TEST(MoveActX, MovesInsideTheIntervalAndRedrawsTheLines) {
  TestModel m = freeKnotModel();
  const double b3 = m.b[3];
  m.move_act_x(3, 0.3);
  EXPECT_DOUBLE_EQ(m.x[3], 2.8);
  EXPECT_DOUBLE_EQ(m.dx[2], m.x[3] - m.x[2]);
  EXPECT_DOUBLE_EQ(m.dx[3], m.x[4] - m.x[3]);
  EXPECT_NEAR(m.dx[2] + m.dx[3], m.x[4] - m.x[2], 1e-15);
  EXPECT_EQ(m.b[3], b3);
  for (int i = 1; i < 3; ++i) EXPECT_NEAR(m.b[i], lineAt(m.x[0], m.b[0], m.x[3], b3, m.x[i]), 1e-14);
  for (int i = 4; i < 6; ++i) EXPECT_NEAR(m.b[i], lineAt(m.x[3], b3, m.x[6], m.b[6], m.x[i]), 1e-14);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 3, 6, 8}));
}

TEST(MoveActX, ExactContactHandsTheKnotToTheRightNeighbour) {
  TestModel m = freeKnotModel();
  const double b3 = m.b[3];
  m.move_act_x(3, m.x[4] - m.x[3]);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 4, 6, 8})) << "same number of knots";
  EXPECT_EQ(m.b[4], b3) << "the knot keeps its value at its new grid point";
  EXPECT_DOUBLE_EQ(m.x[3], (m.x[2] + m.x[4]) * 0.5);
  EXPECT_DOUBLE_EQ(m.dx[2], m.x[3] - m.x[2]);
  EXPECT_DOUBLE_EQ(m.dx[3], m.x[4] - m.x[3]);
  for (int i = 1; i < 4; ++i)
    EXPECT_NEAR(m.b[i], lineAt(m.x[0], m.b[0], m.x[4], b3, m.x[i]), 1e-14) << "i=" << i;
  EXPECT_NEAR(m.b[5], lineAt(m.x[4], b3, m.x[6], m.b[6], m.x[5]), 1e-14);
}

TEST(MoveActX, ContactWithANeighbourThatIsAKnotMergesTheTwo) {
  TestModel m = freeKnotModel({2, 3, 6, 8});
  const double b3 = m.b[3];
  m.move_act_x(3, m.x[2] - m.x[3]);
  EXPECT_EQ(m.actInds, (std::vector<int>{2, 6, 8}));
  EXPECT_EQ(m.b[2], b3);
  EXPECT_DOUBLE_EQ(m.x[3], (m.x[2] + m.x[4]) * 0.5);
  for (int i = 3; i < 6; ++i)
    EXPECT_NEAR(m.b[i], lineAt(m.x[2], b3, m.x[6], m.b[6], m.x[i]), 1e-14) << "i=" << i;
}

TEST(MoveActX, DeltaBeyondTheGapOrNotANumberChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double delta : {0.5000001, -1.0000001, 7.0, nan}) {
    TestModel m = freeKnotModel();
    m.b[4] += 0.125;  // off the line: a re-interpolation would show
    const std::vector<double> x = m.x, dx = m.dx, b = m.b;
    m.move_act_x(3, delta);
    EXPECT_EQ(m.x, x) << delta;
    EXPECT_EQ(m.dx, dx) << delta;
    EXPECT_EQ(m.b, b) << delta;
    EXPECT_EQ(m.actInds, (std::vector<int>{0, 3, 6, 8}));
  }
}

TEST(MoveX, MovesOnlyOddInteriorKnots) {
  // Knots 1, 3, 6, 7: first and last odd, 5 an inactive odd point, 6 even.
  std::vector<double> x = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
  std::vector<double> b = {0.0, 0.0, 0.5, 1.0, 0.9, 0.8, 0.7, 0.0, 0.0};
  for (int k : {1, 5, 6, 7}) {
    TestModel m(x, b, {1, 3, 6, 7});
    m.moveX(k, 0.25);
    EXPECT_EQ(m.x, x) << "k=" << k;
    EXPECT_EQ(m.b, b) << "k=" << k;
  }
  TestModel m(x, b, {1, 3, 6, 7});
  m.moveX(3, 0.25);
  EXPECT_DOUBLE_EQ(m.x[3], 3.25);
}

TEST(LkXb, ReturnsTheShiftedLikelihoodAndRestoresTheState) {
  // A log-likelihood that depends on every value and on the free position.
  auto f = [](const TestModel& s) {
    double v = 0.0;
    for (std::size_t i = 0; i < s.b.size(); ++i) v += s.b[i] * (1.0 + s.x[i]);
    return v + s.x[3] * s.x[3];
  };
  for (int k : {3, 6}) {
    TestModel m = freeKnotModel();
    m.llkFn = f;
    TestModel shifted = freeKnotModel();
    shifted.llkFn = f;
    shifted.move_act_b(k, 0.2);
    if (k == 3) shifted.move_act_x(3, -0.1);  // the even knot keeps its position
    const double expected = shifted.llk();

    const std::vector<double> x = m.x, dx = m.dx, b = m.b;
    EXPECT_NEAR(m.lk_xb(k, -0.1, 0.2), expected, 1e-12) << "k=" << k;
    EXPECT_LT(maxAbsDiff(m.x, x), 1e-15);
    EXPECT_LT(maxAbsDiff(m.dx, dx), 1e-15);
    EXPECT_LT(maxAbsDiff(m.b, b), 1e-14);
    EXPECT_EQ(m.actInds, (std::vector<int>{0, 3, 6, 8}));
  }
}

TEST(KnotList, AddAndRemoveKeepTheListSortedAndIgnoreNoOps) {
  TestModel m = threeKnotModel();  // knots 1, 4, 7
  m.addActive(4);
  EXPECT_EQ(m.actInds, (std::vector<int>{1, 4, 7}));
  m.addActive(2);
  m.addActive(6);
  m.addActive(5);
  EXPECT_EQ(m.actInds, (std::vector<int>{1, 2, 4, 5, 6, 7}));
  m.removeActive(3);
  EXPECT_EQ(m.actInds, (std::vector<int>{1, 2, 4, 5, 6, 7}));
  m.removeActive(5);
  m.removeActive(1);
  EXPECT_EQ(m.actInds, (std::vector<int>{2, 4, 6, 7}));

  TestModel empty({0.0, 1.0}, {0.0, 0.0}, {});
  empty.addActive(1);
  EXPECT_TRUE(empty.actInds.empty());
}

TEST(Flatten, PutsTheInnerPointsOnTheChord) {
  TestModel m = threeKnotModel();
  const std::vector<double> before = m.b;
  m.flatten(1, 7);
  for (int i = 2; i < 7; ++i) EXPECT_NEAR(m.b[i], lineAt(m.x[1], 0.0, m.x[7], -0.5, m.x[i]), 1e-14);
  for (int i : {0, 1, 7, 8}) EXPECT_EQ(m.b[i], before[i]);
  m.flatten(3, 4);  // no inner point
  m.flatten(5, 2);
  for (int i = 2; i < 7; ++i) EXPECT_NEAR(m.b[i], lineAt(m.x[1], 0.0, m.x[7], -0.5, m.x[i]), 1e-14);
}

TEST(MoveActX, ARoundedStepOntoTheNeighbourIsContact) {
  // A free knot one ulp left of its right neighbour: a step below the
  // gap rounds onto the neighbour's position. That is contact: the knot
  // passes to the neighbour and the free point returns to the middle.
  const std::vector<double> x = {0.0, 0.3, 0.4, std::nextafter(0.6, 0.0),
                                 0.6, 1.0, 1.2};
  const std::vector<double> b = {0.0, 0.4, 0.6, 1.0, 0.9, 0.3, 0.0};
  TestModel m(x, b, {0, 3, 6}, nullptr);
  const double gap = m.x[4] - m.x[3];
  m.move_act_x(3, 0.75 * gap);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 4, 6}));
  EXPECT_EQ(m.x[3], (m.x[2] + m.x[4]) * 0.5);
  for (std::size_t i = 0; i + 1 < m.x.size(); ++i) EXPECT_LT(m.x[i], m.x[i + 1]) << i;
}
