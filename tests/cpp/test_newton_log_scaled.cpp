// Masses above points held in log space (each in a unit of its own): where
// the ordinary evaluation is finite too, the same value, gradient and
// Hessian; where the baseline's survival at the data lies far below the
// range of doubles, the value of a long-double closed form and derivatives
// equal to central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Evaluation;
using tarvemix::newton::evaluate;
using tarvemix::newton::logLikelihood;
using tarvemix::newton::MassScale;

struct Shape {
  const char* name;
  TailMode left;
  TailMode right;
  double leftScale;
  double rightScale;
};

// Concave on [-4, 4]; free tails within their margins (end slopes 2.75).
Baseline makeBase(const Shape& s) {
  Baseline b({-4.0, -1.5, 0.0, 1.5, 4.0}, {-8.0, -1.125, 0.0, -1.125, -8.0}, s.left, s.right,
             s.leftScale, s.rightScale);
  b.normalise();
  return b;
}

// The data with one covariate column from a normal law (none for the
// univariate fit), keeping what lies inside [-4, 4] for shapes without tails.
Observations withCovariate(const Observations& in, int columns, unsigned seed, bool bounded) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Observations out;
  out.columns = columns;
  for (int i = 0; i < in.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    double l = in.left[si];
    double r = in.right[si];
    if (bounded) {
      if (l != -kInf) l = std::max(l, -3.9);
      if (r != kInf) r = std::min(r, 3.9);
      if (l > r) continue;
    }
    std::vector<double> x;
    if (columns) x.push_back(normal(rng));
    add(out, l, r, in.weight[si], x);
  }
  return out;
}

