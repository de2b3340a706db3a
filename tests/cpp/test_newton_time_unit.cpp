// The projected gradient, the convergence figure of the Newton solve, does
// not depend on the time unit: the same state in seconds or in units of
// 1e6 seconds has the same figure, with a right tail carrying most of the
// mass far beyond the data (slope tiny in the data's unit) and with a tail
// at zero that the data would have grow.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "newton/loglik.h"
#include "newton/newtonStep.h"
#include "newton/timeUnit.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::evaluate;
using tarvemix::newton::Evaluation;
using tarvemix::newton::informativeRange;
using tarvemix::newton::informativeSpread;
using tarvemix::newton::projectedGradient;

struct State {
  Observations data;
  Baseline base;
};

State inUnit(const State& s, double unit) {
  State out = s;
  for (double& v : out.data.left) v /= unit;
  for (double& v : out.data.right) v /= unit;
  std::vector<double> knots = s.base.knots();
  for (double& t : knots) t /= unit;
  std::vector<double> phi = s.base.phi();
  for (double& v : phi) v += std::log(unit);
  out.base = Baseline(knots, phi, s.base.leftMode(), s.base.rightMode(),
                      s.base.freeLeftScale() / unit, s.base.freeRightScale() / unit);
  return out;
}

TEST(NewtonTimeUnit, TheProjectedGradientIsTheSameInEveryUnit) {
  std::vector<State> states;
  {
    State s;  // most of the mass in a tail far flatter than the data's spread
    add(s.data, 59.0, 59.0, 1.0, {0.9});
    add(s.data, 300.0, 300.0, 1.0, {0.5});
    add(s.data, 400.0, kInf, 1.0, {0.7});
    add(s.data, 1200.0, kInf, 1.0, {0.6});
    s.data.columns = 1;
    s.base = Baseline({59.0, 365.0, 464.0}, {-16.0, -14.0, -13.8}, TailMode::None, TailMode::Free,
                      0.0, 1e6);
    states.push_back(s);
  }
  {
    State s;  // a right tail at zero that an observation beyond the last knot needs
    add(s.data, 1.0, 1.0);
    add(s.data, 2.0, 2.0);
    add(s.data, 2.5, kInf);
    s.base = Baseline({1.0, 2.0, 3.0}, {-1.0, -0.5, -1.5}, TailMode::None, TailMode::Free,
                      0.0, 0.0);
    states.push_back(s);
  }
  for (const State& s : states) {
    State a = s;
    a.base.normalise();
    Evaluation ea;
    const std::vector<double> beta(static_cast<std::size_t>(a.data.columns), 0.3);
    ASSERT_TRUE(evaluate(a.data, a.base, beta, true, ea));
    const double seconds = projectedGradient(a.base, ea, a.data.columns);
    EXPECT_GT(seconds, 1e-6);  // away from the maximum: the figure is not trivially 0
    for (double unit : {1e-9, 1e-3, 1e3, 1e9}) {
      State b = inUnit(s, unit);
      b.base.normalise();
      Evaluation eb;
      ASSERT_TRUE(evaluate(b.data, b.base, beta, true, eb));
      EXPECT_NEAR(projectedGradient(b.base, eb, b.data.columns), seconds, 1e-7 * seconds)
          << "unit " << unit;
    }
  }
}

// Rows censored beyond the range every other row lies in carry no
// information about the maximum and do not widen the unit; every other row
// does.
TEST(NewtonTimeUnit, TheUnitIsTheSpreadOfTheInformativeEnds) {
  struct Row {
    double l, r, w;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int columns;
    double lo, hi, spread;
  };
  const std::vector<Case> cases = {
      {"exact times", {{1, 1, 1}, {4, 4, 1}, {2, 2, 1}}, 0, 1, 4, 3},
      {"right-censored far below the events",
       {{-1e8, kInf, 1}, {10, 10, 1}, {12, 12, 1}, {-3e8, kInf, 1}}, 0, 10, kInf, 2},
      {"right-censored among the events kept",
       {{11, kInf, 1}, {10, 10, 1}, {12, 12, 1}, {1, kInf, 1}}, 0, 10, kInf, 2},
      {"an interval's left end below the events kept",
       {{1, 11, 1}, {10, 10, 1}, {12, 12, 1}}, 0, 1, 12, 11},
      {"left-censored row open at -Inf keeps everything",
       {{-kInf, 11, 1}, {0, kInf, 1}, {10, 10, 1}, {12, 12, 1}}, 0, -kInf, kInf, 12},
      {"left-censored far above, univariate",
       {{10, 10, 1}, {12, 12, 1}, {-kInf, 1e9, 1}}, 0, -kInf, 12, 2},
      {"left-censored far above, with covariates",
       {{10, 10, 1}, {12, 12, 1}, {-kInf, 1e9, 1}}, 1, -kInf, kInf, 1e9 - 10},
      {"only right-censored rows", {{1, kInf, 1}, {3, kInf, 1}}, 0, -kInf, kInf, 2},
      {"one informative end", {{5, 5, 1}, {1, kInf, 1}}, 0, -kInf, kInf, 4},
      {"rows without weight take no part",
       {{-1e8, 10, 0}, {10, 10, 1}, {13, 13, 1}, {-1e6, kInf, 1}}, 0, 10, kInf, 3},
  };
  for (const Case& c : cases) {
    Observations d;
    for (const Row& row : c.rows)
      add(d, row.l, row.r, row.w, std::vector<double>(static_cast<std::size_t>(c.columns), 0.5));
    d.columns = c.columns;
    const auto range = informativeRange(d);
    EXPECT_EQ(range.lo, c.lo) << c.name;
    EXPECT_EQ(range.hi, c.hi) << c.name;
    EXPECT_DOUBLE_EQ(informativeSpread(d), c.spread) << c.name;
  }
}

}  // namespace
