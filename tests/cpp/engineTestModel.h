// A small model on top of LCBase for the engine tests: its log-likelihood
// is any function of the state the test supplies, and it counts how often
// the engine evaluates it. The derivative vector is a central difference of
// that log-likelihood along move_act_b, unless the test supplies one.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "model/LCBase.h"

namespace enginetest {

class TestModel : public tarvemix::model::LCBase {
 public:
  using LlkFn = std::function<double(const TestModel&)>;

  TestModel(std::vector<double> grid, std::vector<double> values, std::vector<int> knots,
            LlkFn fn = nullptr)
      : llkFn(std::move(fn)) {
    x = std::move(grid);
    b = std::move(values);
    actInds = std::move(knots);
    initGridState();
    endDropLevel = -15.0;
  }

  double llk() override {
    ++llkCalls;
    return llkFn ? llkFn(*this) : 0.0;
  }

  void calcDervVec() override {
    ++dervCalls;
    if (dervFn) {
      dervFn(*this);
      return;
    }
    const double eps = 1e-6;
    for (double& d : dervVec) d = 0.0;
    for (int j = actInds.front(); j <= actInds.back(); ++j) {
      move_act_b(j, eps);
      const double up = llk();
      move_act_b(j, -2.0 * eps);
      const double down = llk();
      move_act_b(j, eps);
      dervVec[j] = (up - down) / (2.0 * eps);
    }
  }

  // Exposed for the tests.
  using tarvemix::engine::actSetBase::updateSpacings;

  LlkFn llkFn;
  std::function<void(TestModel&)> dervFn;
  int llkCalls = 0;
  int dervCalls = 0;
};

// Largest absolute difference of two equally long vectors.
inline double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& c) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == c[i]) continue;  // also equal infinities
    const double d = std::fabs(a[i] - c[i]);
    if (std::isnan(d)) return d;
    if (d > worst) worst = d;
  }
  return worst;
}

// Linear interpolation of (px, pb) at position at, px ascending.
inline double lineAt(double x0, double b0, double x1, double b1, double at) {
  return b0 + (at - x0) * (b1 - b0) / (x1 - x0);
}

}  // namespace enginetest
