// The derivative vector of the proportional-hazards model: the closed form
// that the fit uses and the numeric probes it replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "phTestUtil.h"

using tarvemix::model::LogConCenPH;

namespace {

using phtest::Obs;
using tarvemix::kNegInf;

// Twice the derivative of llk in delta for move_act_b(j, delta), by central
// differences of the full likelihood.
double twiceKinkDerivative(LogConCenPH& m, int j) {
  const double step = 1e-5;
  m.move_act_b(j, step);
  const double up = m.llk();
  m.move_act_b(j, -2 * step);
  const double down = m.llk();
  m.move_act_b(j, step);
  return 2 * (up - down) / (2 * step);
}

TEST(PHProbes, ProbedPointsMatchCentralDifferencesOthersStayZero) {
  // Knots 0, 4, 6, 10: the gap (0, 4) is probed at 1, 2; (4, 6) holds only
  // its hi - 1 point and is not probed; (6, 10) is probed at 7, 8.
  std::vector<double> x;
  for (int i = 0; i <= 10; ++i) x.push_back(0.3 * i + 0.01 * i * i);
  const std::vector<int> knots = {0, 4, 6, 10};
  const std::vector<double> b = phtest::piecewiseLinear(x, knots, {-2, 0.2, 0, -3});
  const std::vector<Obs> obs = {{1, 1, {1, 0}},  {2, 2, {0, 1}},  {5, 5, {1, 1}}, {8, 8, {-1, 0}},
                                {0, 3, {0.5, 0}}, {2, 7, {0, -1}}, {7, 10, {1, 0}}, {3, 9, {0.2, 0.4}}};
  LogConCenPH m = phtest::makeModel(x, b, knots, obs, 2, 0.02, 0.03);
  phtest::setCoefs(m, {0.3, -0.5});

  m.fastNumActDers();
  // The probes leave b where it was (each probe's moves sum to zero).
  for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(m.b[j], b[j], 1e-14);

  for (int j : {1, 2, 7, 8}) {
    SCOPED_TRACE(j);
    const double expected = twiceKinkDerivative(m, j);
    EXPECT_GT(std::fabs(expected), 1e-3);
    EXPECT_NEAR(m.dervVec[j], expected, 1e-4 * (1 + std::fabs(expected)));
  }
  for (int j : {0, 3, 4, 5, 6, 9, 10}) EXPECT_EQ(m.dervVec[j], 0.0) << j;

  // p holds the segment masses of the current baseline afterwards.
  m.llk();
  const double total = (1 - 0.02 - 0.03) / m.baseScale;
  double sum = 0;
  for (double v : m.p) sum += v;
  EXPECT_NEAR(sum, total, 1e-12 * total);
}

TEST(PHProbes, ProbesCountTheTailMassBeyondAnEndKnot) {
  // Left tail: llk adds exp(b[1]) / slope below x[1]; so do the probes once
  // the first knot sits on the first finite position, and the probe
  // likelihood agrees with the full one.
  const std::vector<double> x = {kNegInf, 0, 1, 2, 3, 4};
  const std::vector<int> knots = {1, 5};
  std::vector<double> b = phtest::piecewiseLinear(x, knots, {-1, 1});
  b[0] = kNegInf;
  LogConCenPH m = phtest::makeModel(x, b, knots, {{2, 2, {0.0}}, {1, 4, {0.0}}}, 1);
  const double full = m.llk();
  EXPECT_GT(m.cumMass[1], 0.0);

  m.fastNumActDers();
  EXPECT_GT(m.p[1], 0.0);
  EXPECT_NEAR(m.fastBasellk(), full, 1e-12);
  EXPECT_NE(m.dervVec[2], 0.0);
  EXPECT_NE(m.dervVec[3], 0.0);
}

// Grid, knots, knot values, observations, masses: the shapes the closed form
// must handle (finite ends with outside masses, an exponential right tail
// with right-censored times at the last finite position, a left tail, an
// exact time at a knot and observations beyond the last knot's neighbour).
struct DervCase {
  const char* what;
  std::vector<double> x;
  std::vector<int> knots;
  std::vector<double> values;
  std::vector<Obs> obs;
  double leftMass, rightMass;
};

std::vector<DervCase> dervCases() {
  std::vector<double> fin;
  for (int i = 0; i <= 10; ++i) fin.push_back(0.3 * i + 0.01 * i * i);
  std::vector<double> right = fin;
  right.push_back(tarvemix::kPosInf);
  std::vector<double> left = {kNegInf};
  left.insert(left.end(), fin.begin(), fin.end());
  return {
      {"finite ends, outside masses", fin, {0, 4, 6, 10}, {-2, 0.2, 0, -3},
       {{1, 1, {1, 0}}, {2, 2, {0, 1}}, {5, 5, {1, 1}}, {8, 8, {-1, 0}}, {0, 3, {0.5, 0}},
        {2, 7, {0, -1}}, {7, 10, {1, 0}}, {3, 9, {0.2, 0.4}}},
       0.02, 0.03},
      {"right tail, right-censored at the last finite position", right, {0, 3, 10},
       {-1, 0.5, -2.5},
       {{1, 1, {1, 0}}, {4, 4, {0, 1}}, {10, 10, {-1, 0.5}}, {10, 11, {1, 1}}, {10, 11, {0, -1}},
        {6, 11, {0.5, 0.5}}, {0, 5, {-1, 0}}, {2, 8, {0.3, 0}}},
       0.0, 0.0},
      {"left tail", left, {1, 5, 11}, {-1, 0.4, -1.5},
       {{2, 2, {1, 0}}, {0, 3, {0, 1}}, {0, 1, {1, 1}}, {6, 9, {-1, 0}}, {9, 9, {0.2, 0.3}},
        {4, 11, {0, -1}}},
       0.0, 0.0},
  };
}

TEST(PHDerivativeVector, ClosedFormMatchesCentralDifferencesAtEveryPointInsideAGap) {
  for (const DervCase& c : dervCases()) {
    SCOPED_TRACE(c.what);
    std::vector<double> b = phtest::piecewiseLinear(c.x, c.knots, c.values);
    LogConCenPH m = phtest::makeModel(c.x, b, c.knots, c.obs, 2, c.leftMass, c.rightMass);
    phtest::setCoefs(m, {0.4, -0.7});
    ASSERT_GT(m.llk(), kNegInf);
    m.calcDervVec();
    for (std::size_t q = 0; q + 1 < c.knots.size(); ++q) {
      for (int j = c.knots[q] + 1; j < c.knots[q + 1]; ++j) {
        SCOPED_TRACE(j);
        const double expected = twiceKinkDerivative(m, j);
        ASSERT_TRUE(std::isfinite(m.dervVec[j]));
        EXPECT_NEAR(m.dervVec[j], expected, 1e-6 * (1 + std::fabs(expected)));
      }
    }
    for (int j : c.knots) EXPECT_EQ(m.dervVec[j], 0.0);
    for (int j = 0; j < c.knots.front(); ++j) EXPECT_EQ(m.dervVec[j], 0.0);
  }
}

TEST(PHDerivativeVector, ClosedFormAgreesWithTheProbesWhereTheyAreFinite) {
  for (const DervCase& c : dervCases()) {
    SCOPED_TRACE(c.what);
    std::vector<double> b = phtest::piecewiseLinear(c.x, c.knots, c.values);
    LogConCenPH m = phtest::makeModel(c.x, b, c.knots, c.obs, 2, c.leftMass, c.rightMass);
    phtest::setCoefs(m, {-0.2, 0.9});
    m.fastNumActDers();
    const std::vector<double> probes = m.dervVec;
    m.calcDervVec();
    int compared = 0;
    for (std::size_t q = 0; q + 1 < c.knots.size(); ++q) {
      // The probes skip the point just left of each knot.
      for (int j = c.knots[q] + 1; j < c.knots[q + 1] - 1; ++j) {
        ASSERT_TRUE(std::isfinite(probes[j])) << j;
        EXPECT_NEAR(m.dervVec[j], probes[j], 1e-4 * (1 + std::fabs(probes[j]))) << j;
        ++compared;
      }
    }
    EXPECT_GT(compared, 3);
  }
}

TEST(PHDerivativeVector, StateWithNoLikelihoodGivesNoCandidates) {
  // An interval of probability 0 (beyond the last knot, no tail): llk is
  // -Inf and no grid point is proposed.
  std::vector<double> x = {0, 1, 2, 3, 4, 5};
  std::vector<double> b = phtest::piecewiseLinear(x, {0, 3}, {0, -1});
  LogConCenPH m = phtest::makeModel(x, b, {0, 3}, {{4, 5, {0.0}}, {1, 1, {1.0}}}, 1);
  ASSERT_EQ(m.llk(), kNegInf);
  m.calcDervVec();
  for (double v : m.dervVec) EXPECT_EQ(v, 0.0);
}

TEST(PHProbes, FewerThanTwoKnotsLeaveEverythingZero) {
  const std::vector<double> x = {0, 1, 2, 3};
  LogConCenPH m = phtest::makeModel(x, {0, -1, -2, -3}, {0}, {{1, 1, {0.0}}}, 1);
  for (double& v : m.dervVec) v = 7;
  for (double& v : m.p) v = 7;
  m.fastNumActDers();
  for (std::size_t j = 0; j < x.size(); ++j) {
    EXPECT_EQ(m.dervVec[j], 0.0);
    EXPECT_EQ(m.p[j], 0.0);
  }
}

}  // namespace
