// The log-likelihood's derivatives where masses above an observation's ends
// underflow (a right tail of tiny scale, a last segment falling by hundreds
// of log units): finite, equal to central differences, and available for
// exactly the states whose log-likelihood is finite.
#include <gtest/gtest.h>

#include <algorithm>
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
  // which crosses the smallest mass the derivatives can use as doubles as k
  // passes 282 (below it both evaluations hold the masses in log space).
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
  // The sweep crosses the limit of doubles, and every state keeps a finite
  // log-likelihood.
  EXPECT_GT(finite, 0);
  EXPECT_EQ(infinite, 0);
}

// Survival far into a right tail of scale u beyond the last knot K:
// S(x) = u exp(phi_K - (x - t_K) / u), in logs log u + phi_K - (x - t_K) / u
// whatever the distance. The closed-form log-likelihood of a data set whose
// censored times lie 680 and 800 scales into the tail (masses of 1e-296 and
// 1e-349, below the smallest usable and the smallest double), computed here
// from the knots alone.
double logSurvivalClosedForm(const Baseline& b, double x) {
  const std::vector<double>& t = b.knots();
  const std::vector<double>& phi = b.phi();
  const std::size_t k = t.size() - 1;
  const double u = b.rightScale();
  if (x >= t[k]) return std::log(u) + phi[k] - (x - t[k]) / u;
  double s = u * std::exp(phi[k]);
  for (std::size_t j = 0; j < k; ++j) {
    const double lo = std::max(x, t[j]);
    if (lo >= t[j + 1]) continue;
    const double slope = (phi[j + 1] - phi[j]) / (t[j + 1] - t[j]);
    const double a = phi[j] + slope * (lo - t[j]);
    s += (std::exp(phi[j + 1]) - std::exp(a)) / slope;
  }
  return std::log(s);
}

double logDensityClosedForm(const Baseline& b, double x) {
  const std::vector<double>& t = b.knots();
  const std::vector<double>& phi = b.phi();
  for (std::size_t j = 0; j + 1 < t.size(); ++j)
    if (x >= t[j] && x <= t[j + 1])
      return phi[j] + (phi[j + 1] - phi[j]) * (x - t[j]) / (t[j + 1] - t[j]);
  return phi.back() - (x - t.back()) / b.rightScale();
}

// Exact times and intervals (l, r] under proportional hazards (nu = 1 and
// no covariates for the univariate fit).
double closedFormLoglik(const Observations& d, const Baseline& b, const std::vector<double>& beta) {
  const double logZ = logSurvivalClosedForm(b, b.knots()[0]);  // no left tail
  double ll = 0.0;
  for (int i = 0; i < d.size(); ++i) {
    const double eta = d.columns ? d.linearPredictor(i, beta) : 0.0;
    const double nu = std::exp(eta);
    const double l = d.left[static_cast<std::size_t>(i)];
    const double r = d.right[static_cast<std::size_t>(i)];
    const double a = logSurvivalClosedForm(b, l) - logZ;
    if (l == r) {
      ll += eta + logDensityClosedForm(b, l) - logZ + (nu - 1.0) * a;
    } else {
      const double z = r == kInf ? -kInf : nu * (logSurvivalClosedForm(b, r) - logZ - a);
      ll += nu * a + std::log(-std::expm1(z));
    }
  }
  return ll;
}

