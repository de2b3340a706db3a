/*
 * Answers questions about a fit's rows and keeps what is dear to compute in mutable members, so
 * const calls write to shared state. Row orders and sorted copies are compared with the current
 * rows before reuse and rebuilt on a mismatch, so callers need not announce a change. The sorted
 * copies are full sets of rows with memos of their own, held by the object they were sorted from.
 */
#include "newton/observations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tarvemix {
namespace newton {

double Observations::totalWeight() const {
  double total = 0.0;
  for (double w : weight) total += w;
  return total;
}

// With no columns the loop does not run and the row counts as zero.
bool Observations::zeroRow(int i) const {
  const double* x = row(i);
  for (int k = 0; k < columns; ++k)
    if (x[k] != 0.0) return false;
  return true;
}

double Observations::remember(std::size_t i, double eta) const {
  if (etaMemo_.size() != left.size()) {
    // NaN equals nothing, itself included, so a row not yet filled in can't pass the equality test
    // in multiplier.
    etaMemo_.assign(left.size(), std::nan(""));
    nuMemo_.assign(left.size(), 0.0);
  }
  const double nu = std::exp(eta);
  etaMemo_[i] = eta;
  nuMemo_[i] = nu;
  return nu;
}

bool Observations::matches(const Observations& sorted, const std::vector<int>& order) const {
  const int n = size();
  // The sizes come first because the loop below indexes both sets of rows through order.
  if (sorted.size() != n || sorted.columns != columns || order.size() != left.size() ||
      sorted.covariates.size() != covariates.size())
    return false;
  const std::size_t p = static_cast<std::size_t>(columns);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t o = static_cast<std::size_t>(order[i]);
    // Written as !(a == b) so that a NaN counts as a mismatch and forces a new copy.
    if (!(sorted.left[i] == left[o]) || !(sorted.right[i] == right[o]) ||
        !(sorted.weight[i] == weight[o]))
      return false;
    for (std::size_t k = 0; k < p; ++k)
      if (!(sorted.covariates[i * p + k] == covariates[o * p + k])) return false;
  }
  return true;
}

const Observations& Observations::sortedByEnd(bool right) const {
  std::shared_ptr<Observations>& memo = (right ? byRight_ : byLeft_).value;
  std::vector<int>& order = right ? sortedRightOrder_ : sortedLeftOrder_;
  if (memo && matches(*memo, order)) return *memo;
  const std::vector<double>& key = right ? this->right : left;
  const int n = size();
  order.assign(static_cast<std::size_t>(n), 0);
  std::iota(order.begin(), order.end(), 0);
  // Proportional-hazards rows right-censored at Inf go by their left end
  // (the right end scans take a prefix of them by it).
  const bool byLeftAtInf = right && columns > 0;
  // Ending on the row number makes the order total, so std::sort, which is not stable, still gives
  // one result. With right ends {Inf, 3, Inf} and left ends {5, 1, 2} the order is 1, 2, 0 with
  // covariates and 1, 0, 2 without.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const std::size_t sa = static_cast<std::size_t>(a);
    const std::size_t sb = static_cast<std::size_t>(b);
    const double ka = key[sa];
    const double kb = key[sb];
    if (ka != kb) return ka < kb;
    if (byLeftAtInf && ka == std::numeric_limits<double>::infinity() && left[sa] != left[sb])
      return left[sa] < left[sb];
    return a < b;
  });
  auto sorted = std::make_shared<Observations>();
  // (The copy is this object's own and never changes.)
  sorted->rememberValues();
  sorted->columns = columns;
  for (int i : order) {
    const std::size_t si = static_cast<std::size_t>(i);
    sorted->left.push_back(left[si]);
    sorted->right.push_back(this->right[si]);
    sorted->weight.push_back(weight[si]);
    const double* x = row(i);
    sorted->covariates.insert(sorted->covariates.end(), x, x + columns);
  }
  // This frees the previous copy, so a reference returned earlier for the same end doesn't survive
  // a rebuild.
  memo = std::move(sorted);
  return *memo;
}

const std::vector<int>& Observations::orderBy(bool rightEnd) const {
  const std::vector<double>& key = rightEnd ? right : left;
  std::vector<int>& order = rightEnd ? rightOrder_ : leftOrder_;
  const auto before = [&key](int a, int b) {
    const double ka = key[static_cast<std::size_t>(a)];
    const double kb = key[static_cast<std::size_t>(b)];
    return ka < kb || (ka == kb && a < b);
  };
  // A permutation of the rows whose neighbours are in order is the (unique)
  // order of the rows.
  if (order.size() == key.size()) {
    bool sorted = true;
    // For keys {2, 1, 2} the order is 1, 0, 2. If the middle key becomes 3, row 1 no longer
    // precedes row 0 and the sort below gives 0, 2, 1.
    for (std::size_t i = 1; i < order.size() && sorted; ++i) sorted = before(order[i - 1], order[i]);
    if (sorted) return order;
  }
  order.resize(key.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), before);
  return order;
}

}  // namespace newton
}  // namespace tarvemix
