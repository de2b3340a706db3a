// Small quadratic programs with known solutions, the input checks and the
// exits of the dual active-set solver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qp/QuadProg.h"
#include "qpTestUtil.h"

using QuadProgPP::Matrix;
using QuadProgPP::Vector;
using qptest::mat;
using qptest::vec;

namespace {

// Callers test the result for equality with this exact value.
static_assert(QuadProgPP::kNoSolution == 1.0e300);
constexpr double kFail = QuadProgPP::kNoSolution;

struct QpCase {
  std::string name;
  Matrix<double> G;
  Vector<double> g0;
  Matrix<double> CE;
  Vector<double> ce0;
  Matrix<double> CI;
  Vector<double> ci0;
  std::vector<double> expectedY = {};  // empty when y is not checked
  double expectedF = kFail;
};

std::vector<QpCase> knownSolutions() {
  std::vector<QpCase> cases;
  // min y1^2 + y2^2 + y1 y2 - 3 y1: unconstrained minimum (2, -1), f = -3.
  cases.push_back({"unconstrained 2d", mat(2, 2, {2, 1, 1, 2}), vec({-3, 0}), Matrix<double>(2, 0),
                   Vector<double>(0), Matrix<double>(2, 0), Vector<double>(0), {2, -1}, -3});
  // min y^2 - 4y: minimum 2 violates y >= 3, so the constraint becomes active.
  cases.push_back({"y >= 3 active", mat(1, 1, {2}), vec({-4}), Matrix<double>(1, 0),
                   Vector<double>(0), mat(1, 1, {1}), vec({-3}), {3}, -3});
  // The same objective with y <= 3, which already holds at the start.
  cases.push_back({"y <= 3 inactive", mat(1, 1, {2}), vec({-4}), Matrix<double>(1, 0),
                   Vector<double>(0), mat(1, 1, {-1}), vec({3}), {2}, -4});
  // No equality constraints, given as a matrix whose row count is unrelated to n.
  cases.push_back({"zero-column CE with 5 rows", mat(1, 1, {2}), vec({-4}), Matrix<double>(5, 0),
                   Vector<double>(0), mat(1, 1, {1}), vec({-3}), {3}, -3});
  cases.push_back({"zero-column CE with no rows", mat(1, 1, {2}), vec({-4}), Matrix<double>(0, 0),
                   Vector<double>(0), Matrix<double>(7, 0), Vector<double>(0), {2}, -4});
  // min 1/2 |y|^2 - y1 - y2 with y1 + y2 = 1 (equality) and y1 >= 0.8:
  // y = (0.8, 0.2), f = 0.5 * 0.68 - 1 = -0.66.
  cases.push_back({"equality plus active inequality", mat(2, 2, {1, 0, 0, 1}), vec({-1, -1}),
                   mat(2, 1, {1, 1}), vec({-1}), mat(2, 1, {1, 0}), vec({-0.8}), {0.8, 0.2},
                   -0.66});
  // Three constraints, two active at the solution and one dropped on the way:
  // min 1/2 |y - (-1, -1)|^2 - 1 over y1 >= 0, y2 >= 0, y1 + y2 >= -5.
  cases.push_back({"two active of three", mat(2, 2, {1, 0, 0, 1}), vec({1, 1}), Matrix<double>(2, 0),
                   Vector<double>(0), mat(2, 3, {1, 0, 1, 0, 1, 1}), vec({0, 0, 5}), {0, 0}, 0});
  // min 1/2 |y|^2 over y1 + y2 >= 2 and 0.1 y1 >= 0.3: the first (more
  // violated) constraint enters at (1, 1), then the second one pushes it out
  // again; the solution (3, 0) has only the second one active.
  cases.push_back({"constraint enters and leaves", mat(2, 2, {1, 0, 0, 1}), vec({0, 0}),
                   Matrix<double>(2, 0), Vector<double>(0), mat(2, 2, {1, 0.1, 1, 0}),
                   vec({-2, -0.3}), {3, 0}, 4.5});
  // Contradictory y >= 1 and y <= 0.
  cases.push_back({"contradictory bounds", mat(1, 1, {2}), vec({0}), Matrix<double>(1, 0),
                   Vector<double>(0), mat(1, 2, {1, -1}), vec({-1, 0}), {}, kFail});
  // Two identical equality constraints are linearly dependent.
  cases.push_back({"dependent equalities", mat(2, 2, {1, 0, 0, 1}), vec({0, 0}),
                   mat(2, 2, {1, 1, 0, 0}), vec({-1, -1}), Matrix<double>(2, 0), Vector<double>(0),
                   {}, kFail});
  // More equalities than variables.
  cases.push_back({"too many equalities", mat(1, 1, {1}), vec({0}), mat(1, 2, {1, 2}),
                   vec({-1, -2}), Matrix<double>(1, 0), Vector<double>(0), {}, kFail});
  // No variables at all: nothing to solve, or a constraint 0 >= 1 that no y meets.
  cases.push_back({"no variables", Matrix<double>(0, 0), Vector<double>(0), Matrix<double>(0, 0),
                   Vector<double>(0), Matrix<double>(0, 0), Vector<double>(0), {}, 0});
  cases.push_back({"no variables, unmeetable constraint", Matrix<double>(0, 0), Vector<double>(0),
                   Matrix<double>(0, 0), Vector<double>(0), Matrix<double>(0, 1), vec({-1}), {},
                   kFail});
  return cases;
}

TEST(SolveQuadprog, KnownSolutions) {
  for (QpCase& c : knownSolutions()) {
    SCOPED_TRACE(c.name);
    Vector<double> y;
    const double f = QuadProgPP::solve_quadprog(c.G, c.g0, c.CE, c.ce0, c.CI, c.ci0, y);
    if (c.expectedF == kFail) {
      EXPECT_EQ(f, kFail);
      continue;
    }
    EXPECT_NEAR(f, c.expectedF, 1e-12);
    ASSERT_EQ(y.size(), static_cast<int>(c.expectedY.size()));
    for (int i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], c.expectedY[i], 1e-12) << "y[" << i << "]";
  }
}

