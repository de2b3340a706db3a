// Small builders for the dense containers used by the QP and Cholesky tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "qp/Array.h"

namespace qptest {

inline QuadProgPP::Vector<double> vec(std::initializer_list<double> values) {
  QuadProgPP::Vector<double> v(static_cast<int>(values.size()));
  int i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// Rows given in order; every row must have `cols` entries.
inline QuadProgPP::Matrix<double> mat(int rows, int cols, std::initializer_list<double> values) {
  QuadProgPP::Matrix<double> M(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) M[i][j] = *it++;
  return M;
}

inline std::vector<double> toStd(const QuadProgPP::Vector<double>& v) {
  std::vector<double> out(static_cast<std::size_t>(v.size()));
  for (int i = 0; i < v.size(); ++i) out[static_cast<std::size_t>(i)] = v[i];
  return out;
}

}  // namespace qptest
