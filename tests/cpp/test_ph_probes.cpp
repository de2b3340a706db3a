// The probe derivative vector of the proportional-hazards model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "phTestUtil.h"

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

  m.calcDervVec();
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

TEST(PHProbes, ProbesCountNoMassOutsideTheKnots) {
  // Left tail: llk adds exp(b[1]) / slope below x[1]; the probes, whose
  // segment masses start at the first knot, do not.
  const std::vector<double> x = {kNegInf, 0, 1, 2, 3, 4};
  const std::vector<int> knots = {1, 5};
  std::vector<double> b = phtest::piecewiseLinear(x, knots, {-1, 1});
  b[0] = kNegInf;
  LogConCenPH m = phtest::makeModel(x, b, knots, {{2, 2, {0.0}}, {1, 4, {0.0}}}, 1);
  const double full = m.llk();
  EXPECT_GT(m.cumMass[1], 0.0);

  m.fastNumActDers();
  EXPECT_EQ(m.p[1], 0.0);
  const double fast = m.fastBasellk();
  EXPECT_EQ(m.cumMass[1], 0.0);
  EXPECT_GT(std::fabs(fast - full), 1e-3);
  // Probed points 2 and 3 have values; 4 = hi - 1 does not.
  EXPECT_NE(m.dervVec[2], 0.0);
  EXPECT_NE(m.dervVec[3], 0.0);
  EXPECT_EQ(m.dervVec[4], 0.0);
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
