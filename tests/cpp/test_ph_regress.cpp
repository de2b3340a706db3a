// Newton steps on the regression coefficients and the second derivatives
// over coefficients and knot values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/fitCoxPH.h"
#include "phTestUtil.h"

using tarvemix::model::LogConCenPH;

namespace {

using phtest::Obs;

const std::vector<double> kX = {0, 0.5, 1, 1.5, 2, 3};
const std::vector<int> kKnots = {0, 2, 5};
const std::vector<double> kB = phtest::piecewiseLinear(kX, kKnots, {-1, 0, -2});

// Exact times only, each group with its own indicator covariate: with the
// baseline fixed, group g at survival S maximises at beta_g = -log(-log S).
TEST(PHRegress, NewtonStepsReachTheKnownMaximum) {
  std::vector<Obs> obs;
  for (int i = 0; i < 4; ++i) obs.push_back({3, 3, {1, 0}});
  for (int i = 0; i < 3; ++i) obs.push_back({1, 1, {0, 1}});
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, obs, 2);
  m.llk();
  const double target0 = -std::log(-std::log(1 - m.cumMass[3]));
  const double target1 = -std::log(-std::log(1 - m.cumMass[1]));

  const double firstGain = m.updateRegress();
  EXPECT_GT(firstGain, 0.0);
  double gain = firstGain;
  for (int it = 0; it < 30 && gain > 1e-10; ++it) gain = m.updateRegress();
  EXPECT_LE(gain, 1e-10);
  EXPECT_NEAR(m.regCoefs[0], target0, 1e-6);
  EXPECT_NEAR(m.regCoefs[1], target1, 1e-6);
  // The baseline is never touched, and nu follows the accepted coefficients.
  for (std::size_t j = 0; j < kX.size(); ++j) EXPECT_EQ(m.b[j], kB[j]);
  EXPECT_NEAR(m.nu[0], std::exp(m.regCoefs[0]), 1e-15);
  EXPECT_NEAR(m.nu[6], std::exp(m.regCoefs[1]), 1e-15);
}

TEST(PHRegress, DerivativeProbesRestoreTheCoefficients) {
  const std::vector<Obs> obs = {{1, 1, {1, 0.5}}, {0, 3, {-1, 1}}, {2, 5, {0.3, -0.2}}};
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, obs, 2);
  phtest::setCoefs(m, {0.25, -0.4});
  m.calcNuDerv();
  EXPECT_NEAR(m.regCoefs[0], 0.25, 1e-15);
  EXPECT_NEAR(m.regCoefs[1], -0.4, 1e-15);
  EXPECT_NEAR(m.nu[0], std::exp(0.25 * 1 + -0.4 * 0.5), 1e-15);
  // Central differences of nullk; the mixed entry is divided by 4h^2.
  EXPECT_DOUBLE_EQ(m.nuGrad[0], (m.llkUp[0] - m.llkDown[0]) / (2 * m.h));
  EXPECT_EQ(m.nuHess[0][1], m.nuHess[1][0]);
  EXPECT_LT(m.nuHess[0][0], 0.0);
}

TEST(PHRegress, ZeroCovariateColumnTakesTheRidgeOfOne) {
  // The second column is all zeros: its Hessian diagonal is exactly 0, the
  // plain factorisation fails and the ridge 1 succeeds.
  const std::vector<Obs> obs = {{3, 3, {1, 0}}, {3, 3, {1, 0}}, {1, 1, {0.5, 0}}, {2, 5, {-1, 0}}};
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, obs, 2);
  const double gain = m.updateRegress();
  // nuGrad and nuHess hold the negated gradient and Hessian afterwards.
  ASSERT_EQ(m.nuHess[1][1], 0.0);
  EXPECT_GT(gain, 0.0);
  // (its mixed entry is zero up to rounding)
  EXPECT_NEAR(m.regCoefs[1], 0.0, 1e-7);
  const double ridged = -m.nuGrad[0] / (m.nuHess[0][0] + 1.0);
  const double plain = -m.nuGrad[0] / m.nuHess[0][0];
  EXPECT_GT(std::fabs(ridged - plain), 1e-3);
  EXPECT_NEAR(m.regCoefs[0], ridged, 1e-6);
}

