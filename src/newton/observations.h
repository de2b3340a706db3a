// The data of a fit: per observation its ends (left == right: an exact time;
// left < right: a time in (left, right], ends possibly infinite), its weight
// and, for the proportional-hazards model, a row of covariates.
#pragma once

#include <vector>

namespace tarvemix {
namespace newton {

struct Observations {
  std::vector<double> left;
  std::vector<double> right;
  std::vector<double> weight;
  std::vector<double> covariates;  // row-major, size() x columns
  int columns = 0;

  int size() const { return static_cast<int>(left.size()); }
  bool exact(int i) const {
    return left[static_cast<std::size_t>(i)] == right[static_cast<std::size_t>(i)];
  }
  double totalWeight() const;
  // x_i' beta (0 without covariates).
  double linearPredictor(int i, const std::vector<double>& beta) const;
  const double* row(int i) const {
    return covariates.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(columns);
  }
};

}  // namespace newton
}  // namespace tarvemix
