// Solves a small dense symmetric positive definite system by a Cholesky
// factorisation of its own (the Newton systems have a few dozen unknowns).
#pragma once

#include <vector>

namespace tarvemix {
namespace newton {

// Solves A x = b for A (n x n, row-major, symmetric). Returns false when A is
// not numerically positive definite; A is left untouched.
bool choleskySolve(const std::vector<double>& a, int n, const std::vector<double>& b,
                   std::vector<double>& x);

}  // namespace newton
}  // namespace tarvemix