TEST(PHRegress, StepThatAlwaysWorsensIsWithdrawn) {
  // From beta = -6 the Newton step (about 1/(u e^-6)) lands where every
  // offset down to s/32 is still far worse: the coefficient returns.
  std::vector<Obs> obs(5, Obs{3, 3, {1.0}});
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, obs, 1);
  phtest::setCoefs(m, {-6.0});
  const double gain = m.updateRegress();
  ASSERT_GT(-m.nuGrad[0] / m.nuHess[0][0], 100.0);  // the full step was huge
  EXPECT_NEAR(m.regCoefs[0], -6.0, 1e-9);
  EXPECT_NEAR(gain, 0.0, 1e-9);
  EXPECT_NEAR(m.nu[0], std::exp(-6.0), 1e-12);
}

// A step that worsens the likelihood is halved back: the coefficient ends at
// the first of s, s/2, ..., s/32 that is not worse than the start, or at the
// start, as a twin model evaluated at each offset says. The farther the
// start from the maximum, the more the full step overshoots; the table has
// a start for every outcome (halvings -1: withdrawn).
TEST(PHRegress, WorseningStepEndsAtTheFirstOffsetNotWorse) {
  const std::vector<Obs> obs(5, Obs{3, 3, {1.0}});
  const struct {
    double start;
    int halvings;
  } cases[] = {{-1.0, 0}, {-1.5, 1}, {-2.5, 2}, {-3.5, 3}, {-4.5, 4}, {-5.25, 5}, {-6.0, -1}};
  for (const auto& c : cases) {
    LogConCenPH m = phtest::makeModel(kX, kB, kKnots, obs, 1);
    phtest::setCoefs(m, {c.start});
    const double l0 = m.llk();
    const LogConCenPH::RegressionStep step = m.regressionStep();
    ASSERT_FALSE(step.failed) << c.start;
    const double s = -m.nuGrad[0] / m.nuHess[0][0];

    LogConCenPH twin = phtest::makeModel(kX, kB, kKnots, obs, 1);
    int accepted = -1;
    double lAccepted = l0;
    for (int t = 0; t <= 5 && accepted < 0; ++t) {
      twin.regCoefs[0] = c.start + std::ldexp(s, -t);
      const double lt = twin.nullk();
      if (!(l0 > lt)) {
        accepted = t;
        lAccepted = lt;
      }
    }
    ASSERT_EQ(accepted, c.halvings) << "the fixture no longer reaches this case: " << c.start;
    const double expected = accepted < 0 ? c.start : c.start + std::ldexp(s, -accepted);
    EXPECT_NEAR(m.regCoefs[0], expected, 1e-12 * (1.0 + std::fabs(s))) << c.start;
    EXPECT_NEAR(step.gain, lAccepted - l0, 1e-10) << c.start;
    EXPECT_GE(step.gain, 0.0) << c.start;
    EXPECT_NEAR(m.nu[0], std::exp(m.regCoefs[0]), 1e-12) << c.start;
  }
}

TEST(PHRegress, ImpossibleStateReturnsOneAndKeepsCoefficients) {
  std::vector<double> b = kB;
  b[5] = tarvemix::kNegInf;  // the interval (4, 5) has probability 0
  LogConCenPH m = phtest::makeModel(kX, b, {0, 2, 4}, {{1, 1, {1.0}}, {4, 5, {0.5}}}, 1);
  phtest::setCoefs(m, {0.7});
  EXPECT_EQ(m.updateRegress(), LogConCenPH::kRegressFailedGain);
  EXPECT_EQ(m.regCoefs[0], 0.7);
  const LogConCenPH::RegressionStep step = m.regressionStep();
  EXPECT_TRUE(step.failed);
  EXPECT_EQ(m.regCoefs[0], 0.7);
}

TEST(PHRegress, NoCoefficientsMeansNothingToSolve) {
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, {{1, 1, {}}, {0, 3, {}}}, 0);
  EXPECT_EQ(m.updateRegress(), 0.0);
  EXPECT_EQ(m.coefCount(), 0);
}

