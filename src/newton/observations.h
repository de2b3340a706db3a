// The data of a fit: per observation its ends (left == right: an exact time;
// left < right: a time in (left, right], ends possibly infinite), its weight
// and, for the proportional-hazards model, a row of covariates.
#pragma once

#include <memory>
#include <vector>

namespace tarvemix {
namespace newton {

struct Observations;

// A memo kept by the Observations it was made from; a copy or an assignment
// of those Observations starts without it (the copy's rows may then change).
template <class T>
class CopyResets {
 public:
  CopyResets() = default;
  CopyResets(const CopyResets&) {}
  CopyResets& operator=(const CopyResets&) {
    value = T();
    return *this;
  }
  T value;
};

// Log-likelihoods of value passes by what they evaluated: the rows [from,
// to), the mass scale and the state (knots, log-densities, tail modes and
// scales, coefficients) as raw bits. A few recent ones, in a ring.
struct ValueMemo {
  struct Entry {
    int from = 0;
    int to = 0;
    int scale = 0;
    std::vector<double> state;
    double value = 0.0;
  };
  bool enabled = false;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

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

  // The rows ordered by their right end (`right`) or left end, ties in the
  // rows' order (with covariates, rows right-censored at Inf by their left
  // end first). Kept between calls (the end scans ask for it at every
  // state, and the rows, hints and multipliers of the copy serve them all),
  // and made again when the rows no longer match it.
  const Observations& sortedByEnd(bool right) const;

  // Whether value passes over these rows are remembered by state (see
  // logLikelihoodOfRows): only for rows that no longer change, as a fit's
  // own. Copies start without it.
  void rememberValues() const { values_.value.enabled = true; }
  ValueMemo& valueMemo() const { return values_.value; }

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
  mutable CopyResets<std::shared_ptr<Observations>> byLeft_;
  mutable CopyResets<std::shared_ptr<Observations>> byRight_;
  mutable CopyResets<ValueMemo> values_;
  // The orders the sorted copies were made in.
  mutable std::vector<int> sortedLeftOrder_;
  mutable std::vector<int> sortedRightOrder_;
  // Whether `sorted`, made by `order`, still holds these rows.
  bool matches(const Observations& sorted, const std::vector<int>& order) const;
};

}  // namespace newton
}  // namespace tarvemix
