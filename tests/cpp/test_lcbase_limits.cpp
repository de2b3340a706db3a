// Limits of a one-knot change, the QP constraint matrix, the clean-up of
// non-kinks and recentring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/infinities.h"
#include "engineTestModel.h"
#include "qp/QuadProg.h"

using enginetest::lineAt;
using enginetest::TestModel;

namespace {

const double kInf = tarvemix::kPosInf;

// Knots 1, 3, 5, 7 with slopes 2/3, 1/3, -1/4 on an irregular grid; grid
// points 0 and 8 lie off the lines (b = -1 and 1).
TestModel fourKnotModel() {
  std::vector<double> x = {0, 1, 2, 4, 5, 7, 8, 9, 10};
  std::vector<double> b(9);
  b[0] = -1;
  b[1] = 0;
  b[3] = 2;
  b[5] = 3;
  b[7] = 2.5;
  b[8] = 1;
  b[2] = lineAt(1, 0, 4, 2, 2);
  b[4] = lineAt(4, 2, 7, 3, 5);
  b[6] = lineAt(7, 3, 9, 2.5, 8);
  return TestModel(x, b, {1, 3, 5, 7});
}

// Margins s_c - s_{c+1} at the interior knots.
std::vector<double> margins(const std::vector<double>& x, const std::vector<double>& b,
                            const std::vector<int>& A) {
  std::vector<double> out;
  for (std::size_t c = 0; c + 2 < A.size(); ++c) {
    const double s0 = (b[A[c + 1]] - b[A[c]]) / (x[A[c + 1]] - x[A[c]]);
    const double s1 = (b[A[c + 2]] - b[A[c + 1]]) / (x[A[c + 2]] - x[A[c + 1]]);
    out.push_back(s0 - s1);
  }
  return out;
}

}  // namespace

struct LimitCase {
  int index;
  double lower;
  double upper;
};

TEST(GetLimits, HandComputedCases) {
  const LimitCase cases[] = {
      {3, -0.5, 1.75},         // interior knot next to the first
      {5, -0.7, 1.0},          // interior knot next to the last
      {1, -kInf, 1.0},         // first knot: extension of the second segment
      {7, -kInf, 7.0 / 6.0},   // last knot: extension of the second-last segment
      {0, -kInf, 1.0 / 3.0},   // left of all knots: extension of the first segment
      {8, -kInf, 1.25},        // right of all knots: extension of the last segment
      {4, 0.0, 1.0 / 3.0},     // between knots: lower 0, the gap's own segment not used
  };
  TestModel m = fourKnotModel();
  for (const LimitCase& c : cases) {
    const std::array<double, 2> lim = m.getLimits(c.index);
    if (std::isinf(c.lower))
      EXPECT_EQ(lim[0], c.lower) << "index " << c.index;
    else
      EXPECT_NEAR(lim[0], c.lower, 1e-14) << "index " << c.index;
    EXPECT_NEAR(lim[1], c.upper, 1e-14) << "index " << c.index;
  }
}

TEST(GetLimits, UnboundedWithAtMostTwoKnots) {
  std::vector<double> x = {0, 1, 2, 3};
  std::vector<double> b = {0, 1, 0.5, 0};
  for (std::vector<int> knots : {std::vector<int>{1}, std::vector<int>{0, 3}}) {
    TestModel m(x, b, knots);
    for (int i = 0; i < 4; ++i) {
      const std::array<double, 2> lim = m.getLimits(i);
      EXPECT_EQ(lim[0], -kInf);
      EXPECT_EQ(lim[1], kInf);
    }
  }
}

TEST(GetLimits, BoundsAreWhereAKinkDisappears) {
  // On random concave knot sets: raising a knot by its upper limit makes a
  // neighbouring margin 0 and leaves all margins non-negative; lowering it
  // by its lower limit puts it on its neighbours' chord.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  for (int rep = 0; rep < 20; ++rep) {
    const int n = 7;
    std::vector<double> x(n), b(n);
    x[0] = 0;
    for (int i = 1; i < n; ++i) x[i] = x[i - 1] + unit(rng);
    double slope = 2.0;
    b[0] = 0;
    for (int i = 1; i < n; ++i) {
      b[i] = b[i - 1] + slope * (x[i] - x[i - 1]);
      slope -= unit(rng);
    }
    std::vector<int> A = {0, 1, 2, 3, 4, 5, 6};
    for (int k = 1; k < n - 1; ++k) {
      TestModel m(x, b, A);
      const std::array<double, 2> lim = m.getLimits(k);
      ASSERT_LE(lim[0], 0.0);
      ASSERT_GE(lim[1], 0.0);
      std::vector<double> raised = b, lowered = b;
      raised[k] += lim[1];
      lowered[k] += lim[0];
      const std::vector<double> up = margins(x, raised, A);
      double smallestNext = kInf;
      for (int c : {k - 2, k}) {
        if (c >= 0 && c < static_cast<int>(up.size())) smallestNext = std::min(smallestNext, up[c]);
      }
      for (double v : up) EXPECT_GT(v, -1e-12);
      EXPECT_NEAR(smallestNext, 0.0, 1e-12) << "k=" << k;
      EXPECT_NEAR(margins(x, lowered, A)[k - 1], 0.0, 1e-12) << "k=" << k;
    }
  }
}

