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
  double linearPredictor(int i, const std::vector<double>& beta) const {
    double eta = 0.0;
    const double* x = row(i);
    for (int k = 0; k < columns; ++k) eta += x[k] * beta[static_cast<std::size_t>(k)];
    return eta;
  }
  const double* row(int i) const {
    return covariates.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(columns);
  }
  // Every covariate of row i is 0: its multiplier is 1 whatever beta.
  bool zeroRow(int i) const;
  // exp(eta) for row i whose linear predictor is eta, remembered per row:
  // most passes of a fit change the baseline only, and the exponential is
  // the dearest part of a row's term. The memo holds (eta, exp(eta)) pairs,
  // so it can only ever return exp of the eta it is given.
  double multiplier(int i, double eta) const {
    const std::size_t si = static_cast<std::size_t>(i);
    if (etaMemo_.size() == left.size() && etaMemo_[si] == eta) return nuMemo_[si];
    return remember(si, eta);
  }

  // Where row i's left (right) end was last found in a knot sequence, the
  // start of the next search for it (see locateFrom): from one pass to the
  // next the knots change little, so the old place is mostly still right.
  // Only a hint: any value gives the same answer.
  int& leftHint(int i) const { return hints(leftHint_)[static_cast<std::size_t>(i)]; }
  int& rightHint(int i) const { return hints(rightHint_)[static_cast<std::size_t>(i)]; }

  // The rows in the order of their left (right) ends, ties in row order. The
  // end scans ask for it many times per fit; it is remembered, and checked
  // against the ends before each reuse (O(n)), so it is always the order of
  // the ends as they are.
  const std::vector<int>& orderBy(bool rightEnd) const;

 private:
  double remember(std::size_t i, double eta) const;
  std::vector<int>& hints(std::vector<int>& h) const {
    if (h.size() != left.size()) h.assign(left.size(), 0);
    return h;
  }
  mutable std::vector<int> leftHint_;
  mutable std::vector<int> rightHint_;
  mutable std::vector<double> etaMemo_;
  mutable std::vector<double> nuMemo_;
  mutable std::vector<int> leftOrder_;
  mutable std::vector<int> rightOrder_;
};

}  // namespace newton
}  // namespace tarvemix