TEST(SolveQuadprog, UnconstrainedMinimumIsExact) {
  // 1x1 case computed in closed form: y = -g0/G, f = g0 y / 2.
  Matrix<double> G = mat(1, 1, {4});
  Vector<double> g0 = vec({-2});
  Vector<double> y(3);  // wrong size on entry: resized to n
  const double f = QuadProgPP::solve_quadprog(G, g0, Matrix<double>(1, 0), Vector<double>(0),
                                              Matrix<double>(1, 0), Vector<double>(0), y);
  ASSERT_EQ(y.size(), 1);
  EXPECT_DOUBLE_EQ(y[0], 0.5);
  EXPECT_DOUBLE_EQ(f, -0.5);
  EXPECT_DOUBLE_EQ(G[0][0], 2.0);  // G is replaced by its factor
  EXPECT_DOUBLE_EQ(g0[0], -2.0);   // g0 is left alone
}

TEST(SolveQuadprog, MismatchedSizesFailWithoutTouchingYOrG) {
  std::vector<QpCase> cases;
  cases.push_back({"ci0 shorter than CI's columns", mat(1, 1, {2}), vec({-4}), Matrix<double>(1, 0),
                   Vector<double>(0), mat(1, 2, {1, -1}), vec({-3})});
  cases.push_back({"ci0 longer than CI's columns", mat(1, 1, {2}), vec({-4}), Matrix<double>(1, 0),
                   Vector<double>(0), mat(1, 1, {1}), vec({-3, 1})});
  cases.push_back({"G not square", mat(1, 2, {2, 0}), vec({-4, 0}), Matrix<double>(2, 0),
                   Vector<double>(0), Matrix<double>(2, 0), Vector<double>(0)});
  cases.push_back({"g0 shorter than n", mat(2, 2, {2, 0, 0, 2}), vec({-4}), Matrix<double>(2, 0),
                   Vector<double>(0), Matrix<double>(2, 0), Vector<double>(0)});
  cases.push_back({"g0 longer than n", mat(1, 1, {2}), vec({-4, 1, 1}), Matrix<double>(1, 0),
                   Vector<double>(0), Matrix<double>(1, 0), Vector<double>(0)});
  cases.push_back({"CE rows differ from n", mat(1, 1, {2}), vec({-4}), mat(2, 1, {1, 1}), vec({0}),
                   Matrix<double>(1, 0), Vector<double>(0)});
  cases.push_back({"ce0 size differs from p", mat(1, 1, {2}), vec({-4}), mat(1, 1, {1}),
                   Vector<double>(0), Matrix<double>(1, 0), Vector<double>(0)});
  cases.push_back({"CI rows differ from n", mat(1, 1, {2}), vec({-4}), Matrix<double>(1, 0),
                   Vector<double>(0), mat(2, 1, {1, 1}), vec({0})});
  for (QpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Vector<double> y = vec({7.5, -1.25, 3.0});
    const double g00 = c.G[0][0];
    EXPECT_EQ(QuadProgPP::solve_quadprog(c.G, c.g0, c.CE, c.ce0, c.CI, c.ci0, y), kFail);
    ASSERT_EQ(y.size(), 3);
    EXPECT_EQ(y[0], 7.5);
    EXPECT_EQ(y[1], -1.25);
    EXPECT_EQ(y[2], 3.0);
    EXPECT_EQ(c.G[0][0], g00);
  }
}

