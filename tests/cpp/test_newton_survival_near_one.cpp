// A covariate far from 0 on the positive side (a calendar year) with a
// multiplier nu = exp(x'beta) near 1e13: the baseline's survival at the data
// lies within 1e-11 of 1 and each row's nu log S is of order 1. The value
// and derivatives must be those of a long-double evaluation of log S from
// the mass below the point; log M - log Z loses the digits that nu
// multiplies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Evaluation;
using tarvemix::newton::evaluate;
using tarvemix::newton::logLikelihood;
using tarvemix::newton::MassScale;

// The mass of (-Inf, x] of the unnormalised baseline (no left tail, a right
// tail of scale u), in long double.
long double belowLong(const Baseline& b, long double x) {
  const std::vector<double>& t = b.knots();
  const std::vector<double>& phi = b.phi();
  const std::size_t k = t.size() - 1;
  long double m = 0;
  for (std::size_t j = 0; j < k && x > t[j]; ++j) {
    const long double hi = std::min<long double>(x, t[j + 1]);
    const long double slope =
        (static_cast<long double>(phi[j + 1]) - phi[j]) / (t[j + 1] - t[j]);
    m += (std::exp(phi[j] + slope * (hi - t[j])) - std::exp(static_cast<long double>(phi[j]))) /
         slope;
  }
  const long double u = b.rightScale();
  if (x > t[k]) m += u * std::exp(static_cast<long double>(phi[k])) * -std::expm1(-(x - t[k]) / u);
  return m;
}

long double loglikLong(const Observations& d, const Baseline& b, const std::vector<double>& beta) {
  const long double total = belowLong(b, kInf);
  auto logS = [&](double x) {
    if (x == -kInf) return 0.0L;
    if (x == kInf) return -static_cast<long double>(INFINITY);
    return std::log1p(-belowLong(b, x) / total);
  };
  long double ll = 0;
  for (int i = 0; i < d.size(); ++i) {
    long double eta = 0;
    for (int c = 0; c < d.columns; ++c)
      eta += static_cast<long double>(beta[static_cast<std::size_t>(c)]) *
             d.covariates[static_cast<std::size_t>(i * d.columns + c)];
    const long double nu = std::exp(eta);
    const double l = d.left[static_cast<std::size_t>(i)];
    const double r = d.right[static_cast<std::size_t>(i)];
    const long double w = d.weight[static_cast<std::size_t>(i)];
    const long double a = logS(l);
    if (l == r) {
      ll += w * (eta + logDensityLong(b, l) - std::log(total) + (nu - 1) * a);
    } else {
      ll += w * (nu * a + std::log(-std::expm1(nu * (logS(r) - a))));
    }
  }
  return ll;
}

// Knots 0..3, the density rising from e^-34 to e^0 by knot 2: below 1.2 the
// mass below a point is under 1e-11 of the total. Years near 2000 with beta
// 0.015 give nu = e^30 = 1.1e13.
struct NearOne {
  Observations data;
  Baseline base{{0.0, 1.0, 2.0, 3.0}, {-34.0, -28.0, 0.0, -2.0}, TailMode::None,
                TailMode::Free,       0.0,                         0.5};
  std::vector<double> beta{0.015};
  // Rows: exact times, then right-censored ones, then (with `intervals`)
  // the other censored kinds.
  explicit NearOne(bool censored, bool intervals = true) {
    data.columns = 1;
    add(data, 0.3, 0.3, 1.0, {1995.0});
    add(data, 0.5, 0.5, 2.0, {2000.0});
    add(data, 0.8, 0.8, 1.0, {1990.0});
    add(data, 1.2, 1.2, 1.0, {1992.0});
    if (!censored) return;
    add(data, 0.6, kInf, 1.0, {1998.0});
    add(data, 1.1, kInf, 1.0, {1991.0});
    if (!intervals) return;
    add(data, 0.4, 0.9, 1.0, {1997.0});         // both ends near 1
    add(data, 0.7, 2.5, 1.0, {1994.0});         // the far end where S is not near 1
    add(data, -kInf, 0.7, 1.0, {1996.0});       // left-censored
    add(data, 0.45, 0.4501, 1.0, {2000.0});     // a narrow interval
  }
};