TEST(QpLimMatrix, TriangleConstraintAndItsSolverCheck) {
  TestModel m({0, 1, 2}, {0, 1, 0}, {0, 1, 2});
  QuadProgPP::Matrix<double> CI(3, 1);
  QuadProgPP::Vector<double> ci0(1);
  for (int i = 0; i < 3; ++i) CI[i][0] = 0.0;
  ci0[0] = 0.0;
  m.qpLimMatrix(CI, ci0);
  EXPECT_DOUBLE_EQ(ci0[0], 2.0);
  EXPECT_DOUBLE_EQ(CI[0][0], 1.0);
  EXPECT_DOUBLE_EQ(CI[1][0], -2.0);
  EXPECT_DOUBLE_EQ(CI[2][0], 1.0);

  // Nearest point to a target under the constraint: minimise 1/2|y - t|^2.
  auto nearest = [&](std::array<double, 3> t) {
    QuadProgPP::Matrix<double> G(3, 3);
    QuadProgPP::Vector<double> g0(3), y(3);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) G[i][j] = i == j ? 1.0 : 0.0;
      g0[i] = -t[i];
      y[i] = 0.0;
    }
    QuadProgPP::Matrix<double> CE(3, 0);
    QuadProgPP::Vector<double> ce0(0);
    const double f = QuadProgPP::solve_quadprog(G, g0, CE, ce0, CI, ci0, y);
    EXPECT_LT(f, 1e300);
    return std::array<double, 3>{y[0], y[1], y[2]};
  };
  const std::array<double, 3> admitted = nearest({0, 1, 0});
  EXPECT_NEAR(admitted[0], 0.0, 1e-12);
  EXPECT_NEAR(admitted[1], 1.0, 1e-12);
  EXPECT_NEAR(admitted[2], 0.0, 1e-12);
  // (0, 1.5, 0) violates the constraint: its projection lies on the boundary.
  const std::array<double, 3> projected = nearest({0, 1.5, 0});
  EXPECT_NEAR(projected[0], 1.0 / 6.0, 1e-12);
  EXPECT_NEAR(projected[1], 1.5 - 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(projected[2], 1.0 / 6.0, 1e-12);
}

TEST(QpLimMatrix, ConstraintIsTheMarginMinusItsChange) {
  // CI'y + ci0 = margin - (margin(b + y) - margin) at every interior knot;
  // entries outside the three-band are left as the caller set them.
  std::vector<double> x = {-1.0, 0.0, 0.4, 1.5, 2.0, 3.5, 4.0};
  std::vector<double> b = {-9.0, 0.0, 0.6, 1.2, 1.0, 0.1, -7.0};
  std::vector<int> A = {1, 2, 3, 4, 5};
  TestModel m(x, b, A);
  const int k = 5;
  QuadProgPP::Matrix<double> CI(k, k - 2);
  QuadProgPP::Vector<double> ci0(k - 2);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k - 2; ++j) CI[i][j] = 0.0;
  for (int j = 0; j < k - 2; ++j) ci0[j] = 0.0;
  m.qpLimMatrix(CI, ci0);

  const std::vector<double> y = {0.3, -0.2, 0.5, 0.1, -0.4};
  std::vector<double> moved = b;
  for (int i = 0; i < k; ++i) moved[A[i]] += y[i];
  const std::vector<double> before = margins(x, b, A);
  const std::vector<double> after = margins(x, moved, A);
  for (int c = 0; c < k - 2; ++c) {
    EXPECT_NEAR(ci0[c], before[c], 1e-14);
    double value = ci0[c];
    for (int i = 0; i < k; ++i) value += CI[i][c] * y[i];
    EXPECT_NEAR(value, before[c] - (after[c] - before[c]), 1e-13) << "column " << c;
    for (int i = 0; i < k; ++i)
      if (i < c || i > c + 2) {
        EXPECT_EQ(CI[i][c], 0.0);
      }
  }
}

TEST(CheckAllActive, RemovesKnotsOnOrBelowTheChordOnly) {
  struct Case {
    double middle;
    bool kept;
  };
  const Case cases[] = {
      {1.0, true},      // 0, 1, 0: a kink
      {0.0, false},     // exactly on the chord
      {-0.5, false},    // below the chord
      {1e-15, false},   // above the chord by less than the tolerance
      {1e-13, true},    // above the chord by more than the tolerance
  };
  for (const Case& c : cases) {
    TestModel m({0, 1, 2}, {0, c.middle, 0}, {0, 1, 2});
    const std::vector<double> b = m.b;
    m.checkAllActive();
    EXPECT_EQ(m.actInds, c.kept ? (std::vector<int>{0, 1, 2}) : (std::vector<int>{0, 2}))
        << "middle " << c.middle;
    EXPECT_EQ(m.b, b) << "values are not touched";
  }
}

TEST(CheckAllActive, DoesNotExamineTheKnotThatSlidesIntoARemovedPlace) {
  // Five collinear knots: 1 is removed, 2 slides into its place and is
  // skipped, 3 is removed; the end knots always stay.
  TestModel m({0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4});
  m.checkAllActive();
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 2, 4}));
  m.checkAllActive();
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 4}));
  m.checkAllActive();
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 4}));
}

TEST(RecenterBeta, ShiftsTheLargestValueToZero) {
  TestModel m({0, 1, 2}, {-3, -1, -2}, {0, 2});
  m.recenterBeta();
  EXPECT_EQ(m.b, (std::vector<double>{-2, 0, -1}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  TestModel t({0, 1, 2, 3}, {-kInf, 2.5, nan, 1.0}, {1, 3});
  t.recenterBeta();
  EXPECT_EQ(t.b[0], -kInf);
  EXPECT_EQ(t.b[1], 0.0);
  EXPECT_TRUE(std::isnan(t.b[2]));
  EXPECT_EQ(t.b[3], -1.5);
}
