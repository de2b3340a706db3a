/*
 * Factors the matrix into a lower triangle times its transpose, then solves by forward and back
 * substitution. Just the diagonal and lower triangle of a are read, and x stays unchanged on
 * failure.
 */
#include "newton/denseCholesky.h"

#include <cmath>

namespace tarvemix {
namespace newton {

bool choleskySolve(const std::vector<double>& a, int n, const std::vector<double>& b,
                   std::vector<double>& x) {
  const std::size_t m = static_cast<std::size_t>(n);
  std::vector<double> l(m * m, 0.0);
  double largest = 0.0;
  for (std::size_t i = 0; i < m; ++i) largest = std::fmax(largest, std::fabs(a[i * m + i]));
  // Relative to the largest diagonal entry, so scaling the whole matrix does not alter the
  // verdict.
  const double floor = largest * 1e-14;
  for (std::size_t j = 0; j < m; ++j) {
    double d = a[j * m + j];
    for (std::size_t k = 0; k < j; ++k) d -= l[j * m + k] * l[j * m + k];
    // The negated comparison also rejects NaN.
    if (!(d > floor) || !std::isfinite(d)) return false;
    const double root = std::sqrt(d);
    l[j * m + j] = root;
    for (std::size_t i = j + 1; i < m; ++i) {
      double s = a[i * m + j];
      for (std::size_t k = 0; k < j; ++k) s -= l[i * m + k] * l[j * m + k];
      l[i * m + j] = s / root;
    }
  }
  // x must not be the same vector as b, which is still read below.
  x.assign(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l[i * m + k] * x[k];
    x[i] = s / l[i * m + i];
  }
  for (std::size_t i = m; i-- > 0;) {
    double s = x[i];
    for (std::size_t k = i + 1; k < m; ++k) s -= l[k * m + i] * x[k];
    x[i] = s / l[i * m + i];
  }
  return true;
}

}  // namespace newton
}  // namespace tarvemix