TEST(NewtonLogScaled, AgreesWithTheOrdinaryEvaluationWhereBothAreFinite) {
  const Shape shapes[] = {
      {"no tails", TailMode::None, TailMode::None, 0.0, 0.0},
      {"free tails", TailMode::Free, TailMode::Free, 0.3, 0.3},
      {"free right tail at zero scale", TailMode::Free, TailMode::Free, 0.2, 0.0},
      {"tied tails", TailMode::Tied, TailMode::Tied, 0.0, 0.0},
      {"right tail only", TailMode::None, TailMode::Free, 0.0, 0.25},
  };
  const Kind kinds[] = {Kind::Right, Kind::Mixed, Kind::Left, Kind::Exact, Kind::Interval};
  int compared = 0;
  for (const Shape& s : shapes) {
    const Baseline base = makeBase(s);
    for (Kind kind : kinds) {
      for (int columns : {1, 0}) {
        // The univariate fit holds masses above points only for right-censored rows.
        if (columns == 0 && kind != Kind::Right && kind != Kind::Mixed) continue;
        const DataSet set = makeDataSet(kind, 40, 11u + static_cast<unsigned>(kind));
        const bool bounded = s.left == TailMode::None || s.right == TailMode::None;
        const Observations d = withCovariate(set.data, columns, 5u, bounded);
        const std::vector<double> beta = columns ? std::vector<double>{0.7} : std::vector<double>{};
        const std::string label = std::string(s.name) + " / " + set.name + " / p = " +
                                  std::to_string(columns);
        const double plain = logLikelihood(d, base, beta);
        const double scaled = logLikelihood(d, base, beta, MassScale::LogScaled);
        ASSERT_TRUE(std::isfinite(plain)) << label;
        EXPECT_NEAR(scaled, plain, 1e-12 * (1.0 + std::fabs(plain))) << label;
        Evaluation e0, e1;
        ASSERT_TRUE(evaluate(d, base, beta, true, e0)) << label;
        ASSERT_TRUE(evaluate(d, base, beta, true, e1, MassScale::LogScaled)) << label;
        EXPECT_NEAR(e1.loglik, e0.loglik, 1e-12 * (1.0 + std::fabs(e0.loglik))) << label;
        EXPECT_EQ(e1.rightTailBlocked, e0.rightTailBlocked) << label;
        for (std::size_t i = 0; i < e0.grad.size(); ++i)
          EXPECT_NEAR(e1.grad[i], e0.grad[i], 1e-10 * (1.0 + std::fabs(e0.grad[i])))
              << label << " gradient " << i;
        for (std::size_t i = 0; i < e0.hess.size(); ++i)
          EXPECT_NEAR(e1.hess[i], e0.hess[i], 1e-9 * (1.0 + std::fabs(e0.hess[i])))
              << label << " Hessian " << i;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 5 * 7);
}

// The proportional-hazards log-likelihood in long double, whose range
// (down to about 1e-4951) holds masses of exp(-6000): log S0 from the sum
// of the pieces' masses above a point, the right tail's in closed form.
long double logAboveLong(const Baseline& b, double x) {
  const std::vector<double>& t = b.knots();
  const std::vector<double>& phi = b.phi();
  const std::size_t k = t.size() - 1;
  const long double u = b.rightScale();
  if (x >= t[k]) return u > 0 ? std::log(u) + phi[k] - (x - t[k]) / u : -INFINITY;
  long double s = u * std::exp(static_cast<long double>(phi[k]));
  for (std::size_t j = 0; j < k; ++j) {
    const long double lo = std::max(x, t[j]);
    if (lo >= t[j + 1]) continue;
    const long double slope = (static_cast<long double>(phi[j + 1]) - phi[j]) / (t[j + 1] - t[j]);
    const long double a = phi[j] + slope * (lo - t[j]);
    s += (std::exp(static_cast<long double>(phi[j + 1])) - std::exp(a)) / slope;
  }
  return std::log(s);
}

long double loglikLong(const Observations& d, const Baseline& b, const std::vector<double>& beta) {
  const long double logZ = logAboveLong(b, b.knots()[0]);  // no left tail
  long double ll = 0;
  for (int i = 0; i < d.size(); ++i) {
    const long double eta = d.linearPredictor(i, beta);
    const long double nu = std::exp(eta);
    const double l = d.left[static_cast<std::size_t>(i)];
    const double r = d.right[static_cast<std::size_t>(i)];
    const long double a = l == -kInf ? 0 : logAboveLong(b, l) - logZ;
    if (l == r) {
      ll += eta + logDensityLong(b, l) - logZ + (nu - 1) * a;
    } else {
      const long double z = r == kInf ? -INFINITY : nu * (logAboveLong(b, r) - logZ - a);
      ll += nu * a + std::log(-std::expm1(z));
    }
  }
  return ll;
}

// A baseline falling by hundreds to thousands of log units over the data, as
// at a fit with a covariate far from 0 (nu = exp(x'beta) about exp(-6) at
// the data): every mass above the data's times past the first knot is far
// below the smallest double.
struct FarBelow {
  Observations data;
  Baseline base;
  std::vector<double> beta{-0.06};
  explicit FarBelow(double scale)
      : base({0.0, 1.0, 2.0, 3.0}, {0.0, -0.3 * scale, -0.9 * scale, -2.0 * scale}, TailMode::None,
             TailMode::Free, 0.0, 0.5 / scale) {
    data.columns = 1;
    add(data, 0.4, 0.4, 1.0, {90.0});
    add(data, 1.5, 1.5, 1.0, {100.0});
    add(data, 2.6, 2.6, 1.0, {110.0});
    add(data, 1.2, kInf, 1.0, {95.0});
    add(data, 2.8, kInf, 1.0, {105.0});
    add(data, 1.5, 2.7, 1.0, {100.0});
    add(data, 2.2, 2.25, 1.0, {120.0});
    add(data, -kInf, 1.9, 1.0, {80.0});
    add(data, 3.0 + 0.2 / scale, 3.0 + 0.3 / scale, 1.0, {100.0});  // in the tail
    add(data, 2.9, 3.0 + 0.1 / scale, 1.0, {100.0});                // across its start
    base.normalise();
  }
};

TEST(NewtonLogScaled, FiniteWhereMassesLeaveTheRangeOfDoublesAndEqualToLongDouble) {
  if (std::numeric_limits<long double>::max_exponent10 < 1500)
    GTEST_SKIP() << "long double has no wider range here";
  for (double scale : {1000.0, 3000.0}) {
    const FarBelow m(scale);
    // The masses above the times past the first knot underflow as doubles.
    ASSERT_EQ(std::exp(m.base.phi()[2]), 0.0);
    const double expected = static_cast<double>(loglikLong(m.data, m.base, m.beta));
    ASSERT_TRUE(std::isfinite(expected)) << scale;
    const double value = logLikelihood(m.data, m.base, m.beta);
    EXPECT_NEAR(value, expected, 1e-11 * std::fabs(expected)) << scale;
    Evaluation e;
    ASSERT_TRUE(evaluate(m.data, m.base, m.beta, true, e)) << scale;
    EXPECT_NEAR(e.loglik, expected, 1e-11 * std::fabs(expected)) << scale;
    for (double v : e.grad) ASSERT_TRUE(std::isfinite(v)) << scale;
    for (double v : e.hess) ASSERT_TRUE(std::isfinite(v)) << scale;
    const int leftSlot = e.dimension - 2;  // no left tail
    const int scaleSlot = e.dimension - 1;
    for (int i = 0; i < e.dimension; ++i) {
      if (i == leftSlot) continue;
      // beta multiplies covariates near 100; the tail's step is 1e-3 of its
      // scale (smaller ones drown in the rounding of the log-likelihood).
      const double h = i == 0 ? 1e-7 : i == scaleSlot ? 1e-3 * m.base.rightScale() : 1e-5;
      const double fd = centralDifference(m.data, m.base, m.beta, i, h);
      EXPECT_NEAR(e.grad[static_cast<std::size_t>(i)], fd, 1e-5 * (1.0 + std::fabs(fd)))
          << scale << " gradient " << i;
      std::vector<double> column;
      ASSERT_TRUE(gradientDifference(m.data, m.base, m.beta, i, h, column)) << scale;
      for (int j = 0; j < e.dimension; ++j) {
        if (j == leftSlot) continue;
        const double col = column[static_cast<std::size_t>(j)];
        EXPECT_NEAR(e.h(j, i), col, 1e-5 * (1.0 + std::fabs(col)))
            << scale << " Hessian " << j << "," << i;
      }
    }
  }
}

TEST(NewtonLogScaled, AStateWithoutMassAboveAnObservationIsStillRefused) {
  // No right tail: an exact time at the last knot has no survival to count,
  // however the masses are held.
  Observations d;
  d.columns = 1;
  add(d, 0.5, 0.5, 1.0, {1.0});
  add(d, 2.0, 2.0, 1.0, {0.5});
  Baseline base({0.0, 1.0, 2.0}, {0.0, -900.0, -2000.0}, TailMode::None, TailMode::None, 0.0, 0.0);
  const std::vector<double> beta{0.2};
  EXPECT_EQ(logLikelihood(d, base, beta), -kInf);
  EXPECT_EQ(logLikelihood(d, base, beta, MassScale::LogScaled), -kInf);
  Evaluation e;
  EXPECT_FALSE(evaluate(d, base, beta, true, e));
  EXPECT_FALSE(evaluate(d, base, beta, true, e, MassScale::LogScaled));
}

}  // namespace
