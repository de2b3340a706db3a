// The exact gradient and Hessian of the log-likelihood against central
// differences, over a table of models: univariate exact and censored data,
// with free tails, with data inside the tails, without a tail, with a tied
// tail, and the proportional-hazards model with one to three covariates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Evaluation;
using tarvemix::newton::evaluate;
using tarvemix::newton::logLikelihood;

struct Model {
  std::string name;
  Observations data;
  Baseline base;
  std::vector<double> beta;
};

Observations censoredMix(int p) {
  Observations d;
  d.columns = p;
  auto x = [&](double a) {
    std::vector<double> v;
    for (int k = 0; k < p; ++k) v.push_back(a * (k + 1) - 0.3 * k);
    return v;
  };
  add(d, -0.3, 0.4, 1.0, x(0.2));
  add(d, 0.1, 0.1, 2.0, x(-0.5));
  add(d, 0.9, kInf, 1.0, x(0.7));
  add(d, -kInf, -0.8, 0.5, x(-1.0));
  add(d, -1.2, 1.3, 1.0, x(0.1));
  add(d, 1.1, 1.6, 1.0, x(1.2));
  add(d, -0.5, -0.5, 1.0, x(0.4));
  add(d, 0.45, 0.8, 1.5, x(-0.2));
  return d;
}

std::vector<Model> models() {
  std::vector<Model> out;
  const std::vector<double> t{-1.5, -0.4, 0.5, 1.4};
  const std::vector<double> phi{-2.0, -0.6, -0.5, -1.7};
  {
    Observations d;
    add(d, -1.0, -1.0);
    add(d, 0.2, 0.2, 3.0);
    add(d, 1.4, 1.4);
    add(d, -1.5, -1.5);
    out.push_back({"univariate exact, no tails", d,
                   Baseline(t, phi, TailMode::None, TailMode::None, 0, 0), {}});
  }
  out.push_back({"univariate censored, free tails", censoredMix(0),
                 Baseline(t, phi, TailMode::Free, TailMode::Free, 0.4, 0.5), {}});
  {
    Observations d = censoredMix(0);
    add(d, 2.0, 2.0);      // exact inside the right tail
    add(d, -2.2, -2.2);    // and the left tail
    add(d, 1.8, 2.5);      // an interval in the tail
    add(d, -3.0, -1.9);
    add(d, 1.9, kInf);
    out.push_back({"univariate, data inside the tails", d,
                   Baseline(t, phi, TailMode::Free, TailMode::Free, 0.4, 0.5), {}});
  }
  {
    Observations d;
    add(d, -1.0, 0.3);
    add(d, 0.2, 0.2);
    add(d, 0.0, 1.4);
    add(d, -1.5, 0.0);
    out.push_back({"univariate, tied tails", d,
                   Baseline(t, phi, TailMode::Tied, TailMode::Tied, 0, 0), {}});
  }
  {
    Observations d;
    add(d, -1.0, 0.3);
    add(d, 0.2, 0.2);
    add(d, 0.5, 2.0);
    out.push_back({"univariate, a single knot with both tails", d,
                   Baseline({0.3}, {-0.7}, TailMode::Free, TailMode::Free, 0.8, 0.6), {}});
  }
  const std::vector<double> t0{0.0, 0.6, 1.5, 2.4};
  const std::vector<double> phi0{-1.2, -0.4, -0.8, -2.0};
  for (int p = 1; p <= 3; ++p) {
    Observations d;
    d.columns = p;
    auto x = [&](double a) {
      std::vector<double> v;
      for (int k = 0; k < p; ++k) v.push_back(std::sin(a * (k + 2)) + 0.1 * k);
      return v;
    };
    add(d, 0.0, 0.7, 1.0, x(0.3));      // left-open at the support's start
    add(d, 0.3, 0.9, 1.0, x(1.1));
    add(d, 1.0, 1.0, 1.0, x(-0.4));     // exact
    add(d, 1.7, kInf, 1.0, x(0.8));     // right-censored
    add(d, 0.65, 2.0, 2.0, x(-1.3));
    add(d, 2.2, 2.9, 1.0, x(2.0));      // reaches into the tail
    add(d, 2.6, 2.6, 1.0, x(0.5));      // exact in the tail
    std::vector<double> beta;
    for (int k = 0; k < p; ++k) beta.push_back(0.3 - 0.25 * k);
    out.push_back({"PH, " + std::to_string(p) + " covariate(s), free right tail", d,
                   Baseline(t0, phi0, TailMode::None, TailMode::Free, 0, 0.7), beta});
  }
  {
    Observations d = censoredMix(2);
    out.push_back({"PH, 2 covariates, both tails free", d,
                   Baseline(t, phi, TailMode::Free, TailMode::Free, 0.3, 0.45), {0.4, -0.2}});
    out.push_back({"PH, 2 covariates, tied right tail", d,
                   Baseline(t, phi, TailMode::Free, TailMode::Tied, 0.3, 0), {0.4, -0.2}});
    out.push_back({"PH, 2 covariates, tied left tail", d,
                   Baseline(t, phi, TailMode::Tied, TailMode::Free, 0, 0.45), {0.4, -0.2}});
    out.push_back({"PH, 2 covariates, a single knot between free tails", d,
                   Baseline({0.3}, {-0.7}, TailMode::Free, TailMode::Free, 0.8, 0.6),
                   {0.4, -0.2}});
  }
  {
    // Ends on interior knots, at the first and at the last knot of a density
    // without tails, several in one gap and one alone in its gap.
    Observations d;
    d.columns = 2;
    add(d, -0.4, -0.4, 1.0, {0.3, 1.0});
    add(d, -1.5, 0.5, 1.0, {-0.6, 0.0});
    add(d, 0.5, 1.4, 2.0, {1.1, 1.0});
    add(d, -0.4, 0.5, 1.0, {0.2, 0.0});
    add(d, 0.7, 0.7, 1.0, {-0.9, 1.0});
    add(d, 0.8, 1.2, 1.0, {0.5, 0.0});
    add(d, -1.0, kInf, 1.0, {1.4, 1.0});
    add(d, 1.0, 1.0, 0.5, {-0.2, 1.0});
    out.push_back({"PH, 2 covariates, ends on knots, no tails", d,
                   Baseline(t, phi, TailMode::None, TailMode::None, 0, 0), {-0.3, 0.5}});
    // An event at the end of the support with covariates 0: survival 0
    // there, multiplier 1, and no survival term.
    add(d, 1.4, 1.4, 1.5, {0.0, 0.0});
    out.push_back({"PH, 2 covariates, an event at the support's end with covariates 0", d,
                   Baseline(t, phi, TailMode::None, TailMode::None, 0, 0), {-0.3, 0.5}});
  }
  return out;
}

