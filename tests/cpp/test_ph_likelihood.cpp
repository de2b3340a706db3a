// The three log-likelihood variants of the proportional-hazards model
// against each other and against a direct computation of
// sum log(nu f0 S0^(nu-1)) + sum log(S0(l)^nu - S0(r)^nu).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "phTestUtil.h"

using tarvemix::model::LogConCenPH;

namespace {

using phtest::Obs;
using tarvemix::kNegInf;
using tarvemix::kPosInf;

const std::vector<double> kX = {0, 0.5, 1, 1.5, 2, 3};
const std::vector<int> kKnots = {0, 2, 5};
const std::vector<double> kB = phtest::piecewiseLinear(kX, kKnots, {-1, 0, -2});
const std::vector<Obs> kObs = {
    {1, 1, {1, 0}}, {3, 3, {0.5, 1}}, {0, 2, {-1, 0.5}}, {2, 5, {0, -1}}, {1, 4, {0.3, 0.3}}};
const double kLeftMass = 0.1, kRightMass = 0.05;

// Independent evaluation of the PH log-likelihood on a finite grid.
double directLogLik(const std::vector<double>& x, const std::vector<double>& b,
                    const std::vector<Obs>& obs, const std::vector<double>& beta, double lm,
                    double rm) {
  std::vector<double> cum(x.size(), 0.0);
  for (std::size_t j = 1; j < x.size(); ++j)
    cum[j] = cum[j - 1] + phtest::exactSegmentMass(x[j] - x[j - 1], b[j - 1], b[j]);
  const double total = cum.back();
  auto F = [&](int j) { return lm + (1 - lm - rm) * cum[j] / total; };
  double ll = 0;
  for (const Obs& o : obs) {
    double eta = 0;
    for (std::size_t j = 0; j < beta.size(); ++j) eta += o.z[j] * beta[j];
    const double nu = std::exp(eta);
    if (o.l == o.r) {
      const double f0 = (1 - lm - rm) * std::exp(b[o.r]) / total;
      ll += std::log(nu * f0 * std::pow(1 - F(o.r), nu - 1));
    } else {
      ll += std::log(std::pow(1 - F(o.l), nu) - std::pow(1 - F(o.r), nu));
    }
  }
  return ll;
}

LogConCenPH fixtureModel() {
  return phtest::makeModel(kX, kB, kKnots, kObs, 2, kLeftMass, kRightMass);
}
const std::vector<double> kBeta = {0.4, -0.6};

TEST(PHLikelihood, FullLikelihoodMatchesDirectComputationAndIgnoresShifts) {
  LogConCenPH m = fixtureModel();
  phtest::setCoefs(m, kBeta);
  const double expected = directLogLik(kX, kB, kObs, {0.4, -0.6}, kLeftMass, kRightMass);
  const double value = m.llk();
  EXPECT_NEAR(value, expected, 1e-12 * std::fabs(expected));
  // cumMass is the baseline distribution function, leftMass below x[0].
  EXPECT_DOUBLE_EQ(m.cumMass.front(), kLeftMass);
  EXPECT_NEAR(m.cumMass.back(), 1 - kRightMass, 1e-15);
  const std::vector<double> cdf = m.cumMass;

  for (double& v : m.b) v += 3.7;
  EXPECT_NEAR(m.llk(), value, 1e-11);
  for (std::size_t j = 0; j < cdf.size(); ++j) EXPECT_NEAR(m.cumMass[j], cdf[j], 1e-14);
}

TEST(PHLikelihood, ZeroCoefficientsGiveTheUnmodifiedBaselineTerms) {
  LogConCenPH m = phtest::makeModel(kX, kB, kKnots, kObs, 2, kLeftMass, kRightMass);
  const double value = m.llk();
  const double g = std::log(m.baseScale);
  double expected = 0;
  for (const Obs& o : kObs)
    expected += o.l == o.r ? m.b[o.r] + g : std::log(m.cumMass[o.r] - m.cumMass[o.l]);
  EXPECT_NEAR(value, expected, 1e-13);
  EXPECT_NEAR(value, directLogLik(kX, kB, kObs, {0, 0}, kLeftMass, kRightMass), 1e-12);
}

TEST(PHLikelihood, NullkReusesTheBaselineAndFollowsTheCoefficients) {
  LogConCenPH m = fixtureModel();
  phtest::setCoefs(m, kBeta);
  const double full = m.llk();
  EXPECT_NEAR(m.nullk(), full, 1e-13);

  // New coefficients, no llk: nullk recomputes nu itself and keeps cumMass.
  m.regCoefs[0] = -0.2;
  m.regCoefs[1] = 0.9;
  const double moved = directLogLik(kX, kB, kObs, {-0.2, 0.9}, kLeftMass, kRightMass);
  EXPECT_NEAR(m.nullk(), moved, 1e-12);
  EXPECT_DOUBLE_EQ(m.nu[0], std::exp(-0.2));

  // After a change of the baseline nullk still works with the old
  // distribution function until the next llk refreshes it.
  m.move_act_b(2, 0.3);
  const double stale = m.nullk();
  const double fresh = m.llk();
  EXPECT_GT(std::fabs(stale - fresh), 1e-3);
  EXPECT_NEAR(m.nullk(), fresh, 1e-13);
}

TEST(PHLikelihood, FastVariantFromSegmentMassesMatchesFullLikelihood) {
  LogConCenPH m = fixtureModel();
  phtest::setCoefs(m, kBeta);
  const double full = m.llk();
  for (std::size_t i = 0; i + 1 < kKnots.size(); ++i) m.update_p(kKnots[i], kKnots[i + 1]);
  EXPECT_EQ(m.p[0], 0.0);
  for (std::size_t j = 1; j < kX.size(); ++j)
    EXPECT_NEAR(m.p[j], phtest::exactSegmentMass(kX[j] - kX[j - 1], kB[j - 1], kB[j]), 1e-14);

  m.p2s();
  double sum = 0;
  for (std::size_t j = 0; j < kX.size(); ++j) {
    sum += m.p[j];
    EXPECT_NEAR(m.cumMass[j], sum, 1e-14);  // unnormalised cumulative sums
  }
  EXPECT_NEAR(m.fastBasellk(), full, 1e-12);
}

// One exact time with nu = 1 + eps: the full term log nu + log f0 +
// (nu - 1) log S0 is used beyond 1e-8 by llk and fastBasellk, beyond 1e-9
// by nullk; otherwise the short term log f0.
TEST(PHLikelihood, ExactTimeTermSwitchesAtTheTwoThresholds) {
  struct Case {
    double eps;
    bool fullInLlk;
    bool fullInNullk;
  };
  const Case cases[] = {{5e-10, false, false}, {5e-9, false, true}, {2e-8, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eps);
    LogConCenPH m = phtest::makeModel(kX, kB, kKnots, {{3, 3, {1.0}}}, 1, kLeftMass, kRightMass);
    m.regCoefs[0] = std::log1p(c.eps);
    m.updateNu();
    const double fromLlk = m.llk();
    const double g = std::log(m.baseScale);
    const double nu = m.nu[0];
    const double shortTerm = m.b[3] + g;
    const double fullTerm = (std::log(nu) + (m.b[3] + g)) + std::log(1 - m.cumMass[3]) * (nu - 1);
    ASSERT_GT(std::fabs(fullTerm - shortTerm), 1e-12);
    EXPECT_DOUBLE_EQ(fromLlk, c.fullInLlk ? fullTerm : shortTerm);
    EXPECT_DOUBLE_EQ(m.nullk(), c.fullInNullk ? fullTerm : shortTerm);
    m.update_p(0, 2);
    m.update_p(2, 5);
    EXPECT_NEAR(m.fastBasellk(), c.fullInLlk ? fullTerm : shortTerm, 1e-13);
  }
}

TEST(PHLikelihood, ImpossibleStatesGiveMinusInfinity) {
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<double> b;
    std::vector<int> knots;
    std::vector<Obs> obs;
  };
  const std::vector<double> tailX = {0, 1, 2, kPosInf};
  const std::vector<double> leftTailX = {kNegInf, 0, 1, 2};
  std::vector<double> zeroTail = kB;
  zeroTail[5] = kNegInf;  // the last segment carries no mass
  const Case cases[] = {
      {"right tail rising", tailX, {-2, -1, 0, 0}, {0, 2}, {{1, 1, {0.5}}}},
      {"right tail flat", tailX, {-1, -1, -1, 0}, {0, 2}, {{1, 1, {0.5}}}},
      {"left tail falling", leftTailX, {0, 0, -1, -2}, {1, 3}, {{2, 2, {0.5}}}},
      {"left tail flat", leftTailX, {0, -1, -1, -1}, {1, 3}, {{2, 2, {0.5}}}},
      {"interval of probability zero", kX, zeroTail, {0, 2, 4}, {{1, 1, {1}}, {4, 5, {0.5}}}},
      {"exact time at zero density", kX, zeroTail, {0, 2, 4}, {{5, 5, {0.5}}}},
      {"reversed interval", kX, kB, kKnots, {{4, 1, {0.5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogConCenPH m = phtest::makeModel(c.x, c.b, c.knots, c.obs, 1);
    m.regCoefs[0] = 0.3;
    m.updateNu();
    EXPECT_EQ(m.llk(), kNegInf);
  }
  // nullk on the finite cases, after an llk that set up the baseline.
  for (int i = 4; i < 7; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    LogConCenPH m = phtest::makeModel(c.x, c.b, c.knots, c.obs, 1);
    m.regCoefs[0] = 0.3;
    m.llk();
    EXPECT_EQ(m.nullk(), kNegInf);
  }
}

TEST(PHLikelihood, TailsWithTheRightSlopeAddTheirExponentialMass) {
  // Right tail falling with slope -1 from x = 2: mass exp(b[2]) beyond it.
  const std::vector<double> x = {0, 1, 2, kPosInf};
  const std::vector<double> b = {-1, -1.5, -2.5, kNegInf};
  LogConCenPH m = phtest::makeModel(x, b, {0, 2}, {{1, 3, {0.0}}}, 1);
  m.llk();
  const double inside = phtest::exactSegmentMass(1, -1, -1.5) + phtest::exactSegmentMass(1, -1.5, -2.5);
  const double tail = std::exp(-2.5) / 1.0;
  EXPECT_NEAR(m.baseScale, 1.0 / (inside + tail), 1e-14);
  EXPECT_NEAR(m.cumMass[2], inside / (inside + tail), 1e-14);
}

}  // namespace

// Beyond the last knot the density is zero, so the baseline distribution
// function must be exactly 1 - rightMass there: a value one rounding step
// away would give right-censored observations a survival of about 2e-16,
// and (2e-16)^nu is far from 0 for small nu.
TEST(PHLikelihood, DistributionFunctionIsExactBeyondTheLastKnot) {
  const std::vector<double> x = {0, 0.3, 0.7, 1.1, 1.6, 2.2, 3.0};
  const std::vector<int> knots = {0, 2, 4};
  const std::vector<Obs> obs = {{1, 2, {1}}, {2, 6, {-1}}, {3, 3, {0.5}}};
  for (double rightMass : {0.0, 0.05}) {
    for (int trial = 0; trial < 40; ++trial) {
      const double top = 0.1 * trial;
      const std::vector<double> b =
          phtest::piecewiseLinear(x, knots, {-1.0 - 0.03 * trial, top, -0.7 + 0.11 * trial});
      LogConCenPH m = phtest::makeModel(x, b, knots, obs, 1, 0.0, rightMass);
      phtest::setCoefs(m, {0.3});
      m.llk();
      for (int j = 4; j < 7; ++j)
        ASSERT_EQ(m.cumMass[j], 1.0 - rightMass) << "llk, trial " << trial << ", j " << j;
      m.update_p(0, 2);
      m.update_p(2, 4);
      m.update_p(4, 6);  // zero-density segments beyond the last knot
      m.fastBasellk();
      for (int j = 4; j < 7; ++j)
        ASSERT_EQ(m.cumMass[j], 1.0 - rightMass) << "fast, trial " << trial << ", j " << j;
    }
  }
}

namespace {

// Log-likelihood of the test models below, computed independently in log
// space: S at each grid point from log masses summed from the right.
double logSpaceReference(const std::vector<double>& x, const std::vector<double>& b,
                         const std::vector<Obs>& obs, double beta) {
  const int n = static_cast<int>(x.size());
  auto logAdd = [](double a, double c) {
    if (a == kNegInf) return c;
    if (c == kNegInf) return a;
    const double top = std::max(a, c);
    return top + std::log(std::exp(a - top) + std::exp(c - top));
  };
  std::vector<double> logAbove(n, kNegInf);
  for (int j = n - 2; j >= 0; --j) {
    double seg;
    if (j == n - 2 && x[n - 1] == tarvemix::kPosInf) {
      seg = b[n - 2] - std::log((b[n - 3] - b[n - 2]) / (x[n - 2] - x[n - 3]));
    } else {
      const double d = b[j + 1] - b[j];
      seg = std::log(x[j + 1] - x[j]) + std::max(b[j], b[j + 1]) +
            std::log(std::fabs(d) < 1e-12 ? 1.0 : -std::expm1(-std::fabs(d)) / std::fabs(d));
    }
    logAbove[j] = logAdd(logAbove[j + 1], seg);
  }
  const double total = logAbove[0];
  double sum = 0;
  for (const Obs& o : obs) {
    const double nu = std::exp(beta * o.z[0]);
    const double ll = logAbove[o.l] - total;
    const double lr = logAbove[o.r] - total;
    if (o.l == o.r)
      sum += std::log(nu) + b[o.r] - total + (nu - 1) * lr;
    else
      sum += nu * ll + std::log(-std::expm1(nu * (lr - ll)));
  }
  return sum;
}

}  // namespace

// An interval far in the upper tail, where the survival is below the
// smallest double: the likelihood stays finite and exact (log space), and
// shifting every value, as recentring does, changes nothing.
TEST(PHLikelihood, FarUpperTailKeepsItsLikelihoodUnderRecentring) {
  const std::vector<double> x = {0, 1, 2, 3, 400, 800, 810, tarvemix::kPosInf};
  const std::vector<int> knots = {0, 2, 6};
  const std::vector<double> b = phtest::piecewiseLinear(x, knots, {-1, 0, -0.95 * 808});
  const std::vector<Obs> obs = {{1, 1, {1}}, {0, 2, {-1}}, {2, 3, {0.5}}, {5, 6, {1}},
                                {6, 6, {-0.5}}, {6, 7, {0.2}}, {1, 3, {0}}};
  const double expected = logSpaceReference(x, b, obs, 0.4);
  ASSERT_TRUE(std::isfinite(expected));
  for (double shift : {0.0, 700.0, -30.0, 0.9 * 808}) {
    std::vector<double> shifted = b;
    for (double& v : shifted) v += shift;
    LogConCenPH m = phtest::makeModel(x, shifted, knots, obs, 1);
    phtest::setCoefs(m, {0.4});
    EXPECT_NEAR(m.llk(), expected, 1e-9 * std::fabs(expected)) << "shift " << shift;
    m.recenterBeta();
    EXPECT_NEAR(m.llk(), expected, 1e-9 * std::fabs(expected)) << "recentred, shift " << shift;
  }
}

// Right-censored times in the upper tail, where 1 - F cancels: the
// survival summed from the right keeps their probabilities.
TEST(PHLikelihood, UpperTailSurvivalDoesNotCancel) {
  const std::vector<double> x = {0, 1, 2, 10, 20, tarvemix::kPosInf};
  const std::vector<int> knots = {0, 1, 4};
  const std::vector<double> b = phtest::piecewiseLinear(x, knots, {-1, 0, -38});
  const std::vector<Obs> obs = {{0, 1, {1}}, {1, 2, {0}}, {3, 5, {1}}, {4, 5, {-1}},
                                {3, 3, {0.3}}};
  LogConCenPH m = phtest::makeModel(x, b, knots, obs, 1);
  phtest::setCoefs(m, {0.7});
  const double expected = logSpaceReference(x, b, obs, 0.7);
  EXPECT_NEAR(m.llk(), expected, 1e-9 * std::fabs(expected));
  EXPECT_GT(m.survival[4], 0.0);
  EXPECT_LT(m.survival[4], 1e-15);
}
