// Analytic derivatives of the univariate model against central difference
// quotients of its log-likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "logconcenTestUtil.h"
#include "model/LogConCen.h"

using tarvemix::model::LogConCen;

namespace {

const double kInf = tarvemix::kPosInf;
const double kStep = 1e-6;

// Central difference of llk in b[j] alone (no re-interpolation).
double gridValueQuotient(LogConCen& m, int j) {
  const double keep = m.b[j];
  m.b[j] = keep + kStep;
  const double up = m.llk();
  m.b[j] = keep - kStep;
  const double down = m.llk();
  m.b[j] = keep;
  return (up - down) / (2 * kStep);
}

// Central difference of llk along move_act_b(j, .), which bends the
// log-density at j as if j were a knot.
double knotMoveQuotient(LogConCen& m, int j) {
  m.move_act_b(j, kStep);
  const double up = m.llk();
  m.move_act_b(j, -2 * kStep);
  const double down = m.llk();
  m.move_act_b(j, kStep);
  return (up - down) / (2 * kStep);
}

void expectClose(double analytic, double numeric, const std::string& where) {
  EXPECT_NEAR(analytic, numeric, 2e-6 * std::max(1.0, std::fabs(numeric))) << where;
}

}  // namespace

TEST(LogConCenDerivatives, BaseDervsAreDifferenceQuotientsOnFiniteGrids) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 20; ++trial) {
    const lcctest::Problem p = lcctest::randomProblem(rng, 6 + trial % 7, false, false, 30);
    LogConCen m = p.model();
    m.calcBaseDervs();
    const std::vector<double> analytic = m.baseDervs;
    double sum = 0.0;
    for (int j = 0; j < static_cast<int>(m.x.size()); ++j) {
      expectClose(analytic[j], gridValueQuotient(m, j),
                  "trial " + std::to_string(trial) + " j " + std::to_string(j));
      sum += analytic[j];
    }
    // A shift of every value changes nothing, so the derivatives cancel.
    EXPECT_NEAR(sum, 0.0, 1e-9 * m.rep.size()) << "trial " << trial;
  }
}

TEST(LogConCenDerivatives, BaseDervsAreDifferenceQuotientsWithTails) {
  // Observations of every kind: some cover a tail and not the segment next
  // to it, some that segment and not the tail. The tail mass depends on the
  // two finite values next to it, and each observation covering the tail
  // must see both dependences.
  std::mt19937 rng(23);
  for (int trial = 0; trial < 18; ++trial) {
    const bool leftTail = trial % 3 != 1, rightTail = trial % 3 != 0;
    const lcctest::Problem p = lcctest::randomProblem(rng, 7 + trial % 5, leftTail, rightTail, 30);
    LogConCen m = p.model();
    ASSERT_TRUE(std::isfinite(m.llk()));
    m.calcBaseDervs();
    const std::vector<double> analytic = m.baseDervs;
    const int n = static_cast<int>(m.x.size());
    if (leftTail) {
      EXPECT_EQ(analytic[0], 0.0);
    }
    if (rightTail) {
      EXPECT_EQ(analytic[n - 1], 0.0);
    }
    for (int j = leftTail ? 1 : 0; j < (rightTail ? n - 1 : n); ++j)
      expectClose(analytic[j], gridValueQuotient(m, j),
                  "trial " + std::to_string(trial) + " j " + std::to_string(j));
  }
}

TEST(LogConCenDerivatives, LightObservationsAreLeftOutOfTheDerivatives) {
  std::mt19937 rng(29);
  lcctest::Problem p = lcctest::randomProblem(rng, 8, false, false, 12);
  LogConCen plain = p.model();
  plain.calcBaseDervs();
  p.lInd.push_back(1);
  p.rInd.push_back(5);
  p.rep.push_back(5e-11);
  LogConCen withLight = p.model();
  withLight.calcBaseDervs();
  EXPECT_EQ(withLight.baseDervs, plain.baseDervs);
  EXPECT_NE(withLight.llk(), plain.llk());
}

TEST(LogConCenDerivatives, DervVecIsTheDerivativeAlongKnotMoves) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 16; ++trial) {
    const int n = 9 + trial % 6;
    lcctest::Problem p = lcctest::randomProblem(rng, n, trial % 2 == 1, trial % 4 >= 2, 30);
    // Knots: the first and last finite points, the peak and, in some trials,
    // two adjacent knots (a gap without interior points).
    const int first = p.x[0] == -kInf ? 1 : 0;
    const int last = p.x[n - 1] == kInf ? n - 2 : n - 1;
    p.knots = {first, n / 2, last};
    if (trial % 3 == 0) p.knots = {first, n / 2 - 1, n / 2, last};
    lcctest::interpolateBetweenKnots(p);
    LogConCen m = p.model();
    ASSERT_TRUE(std::isfinite(m.llk())) << trial;
    m.calcDervVec();
    const std::vector<double> analytic = m.dervVec;
    for (int j = 0; j < n; ++j) {
      const std::string where = "trial " + std::to_string(trial) + " j " + std::to_string(j);
      if (j < first || j > last) {
        EXPECT_EQ(analytic[j], 0.0) << where;
      } else {
        expectClose(analytic[j], knotMoveQuotient(m, j), where);
      }
    }
    // The probes restored the state.
    for (int j = 0; j < n; ++j) EXPECT_NEAR(m.b[j], p.b[j], 1e-12) << trial << " " << j;
  }
}

TEST(LogConCenDerivatives, TwoPointGridWithAnInterval) {
  // One segment, no tails: the tail corrections have no grid points to go
  // to and must not be booked anywhere.
  struct Case {
    std::vector<int> lInd, rInd;
    std::vector<double> rep;
  };
  const Case cases[] = {
      {{0}, {1}, {1.0}},
      {{0, 0, 1}, {1, 0, 1}, {1.0, 2.0, 0.5}},
      {{0, 1}, {0, 1}, {1.0, 3.0}},
  };
  for (const Case& c : cases) {
    LogConCen m({0.0, 2.0}, {-0.4, 0.3}, c.lInd, c.rInd, {0, 1}, c.rep);
    ASSERT_TRUE(std::isfinite(m.llk()));
    m.calcBaseDervs();
    const std::vector<double> analytic = m.baseDervs;
    for (int j = 0; j < 2; ++j) expectClose(analytic[j], gridValueQuotient(m, j), "j " + std::to_string(j));
    m.calcDervVec();
    for (int j = 0; j < 2; ++j) expectClose(m.dervVec[j], knotMoveQuotient(m, j), "knot " + std::to_string(j));
  }
}

TEST(LogConCenDerivatives, NearFlatSegmentsHaveTheDerivativesOfTheirMass) {
  // Rises of a few 1e-6 (inside the near-flat band, also after the probes'
  // steps of 1e-6) on every segment, the last one included, which is
  // expanded around its right value.
  for (double rise : {4e-6, -4e-6}) {
    std::vector<double> x = {0.0, 0.7, 1.5, 2.0, 3.1}, b(5);
    for (int j = 0; j < 5; ++j) b[j] = 0.3 + rise * j;
    LogConCen m(x, b, {0, 1, 0, 2, 4}, {0, 3, 2, 4, 4}, {0, 4}, {1.0, 2.0, 0.5, 1.5, 1.0});
    m.calcBaseDervs();
    const std::vector<double> analytic = m.baseDervs;
    for (int j = 0; j < 5; ++j) {
      EXPECT_NEAR(analytic[j], gridValueQuotient(m, j), 1e-8)
          << "rise " << rise << " j " << j;
    }
  }
}