TEST(NewtonDerivatives, AnEventAtTheSupportsEndCountsItsDensityAloneWithCovariates0) {
  const std::vector<double> t{-1.5, -0.4, 0.5, 1.4};
  Baseline base(t, {-2.0, -0.6, -0.5, -1.7}, TailMode::None, TailMode::None, 0, 0);
  base.normalise();
  Observations d;
  d.columns = 2;
  add(d, -0.4, -0.4, 1.0, {0.3, 1.0});
  add(d, -1.5, 0.5, 1.0, {-0.6, 0.0});
  add(d, 0.8, 1.2, 1.0, {0.5, 0.0});
  const std::vector<double> beta{-0.3, 0.5};
  const double without = logLikelihood(d, base, beta);
  ASSERT_TRUE(std::isfinite(without));
  Observations atEnd = d;
  add(atEnd, 1.4, 1.4, 2.0, {0.0, 0.0});
  EXPECT_NEAR(logLikelihood(atEnd, base, beta), without + 2.0 * base.logDensity(1.4), 1e-12);
  // A covariate other than 0 there gives it density 0 (nu > 1) or an
  // infinite one (nu < 1): no state of this family.
  Observations nonzero = d;
  add(nonzero, 1.4, 1.4, 2.0, {0.0, 1.0});
  EXPECT_EQ(logLikelihood(nonzero, base, beta), -kInf);
  // With a right tail the row's survival term is there, and 0 for nu = 1.
  Baseline tailed(t, base.phi(), TailMode::None, TailMode::Free, 0, 0.3);
  tailed.normalise();
  Observations below = d;
  add(below, 1.0, 1.0, 2.0, {0.0, 0.0});
  EXPECT_NEAR(logLikelihood(below, tailed, beta) - logLikelihood(d, tailed, beta),
              2.0 * tailed.logDensity(1.0), 1e-12);
}

