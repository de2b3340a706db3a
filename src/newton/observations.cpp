#include "newton/observations.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvemix {
namespace newton {

double Observations::totalWeight() const {
  double total = 0.0;
  for (double w : weight) total += w;
  return total;
}

bool Observations::zeroRow(int i) const {
  const double* x = row(i);
  for (int k = 0; k < columns; ++k)
    if (x[k] != 0.0) return false;
  return true;
}

double Observations::remember(std::size_t i, double eta) const {
  if (etaMemo_.size() != left.size()) {
    etaMemo_.assign(left.size(), std::nan(""));
    nuMemo_.assign(left.size(), 0.0);
  }
  const double nu = std::exp(eta);
  etaMemo_[i] = eta;
  nuMemo_[i] = nu;
  return nu;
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
