// The log-likelihood's derivatives where masses above an observation's ends
// underflow (a right tail of tiny scale, a last segment falling by hundreds
// of log units): finite, equal to central differences, and available for
// exactly the states whose log-likelihood is finite.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Evaluation;
using tarvemix::newton::evaluate;
using tarvemix::newton::logLikelihood;

bool allFinite(const Evaluation& e) {
  for (double v : e.grad)
    if (!std::isfinite(v)) return false;
  for (double v : e.hess)
    if (!std::isfinite(v)) return false;
  return true;
}

// Proportional hazards, one covariate, a right tail of scale 1e-3 beyond the
// last knot at 2: one interval ends where the mass above it is subnormal
// (about 1e-310), two where it is 1e-134 (one of them with nu = 0.16, whose
// S(r)^nu is then only exp(-49) of S(l)^nu), one a short way into the tail.
struct SteepTail {
  Observations data;
  Baseline base{{0.0, 1.0, 2.0}, {-1.0, 0.0, -1.0}, TailMode::None, TailMode::Free, 0.0, 1e-3};
  std::vector<double> beta{0.4};
  SteepTail() {
    data.columns = 1;
    add(data, 0.5, 2.0 + 705.9e-3, 1.0, {0.3});
    add(data, 0.5, 2.3, 1.0, {-0.2});
    add(data, 0.5, 2.3, 1.0, {-4.6});
    add(data, 1.5, 2.01, 1.0, {0.5});
    add(data, 0.7, 0.7, 1.0, {1.0});
    add(data, 0.2, kInf, 1.0, {-1.0});
    base.normalise();
  }
};

TEST(NewtonUnderflow, DerivativesAreFiniteAndMatchDifferencesWhereTheTailUnderflows) {
  SteepTail m;
  Evaluation e;
  ASSERT_TRUE(evaluate(m.data, m.base, m.beta, true, e));
  ASSERT_TRUE(allFinite(e));
  EXPECT_NEAR(e.loglik, logLikelihood(m.data, m.base, m.beta), 1e-12 * std::fabs(e.loglik));
  const int scaleSlot = e.dimension - 1;
  for (int i = 0; i < e.dimension; ++i) {
    if (i == e.dimension - 2) continue;  // no left tail
    // The tail's scale is 1e-3: its step is scaled with it.
    const double h = i == scaleSlot ? 3e-9 : 1e-6;
    const double fd = centralDifference(m.data, m.base, m.beta, i, h);
    EXPECT_NEAR(e.grad[static_cast<std::size_t>(i)], fd, 1e-6 * (1.0 + std::fabs(fd))) << i;
    std::vector<double> column;
    ASSERT_TRUE(gradientDifference(m.data, m.base, m.beta, i, h, column));
    for (int j = 0; j < e.dimension; ++j) {
      if (j == e.dimension - 2) continue;
      const double col = column[static_cast<std::size_t>(j)];
      EXPECT_NEAR(e.h(j, i), col, 1e-5 * (1.0 + std::fabs(col))) << j << "," << i;
    }
  }
}

TEST(NewtonUnderflow, TheTwoEvaluationsAgreeOnWhichStatesTheyCanEvaluate) {
  // An exact time at the knot 1, where the density has fallen by 10^-k from
  // the knot 0: the mass above that time is about 10^(1.8 - k) of the total,
  // which crosses the smallest mass the derivatives can use as k passes 282.
  // Whatever side of it a state falls on, the evaluation with derivatives
  // and the one without agree, also after a common shift of phi (an
  // unnormalised state); from k = 150 on, so that masses far below 1e-150
  // (the survival at the largest times of exact data with strong
  // covariates) keep finite derivatives.
  Observations d;
  d.columns = 1;
  add(d, 1.0, 1.0, 1.0, {0.5});
  add(d, 0.2, 0.9, 1.0, {-0.5});
  add(d, -kInf, 1.5, 1.0, {1.0});
  int finite = 0, infinite = 0;
  for (double k = 150.0; k <= 300.0; k += 0.25) {
    for (double offset : {0.0, 30.0, -30.0}) {
      const double drop = k * std::log(10.0);
      Baseline base({0.0, 1.0, 2.0}, {offset - 1.0, offset - 1.0 - drop, offset - 11.0 - drop},
                    TailMode::None, TailMode::None, 0.0, 0.0);
      const std::vector<double> beta{-0.3};
      const double value = logLikelihood(d, base, beta);
      Evaluation e;
      const bool ok = evaluate(d, base, beta, true, e);
      EXPECT_EQ(std::isfinite(value), ok) << "drop 1e-" << k << " offset " << offset;
      if (ok) {
        EXPECT_TRUE(allFinite(e)) << "drop 1e-" << k;
        EXPECT_NEAR(e.loglik, value, 1e-12 * (1.0 + std::fabs(value)));
        ++finite;
      } else {
        ++infinite;
      }
      // The same state normalised: the same answer.
      Baseline normalised = base;
      normalised.normalise();
      EXPECT_EQ(std::isfinite(logLikelihood(d, normalised, beta)), std::isfinite(value))
          << "drop 1e-" << k << " offset " << offset;
    }
  }
  // The sweep crosses the limit: both kinds of state occur.
  EXPECT_GT(finite, 0);
  EXPECT_GT(infinite, 0);
}

}  // namespace