TEST(NewtonDerivatives, GradientAndHessianMatchCentralDifferences) {
  const double h = 1e-5;
  for (Model& m : models()) {
    m.base.normalise();
    Evaluation e;
    ASSERT_TRUE(evaluate(m.data, m.base, m.beta, true, e)) << m.name;
    EXPECT_NEAR(e.loglik, logLikelihood(m.data, m.base, m.beta), 1e-12 * std::fabs(e.loglik));
    for (int i = 0; i < e.dimension; ++i) {
      const double fd = centralDifference(m.data, m.base, m.beta, i, h);
      const bool tiedSlot = (i == e.dimension - 2 && m.base.leftMode() == TailMode::Tied) ||
                            (i == e.dimension - 1 && m.base.rightMode() == TailMode::Tied);
      if (tiedSlot) {
        // A tied tail has no coordinate: folded into phi, its slot is zero.
        EXPECT_EQ(e.grad[static_cast<std::size_t>(i)], 0.0) << m.name;
        continue;
      }
      EXPECT_NEAR(e.grad[static_cast<std::size_t>(i)], fd, 1e-6 * (1.0 + std::fabs(fd)))
          << m.name << " gradient " << i;
      // Column i of the Hessian: central differences of the exact gradient.
      std::vector<double> column;
      ASSERT_TRUE(gradientDifference(m.data, m.base, m.beta, i, h, column));
      for (int j = 0; j < e.dimension; ++j) {
        const double col = column[static_cast<std::size_t>(j)];
        EXPECT_NEAR(e.h(j, i), col, 1e-5 * (1.0 + std::fabs(col)))
            << m.name << " hessian " << j << "," << i;
        EXPECT_EQ(e.h(i, j), e.h(j, i)) << m.name;
      }
    }
    // The log-likelihood does not see a common shift of phi.
    double shiftSum = 0.0;
    for (int j = 0; j < m.base.size(); ++j)
      shiftSum += e.grad[static_cast<std::size_t>(static_cast<int>(m.beta.size()) + j)];
    EXPECT_NEAR(shiftSum, 0.0, 1e-9) << m.name;
  }
}

TEST(NewtonDerivatives, GrowingATailFromZeroHasTheOneSidedDerivative) {
  // A free tail at scale 0 (no tail): the gradient in the scale is the
  // forward difference, and the likelihood is finite on both sides of it.
  Observations d;
  add(d, -1.0, -1.0);
  add(d, 0.1, 0.9);
  add(d, 0.4, 0.4);
  Baseline base({-1.0, 0.0, 1.0}, {-1.0, -0.3, -0.9}, TailMode::Free, TailMode::Free, 0.0, 0.0);
  base.normalise();
  Evaluation e;
  ASSERT_TRUE(evaluate(d, base, {}, true, e));
  for (int slot : {3, 4}) {
    Baseline up = base;
    std::vector<double> beta;
    const double h = 1e-7;
    shift(up, beta, slot, h);
    const double forward = (logLikelihood(d, up, beta) - e.loglik) / h;
    EXPECT_NEAR(e.grad[static_cast<std::size_t>(slot)], forward, 1e-5) << slot;
    EXPECT_LT(e.grad[static_cast<std::size_t>(slot)], 0.0);  // a tail only costs here
  }
}

TEST(NewtonDerivatives, AnObservationWithoutProbabilityGivesMinusInfinity) {
  Observations d;
  add(d, 2.0, 2.0);  // beyond the last knot, no right tail
  Baseline base({-1.0, 1.0}, {-1.0, -1.0}, TailMode::None, TailMode::None, 0, 0);
  Evaluation e;
  EXPECT_FALSE(evaluate(d, base, {}, true, e));
  EXPECT_EQ(e.loglik, -kInf);
  Baseline rising({-1.0, 1.0}, {-1.0, 0.0}, TailMode::None, TailMode::Tied, 0, 0);
  Observations inside;
  add(inside, 0.0, 0.0);
  EXPECT_EQ(logLikelihood(inside, rising, {}), -kInf);  // a tied tail that does not decay
}

}  // namespace