TEST(PHSecondDerivatives, SymmetricAndParametersRestored) {
  const std::vector<Obs> obs = {{1, 1, {1, 0.5}}, {3, 3, {0, 1}},     {0, 3, {-1, 1}},
                                {2, 5, {0.3, -0.2}}, {1, 4, {0.5, 0.5}}, {4, 4, {-0.5, 0}}};
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, obs, 2, 0.05, 0.02);
  phtest::setCoefs(m, {0.3, -0.2});
  const int dim = 2 + 3;
  for (int t = 0; t < dim; ++t) {
    for (int u = 0; u < t; ++u) {
      const double tu = m.partialDerCovOrBase(t, u);
      const double ut = m.partialDerCovOrBase(u, t);
      EXPECT_NEAR(tu, ut, 1e-5 * (1 + std::fabs(tu))) << t << "," << u;
    }
    EXPECT_LT(m.partialDerCovOrBase(t, t), 0.0) << t;
  }
  for (std::size_t j = 0; j < kX.size(); ++j) EXPECT_NEAR(m.b[j], kB[j], 1e-12);
  EXPECT_NEAR(m.regCoefs[0], 0.3, 1e-15);
  EXPECT_NEAR(m.regCoefs[1], -0.2, 1e-15);
}

// A model whose log-likelihood is the quadratic -1/2 theta' A theta + c' theta
// in theta = (coefficients, values at the active knots).
class QuadraticPH : public LogConCenPH {
 public:
  QuadraticPH(const std::vector<std::vector<double>>& A, int k)
      : LogConCenPH(0, kX, kB, {1}, {1}, kKnots, false, 0, 0, phtest::matrixOf({{0, 0}}, k), k),
        A_(A) {}
  double llk() override {
    std::vector<double> theta;
    for (int j = 0; j < coefCount(); ++j) theta.push_back(regCoefs[j]);
    for (int idx : actInds) theta.push_back(b[idx]);
    double value = 0;
    for (std::size_t i = 0; i < theta.size(); ++i) {
      value += (0.1 * (i + 1)) * theta[i];
      for (std::size_t j = 0; j < theta.size(); ++j) value -= 0.5 * A_[i][j] * theta[i] * theta[j];
    }
    return value;
  }

 private:
  std::vector<std::vector<double>> A_;
};

TEST(PHSecondDerivatives, KnownQuadraticGivesItsHessianInParameterOrder) {
  // Distinct entries, so a mix-up of coefficient and knot indices shows.
  const std::vector<std::vector<double>> A = {{4.0, 0.3, -0.7, 0.2, 0.1},
                                              {0.3, 2.5, 0.4, -0.6, 0.9},
                                              {-0.7, 0.4, 3.1, 0.5, -0.2},
                                              {0.2, -0.6, 0.5, 1.7, 0.8},
                                              {0.1, 0.9, -0.2, 0.8, 5.3}};
  QuadraticPH m(A, 2);
  phtest::setCoefs(m, {0.2, -0.1});
  for (int t = 0; t < 5; ++t)
    for (int u = 0; u < 5; ++u)
      EXPECT_NEAR(m.partialDerCovOrBase(t, u), -A[t][u], 1e-6) << t << "," << u;

  const std::vector<double> M = tarvemix::phfit::secondDerivativeMatrix(m);
  ASSERT_EQ(M.size(), 25u);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(M[i + 5 * j], -A[i][j], 1e-6) << i << "," << j;

  // moveCovOrBase: coefficient t < k, else the knot actInds[t - k].
  m.moveCovOrBase(1, 0.5);
  EXPECT_DOUBLE_EQ(m.regCoefs[1], 0.4);
  EXPECT_DOUBLE_EQ(m.nu[0], 1.0);  // the only covariate row is zero
  const double before = m.b[kKnots[2]];
  m.moveCovOrBase(4, -0.25);
  EXPECT_DOUBLE_EQ(m.b[kKnots[2]], before - 0.25);
}

}  // namespace