TEST(SolveQuadprog, InfeasibleLeavesLastIterateInY) {
  // min y^2 over y >= 1 and y <= 0: the first step reaches y = 1; the second
  // constraint can then not be satisfied.
  Matrix<double> G = mat(1, 1, {2});
  Vector<double> g0 = vec({0});
  Vector<double> y;
  EXPECT_EQ(QuadProgPP::solve_quadprog(G, g0, Matrix<double>(1, 0), Vector<double>(0),
                                       mat(1, 2, {1, -1}), vec({-1, 0}), y),
            kFail);
  ASSERT_EQ(y.size(), 1);
  EXPECT_NEAR(y[0], 1.0, 1e-12);
}

// n = 2, G = I, g0 = 0 with y1 >= 1 scaled by 1e20 and y2 >= 1. The first
// constraint raises the scale R_norm to 1e20, so the second one's normal
// counts as linearly dependent and cannot be added. The solver must then
// stop with the iterate before that step instead of retrying it forever.
TEST(SolveQuadprog, FailedAdditionWithNoOtherChoiceEnds) {
  Matrix<double> G = mat(2, 2, {1, 0, 0, 1});
  Vector<double> g0 = vec({0, 0});
  Vector<double> y;
  const double f = QuadProgPP::solve_quadprog(G, g0, Matrix<double>(2, 0), Vector<double>(0),
                                              mat(2, 2, {1e20, 0, 0, 1}), vec({-1e20, -1}), y);
  ASSERT_EQ(y.size(), 2);
  EXPECT_NEAR(y[0], 1.0, 1e-12);
  EXPECT_NEAR(y[1], 0.0, 1e-12);
  // The value returned is the objective at the returned y.
  EXPECT_NEAR(f, 0.5 * (y[0] * y[0] + y[1] * y[1]), 1e-12);
}

// With one variable and one badly scaled constraint, the failed addition
// happens with every constraint active at once.
TEST(SolveQuadprog, FailedAdditionWithAllConstraintsActiveStaysInBounds) {
  // G = 1e-20 makes J = 1e10, so the normal 1e-27 is below the scale test
  // while the primal step along it is still measurable.
  Matrix<double> G = mat(1, 1, {1e-20});
  Vector<double> g0 = vec({0});
  Vector<double> y;
  const double f = QuadProgPP::solve_quadprog(G, g0, Matrix<double>(1, 0), Vector<double>(0),
                                              mat(1, 1, {1e-27}), vec({-1e-20}), y);
  ASSERT_EQ(y.size(), 1);
  EXPECT_EQ(y[0], 0.0);  // back at the unconstrained minimum
  EXPECT_EQ(f, 0.0);
}

}  // namespace

TEST(QpHelpers, MinAndConstraintCheck) {
  EXPECT_EQ(min(1.0, 2.0), 1.0);
  EXPECT_EQ(min(2.0, 1.0), 1.0);
  EXPECT_EQ(min(-0.0, 0.0), 0.0);
  const Matrix<double> CI = mat(2, 2, {1, 0, 0, 1});
  EXPECT_TRUE(checkQPconstraints(CI, vec({-1, -1}), vec({1, 1})));   // both on the bound
  EXPECT_FALSE(checkQPconstraints(CI, vec({-1, -1}), vec({1, 0.999999})));
  EXPECT_TRUE(checkQPconstraints(CI, vec({-1}), vec({1, -5})));       // only ci0's columns
}
