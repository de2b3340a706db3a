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

void Observations::sortByEnds() {
  const std::size_t n = left.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Ties broken by the original position: the order of a stable sort,
  // without its temporary buffer.
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    if (left[a] != left[b]) return left[a] < left[b];
    if (right[a] != right[b]) return right[a] < right[b];
    return a < b;
  });
  const std::size_t cols = static_cast<std::size_t>(columns);
  std::vector<double> l(n), r(n), w(n), x(n * cols);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = order[i];
    l[i] = left[from];
    r[i] = right[from];
    w[i] = weight[from];
    std::copy(covariates.begin() + static_cast<std::ptrdiff_t>(from * cols),
              covariates.begin() + static_cast<std::ptrdiff_t>((from + 1) * cols),
              x.begin() + static_cast<std::ptrdiff_t>(i * cols));
  }
  left.swap(l);
  right.swap(r);
  weight.swap(w);
  covariates.swap(x);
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

}  // namespace newton
}  // namespace tarvemix