TEST(NewtonSurvivalNearOne, ValueEqualsLongDoubleFromTheMassBelow) {
  for (bool censored : {false, true}) {
    const NearOne m(censored);
    const double expected = static_cast<double>(loglikLong(m.data, m.base, m.beta));
    ASSERT_TRUE(std::isfinite(expected)) << censored;
    // The rows' nu log S are of order 1 to 100: the test is one of the
    // digits that nu = 1e13 multiplies.
    const double tolerance = 1e-10 * (1.0 + std::fabs(expected));
    EXPECT_NEAR(logLikelihood(m.data, m.base, m.beta), expected, tolerance) << censored;
    EXPECT_NEAR(logLikelihood(m.data, m.base, m.beta, MassScale::LogScaled), expected, tolerance)
        << censored;
    for (MassScale scale : {MassScale::Automatic, MassScale::LogScaled}) {
      Evaluation e;
      ASSERT_TRUE(evaluate(m.data, m.base, m.beta, true, e, scale)) << censored;
      EXPECT_NEAR(e.loglik, expected, tolerance) << censored;
    }
  }
}

TEST(NewtonSurvivalNearOne, GradientInTheCoefficientEqualsLongDoubleDifferences) {
  const NearOne m(true);
  Evaluation e;
  ASSERT_TRUE(evaluate(m.data, m.base, m.beta, true, e));
  // beta multiplies years near 2000: a step of 1e-8 moves eta by 2e-5.
  const double bu = m.beta[0] + 1e-8;
  const double bd = m.beta[0] - 1e-8;
  const long double up = loglikLong(m.data, m.base, {bu});
  const long double down = loglikLong(m.data, m.base, {bd});
  const double fd = static_cast<double>((up - down) / (static_cast<long double>(bu) - bd));
  EXPECT_NEAR(e.grad[0], fd, 1e-6 * (1.0 + std::fabs(fd)));
}

TEST(NewtonSurvivalNearOne, BaselineDerivativesOfExactAndRightCensoredRowsEqualDifferences) {
  // Exact and right-censored rows take their baseline derivatives from the
  // mass below the point; against differences of the long-double value
  // (gradient) and of the gradient (Hessian).
  const NearOne m(true, false);
  Evaluation e;
  ASSERT_TRUE(evaluate(m.data, m.base, m.beta, true, e));
  const int leftSlot = e.dimension - 2;  // no left tail
  for (int i = 1; i < e.dimension; ++i) {
    if (i == leftSlot) continue;
    const double h = i == e.dimension - 1 ? 1e-6 * m.base.rightScale() : 1e-6;
    Baseline up = m.base, down = m.base;
    std::vector<double> bu = m.beta, bd = m.beta;
    shift(up, bu, i, h);
    shift(down, bd, i, -h);
    const double fd =
        static_cast<double>((loglikLong(m.data, up, bu) - loglikLong(m.data, down, bd)) / (2 * h));
    EXPECT_NEAR(e.grad[static_cast<std::size_t>(i)], fd, 1e-6 * (1.0 + std::fabs(fd)))
        << "gradient " << i;
  }
  for (int i = 0; i < e.dimension; ++i) {
    if (i == leftSlot) continue;
    const double h = i == 0 ? 1e-9 : i == e.dimension - 1 ? 1e-5 * m.base.rightScale() : 1e-5;
    std::vector<double> column;
    ASSERT_TRUE(gradientDifference(m.data, m.base, m.beta, i, h, column));
    for (int j = 0; j < e.dimension; ++j) {
      if (j == leftSlot) continue;
      const double col = column[static_cast<std::size_t>(j)];
      EXPECT_NEAR(e.h(j, i), col, 1e-4 * (1.0 + std::fabs(col))) << "Hessian " << j << "," << i;
    }
  }
}

}  // namespace
