// Cholesky factorisation in place (complete and stopped at a bad pivot) and
// the solve with the factor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fakeConsole.h"
#include "qp/Cholesky.h"
#include "qpTestUtil.h"

using QuadProgPP::Matrix;
using QuadProgPP::Vector;
using qptest::mat;
using qptest::vec;

namespace {

// A = B^T B + I for a fixed, reproducible B.
Matrix<double> spd(int n) {
  Matrix<double> A(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = i == j ? 1.0 : 0.0;
      for (int k = 0; k < n; ++k)
        sum += std::sin(1.0 + k * 7 + i * 3) * std::sin(1.0 + k * 7 + j * 3);
      A[i][j] = sum;
    }
  return A;
}

TEST(Cholesky, FactorReproducesMatrixAndIsMirrored) {
  for (int n : {1, 2, 3, 5, 8}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Matrix<double> A = spd(n);
    Matrix<double> L = A;
    // Only the diagonal and upper triangle are inputs: the strict lower
    // triangle must not be read.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) L[i][j] = std::numeric_limits<double>::quiet_NaN();
    Matrix<double> plain = L;
    ASSERT_TRUE(QuadProgPP::cholesky_decomposition_safe(L));
    QuadProgPP::cholesky_decomposition(plain);
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(L[i][i], 0.0);
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k <= std::min(i, j); ++k) sum += L[i][k] * L[j][k];
        EXPECT_NEAR(sum, A[i][j], 1e-12 * n) << i << "," << j;
        EXPECT_EQ(L[i][j], L[j][i]) << i << "," << j;
        EXPECT_EQ(plain[i][j], L[i][j]) << i << "," << j;
      }
    }
  }
}

struct OneByOne {
  double a;
  bool ok;
  double after;
};

TEST(Cholesky, OneByOneAndEmpty) {
  const std::vector<OneByOne> cases = {{9.0, true, 3.0}, {2.0, true, std::sqrt(2.0)},
                                       {0.0, false, 0.0}, {-4.0, false, -4.0}};
  for (const OneByOne& c : cases) {
    SCOPED_TRACE(c.a);
    Matrix<double> A = mat(1, 1, {c.a});
    EXPECT_EQ(QuadProgPP::cholesky_decomposition_safe(A), c.ok);
    EXPECT_EQ(A[0][0], c.after);
  }
  Matrix<double> empty;
  EXPECT_TRUE(QuadProgPP::cholesky_decomposition_safe(empty));
  QuadProgPP::cholesky_decomposition(empty);
  EXPECT_EQ(empty.rowCount(), 0);
}

// A 5x5 matrix whose pivot `bad` is non-positive: the first `bad` columns of
// L sit in the lower triangle (and mirrored in the upper one), the trailing
// block from row and column `bad` on is exactly as given.
TEST(Cholesky, FailingPivotLeavesTrailingBlockUntouched) {
  const int n = 5;
  for (int bad = 1; bad < n; ++bad) {
    SCOPED_TRACE("failing pivot " + std::to_string(bad));
    // Good matrix and its factor; lowering A[bad][bad] by far more than its
    // pivot makes that pivot negative without changing the earlier columns.
    const Matrix<double> good = spd(n);
    Matrix<double> reference = good;
    ASSERT_TRUE(QuadProgPP::cholesky_decomposition_safe(reference));
    Matrix<double> input = good;
    input[bad][bad] -= 100.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) input[i][j] = 1000.0 + 10 * i + j;  // unread marker values

    for (bool reporting : {true, false}) {
      SCOPED_TRACE(reporting ? "reporting variant" : "plain variant");
      Matrix<double> A = input;
      if (reporting)
        EXPECT_FALSE(QuadProgPP::cholesky_decomposition_safe(A));
      else
        QuadProgPP::cholesky_decomposition(A);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          if (i >= bad && j >= bad) {
            EXPECT_EQ(A[i][j], input[i][j]) << "trailing " << i << "," << j;
          } else {
            const int row = std::max(i, j), col = std::min(i, j);  // entry of L
            EXPECT_NEAR(A[i][j], reference[row][col], 1e-14) << "factored " << i << "," << j;
          }
        }
    }
  }
}

TEST(Cholesky, SolveWithFactor) {
  // The identity is its own factor: x = b.
  Matrix<double> I = mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(QuadProgPP::cholesky_decomposition_safe(I));
  const Vector<double> b = vec({1.5, -2.0, 0.25});
  Vector<double> x(3);
  QuadProgPP::cholesky_solve(I, x, b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x[i], b[i]);

  // A x = b for a general positive definite A.
  for (int n : {1, 4, 7}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Matrix<double> A = spd(n);
    Matrix<double> L = A;
    ASSERT_TRUE(QuadProgPP::cholesky_decomposition_safe(L));
    Vector<double> rhs(n), sol(n);
    for (int i = 0; i < n; ++i) rhs[i] = 1.0 + i * i - 3.0 * (i % 2);
    QuadProgPP::cholesky_solve(L, sol, rhs);
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int j = 0; j < n; ++j) sum += A[i][j] * sol[j];
      EXPECT_NEAR(sum, rhs[i], 1e-11);
    }
  }
}

TEST(Cholesky, PrintMatrixIsSilent) {
  testconsole::clear();
  QuadProgPP::print_matrix("A", spd(2), 2, 2);
  EXPECT_EQ(testconsole::output(), "");
}

}  // namespace