TEST(NewtonUnderflow, FarRightTailSurvivalIsFiniteAndMatchesItsClosedForm) {
  struct Case {
    const char* name;
    int columns;
    double scale;
  };
  // A scale of 0.005: the step into a steeper tail, where the masses fall
  // to exp(-1600).
  for (const Case& c : {Case{"ph", 1, 0.01}, Case{"ph steeper", 1, 0.005},
                        Case{"univariate", 0, 0.01}, Case{"univariate steeper", 0, 0.005}}) {
    Observations d;
    d.columns = c.columns;
    auto x = [&](double v) { return c.columns ? std::vector<double>{v} : std::vector<double>{}; };
    add(d, 0.5, 0.5, 1.0, x(1.0));
    add(d, 1.5, 1.5, 1.0, x(-0.5));
    add(d, 1.2, kInf, 1.0, x(0.3));
    add(d, 2.0 + 6.8, kInf, 1.0, x(-2.0));
    add(d, 2.0 + 8.0, kInf, 1.0, x(-3.0));
    if (c.columns) {
      // Both ends in the tail, and one end in the tail.
      add(d, 2.0 + 7.0, 2.0 + 7.05, 1.0, x(0.5));
      add(d, 1.5, 2.0 + 6.9, 1.0, x(0.2));
      // An exact time in the far tail.
      add(d, 2.0 + 7.2, 2.0 + 7.2, 1.0, x(-4.0));
    }
    Baseline base({0.0, 1.0, 2.0}, {-1.0, 0.0, -1.0}, TailMode::None, TailMode::Free, 0.0, c.scale);
    base.normalise();
    const std::vector<double> beta = c.columns ? std::vector<double>{0.4} : std::vector<double>{};
    const double expected = closedFormLoglik(d, base, beta);
    ASSERT_TRUE(std::isfinite(expected)) << c.name;
    const double value = logLikelihood(d, base, beta);
    EXPECT_NEAR(value, expected, 1e-10 * std::fabs(expected)) << c.name;
    Evaluation e;
    ASSERT_TRUE(evaluate(d, base, beta, true, e)) << c.name;
    ASSERT_TRUE(allFinite(e)) << c.name;
    EXPECT_NEAR(e.loglik, expected, 1e-10 * std::fabs(expected)) << c.name;
    const int scaleSlot = e.dimension - 1;
    for (int i = 0; i < e.dimension; ++i) {
      if (i == e.dimension - 2) continue;  // no left tail
      // The gradient in the scale is large (about d / u^2 per time): a wider
      // step in the others keeps the differences of it above its rounding.
      const double h = i == scaleSlot ? 1e-4 * c.scale * c.scale : 1e-4;
      const double fd = centralDifference(d, base, beta, i, h);
      EXPECT_NEAR(e.grad[static_cast<std::size_t>(i)], fd, 1e-6 * (1.0 + std::fabs(fd)))
          << c.name << " " << i;
      std::vector<double> column;
      ASSERT_TRUE(gradientDifference(d, base, beta, i, h, column)) << c.name;
      for (int j = 0; j < e.dimension; ++j) {
        if (j == e.dimension - 2) continue;
        const double col = column[static_cast<std::size_t>(j)];
        EXPECT_NEAR(e.h(j, i), col, 1e-5 * (1.0 + std::fabs(col))) << c.name << " " << j << "," << i;
      }
    }
  }
}

}  // namespace

// Survival to the censored times far below 1e-154 within the knots (a
// covariate whose multipliers are all small: S0 = S^(1 / nu) at the data):
// products of two log-mass gradients of such a mass must not go through
// 1 / M^2, which overflows there.
TEST(NewtonUnderflow, HessianIsFiniteWhereTheSurvivalFallsBelowTheSquareRootOfTheRange) {
  for (double drop : {360.0, 500.0, 620.0}) {
    Observations d;
    d.columns = 1;
    add(d, 0.5, 0.5, 1.0, {1.0});
    add(d, 1.6, 1.6, 1.0, {0.98});
    add(d, 1.5, kInf, 1.0, {0.99});
    add(d, 1.8, kInf, 1.0, {1.0});
    add(d, 0.3, 1.7, 1.0, {0.97});
    add(d, 1.2, 1.9, 1.0, {1.0});
    Baseline base({0.0, 1.0, 2.0}, {0.0, -0.4 * drop, -drop}, TailMode::None, TailMode::Free, 0.0,
                  0.01);
    base.normalise();
    const std::vector<double> beta{-5.0};
    Evaluation e;
    ASSERT_TRUE(evaluate(d, base, beta, true, e)) << drop;
    ASSERT_TRUE(allFinite(e)) << drop;
    const int scaleSlot = e.dimension - 1;
    for (int i = 0; i < e.dimension; ++i) {
      if (i == e.dimension - 2) continue;  // no left tail
      const double h = i == scaleSlot ? 1e-7 : 1e-5;
      std::vector<double> column;
      ASSERT_TRUE(gradientDifference(d, base, beta, i, h, column));
      for (int j = 0; j < e.dimension; ++j) {
        if (j == e.dimension - 2) continue;
        const double col = column[static_cast<std::size_t>(j)];
        EXPECT_NEAR(e.h(j, i), col, 1e-5 * (1.0 + std::fabs(col))) << drop << ": " << j << "," << i;
      }
    }
  }
}
