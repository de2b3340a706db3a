#include "newton/observations.h"

namespace tarvemix {
namespace newton {

double Observations::totalWeight() const {
  double total = 0.0;
  for (double w : weight) total += w;
  return total;
}

double Observations::linearPredictor(int i, const std::vector<double>& beta) const {
  double eta = 0.0;
  const double* x = row(i);
  for (int k = 0; k < columns; ++k) eta += x[k] * beta[static_cast<std::size_t>(k)];
  return eta;
}

}  // namespace newton
}  // namespace tarvemix
