// Cholesky factorisation A = L L^T of a symmetric positive definite matrix,
// in place, and the solve with the resulting factor.
#include "qp/Cholesky.h"

#include <cmath>

namespace QuadProgPP {

namespace {

// Factorises row by row. Only the diagonal and the upper triangle of the
// input are read. On a non-positive pivot i it stops before writing anything
// of row or column i, so the trailing block i..n-1 keeps its input values.
bool factorise(Matrix<double>& A) {
  const int n = A.rowCount();
  if (n <= 0) return true;
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      double sum = A[i][j];
      for (int k = i - 1; k >= 0; --k) sum -= A[i][k] * A[j][k];
      if (j == i) {
        if (sum <= 0.0) return false;
        A[i][i] = std::sqrt(sum);
      } else {
        A[j][i] = sum / A[i][i];
      }
    }
    // Mirror the new column of L into row i, so the upper triangle holds L^T.
    for (int k = i + 1; k < n; ++k) A[i][k] = A[k][i];
  }
  return true;
}

}  // namespace

void cholesky_decomposition(Matrix<double>& A) { factorise(A); }

bool cholesky_decomposition_safe(Matrix<double>& A) { return factorise(A); }

void cholesky_solve(const Matrix<double>& L, Vector<double>& x, const Vector<double>& b) {
  const int n = L.rowCount();
  if (n <= 0) return;  // nothing to solve; L has no row table to read
  Vector<double> y(n);

  // Forward pass: L y = b with the lower triangle.
  y[0] = b[0] / L[0][0];
  for (int i = 1; i < n; ++i) {
    y[i] = b[i];
    for (int j = 0; j < i; ++j) y[i] -= L[i][j] * y[j];
    y[i] /= L[i][i];
  }

  // Backward pass: L^T x = y with the upper triangle.
  x[n - 1] = y[n - 1] / L[n - 1][n - 1];
  for (int i = n - 2; i >= 0; --i) {
    x[i] = y[i];
    for (int j = i + 1; j < n; ++j) x[i] -= L[i][j] * x[j];
    x[i] /= L[i][i];
  }
}

// Kept as a hook for debugging sessions; deliberately silent.
void print_matrix(const char* /*name*/, const Matrix<double>& /*A*/, int /*n*/, int /*m*/) {}

}  // namespace QuadProgPP
