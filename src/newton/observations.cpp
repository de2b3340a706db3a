#include "newton/observations.h"

#include <cmath>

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

}  // namespace newton
}  // namespace tarvemix
