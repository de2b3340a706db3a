// The first state of a Newton fit: where its support starts, and that every
// observation has a positive probability under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "newton/loglik.h"
#include "newton/startingPoint.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::logLikelihood;
using tarvemix::newton::startingBaseline;

std::vector<double> finiteEnds(const Observations& d) {
  std::vector<double> ends;
  for (int i = 0; i < d.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (std::isfinite(d.left[si])) ends.push_back(d.left[si]);
    if (std::isfinite(d.right[si])) ends.push_back(d.right[si]);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

struct StartCase {
  std::string name;
  std::vector<std::vector<double>> rows;  // {left, right}
  TailMode left;
  TailMode right;
  double firstKnot;
};

TEST(NewtonStart, TheSupportStartsWhereSomeObservationNeedsMass) {
  const std::vector<StartCase> cases = {
      // Right-censored times below every event need no mass below them.
      {"censored below the events",
       {{0.1, kInf}, {0.2, kInf}, {0.5, 0.5}, {0.9, 0.9}, {1.4, 1.4}, {1.0, kInf}},
       TailMode::None, TailMode::Free, 0.5},
      // An interval from the support's bound needs mass right above it.
      {"interval from the bound",
       {{0.0, 0.3}, {0.1, kInf}, {0.5, 0.5}, {0.9, 1.2}, {1.4, 1.4}},
       TailMode::None, TailMode::Free, 0.0},
      // The left end of an interval bounded above holds the support down.
      {"interval below the events",
       {{0.1, kInf}, {0.2, 0.6}, {0.5, 0.5}, {0.9, 0.9}, {1.4, 1.4}},
       TailMode::None, TailMode::Free, 0.2},
      // A left tail reaches below the first knot anyway: it stays at the
      // smallest end.
      {"left tail",
       {{-1.0, kInf}, {0.5, 0.5}, {0.9, 0.9}, {1.4, 1.4}},
       TailMode::Free, TailMode::Free, -1.0},
      // Every end but the largest right-censored: nothing to start above.
      {"only the largest end an event",
       {{0.1, kInf}, {0.4, kInf}, {0.8, 0.8}},
       TailMode::None, TailMode::Tied, 0.1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Observations d;
    for (const std::vector<double>& r : c.rows) add(d, r[0], r[1]);
    const std::vector<double> ends = finiteEnds(d);
    const Baseline base = startingBaseline(d, ends, c.left, c.right);
    EXPECT_EQ(base.knots().front(), c.firstKnot);
    EXPECT_EQ(base.knots().back(), ends.back());
    for (std::size_t j = 1; j < base.knots().size(); ++j)
      EXPECT_LT(base.knots()[j - 1], base.knots()[j]);
    EXPECT_TRUE(std::isfinite(logLikelihood(d, base, {})));
    EXPECT_NEAR(base.total(), 1.0, 1e-12);
  }
}

}  // namespace
