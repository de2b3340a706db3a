// Cholesky factorisation A = L L^T in place and the matching solve.
// After a completed factorisation the lower triangle (with the diagonal)
// holds L and the strict upper triangle holds L^T.
#pragma once

#include "qp/Array.h"

namespace QuadProgPP {

// Stops silently at the first non-positive pivot.
void cholesky_decomposition(Matrix<double>& A);
// Same factorisation; false when it stopped at a non-positive pivot. The
// trailing block from the failing pivot on is left as it was on input.
bool cholesky_decomposition_safe(Matrix<double>& A);
// Solves (L L^T) x = b with a factor from either routine; x must already
// hold at least as many elements as L has rows.
void cholesky_solve(const Matrix<double>& L, Vector<double>& x, const Vector<double>& b);
// Diagnostic hook; prints nothing.
void print_matrix(const char* name, const Matrix<double>& A, int n, int m);

}  // namespace QuadProgPP
