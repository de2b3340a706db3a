// The engine's step halving, finite-difference stencils and their probes
// on functions whose answers are known in closed form.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/differences.h"
#include "engine/stepHalving.h"

namespace {

using tarvemix::engine::Halving;
using tarvemix::engine::halveBack;

TEST(StepHalving, BacksOffUntilNotWorseAndTheLastFractionUndoesTheRest) {
  // A step of 1 from 0 on -(p - 0.1)^2: the halvings visit 0.5, 0.25 and
  // 0.125, the first point not below the start's value.
  struct Case {
    int maxHalvings;
    double position, lastFraction;
    bool stillWorse;
  };
  const Case cases[] = {{10, 0.125, -0.125, false}, {2, 0.25, -0.25, true}, {0, 1.0, -1.0, true}};
  for (const Case& c : cases) {
    double p = 0.0;
    auto f = [&p]() { return -(p - 0.1) * (p - 0.1); };
    const double L0 = f();
    p += 1.0;
    auto moveBy = [&p](double fraction) { p += fraction * 1.0; };
    const Halving back = halveBack(f(), c.maxHalvings, moveBy, f, [L0](double L) { return L < L0; });
    EXPECT_EQ(p, c.position) << c.maxHalvings;
    EXPECT_EQ(back.lastFraction, c.lastFraction) << c.maxHalvings;
    EXPECT_EQ(back.stillWorse, c.stillWorse) << c.maxHalvings;
    EXPECT_EQ(back.llk, f()) << c.maxHalvings;
    if (back.stillWorse) {
      moveBy(back.lastFraction);
      EXPECT_EQ(p, 0.0) << c.maxHalvings;
    }
  }
}

TEST(Differences, ExactOnQuadraticsWithEqualAndUnequalSteps) {
  // f(t) = 3 + 2 t - 5 t^2 around 0: first derivative 2, second -10.
  auto f = [](double t) { return 3.0 + 2.0 * t - 5.0 * t * t; };
  const double h = 0.25;
  const std::array<double, 2> d = tarvemix::engine::centralDifferences(f(h), f(-h), f(0.0), h, h);
  EXPECT_DOUBLE_EQ(d[0], 2.0);
  EXPECT_DOUBLE_EQ(d[1], -10.0);
  // Unequal steps: the first difference over the whole span stays exact for
  // a linear function.
  auto g = [](double t) { return 1.0 - 4.0 * t; };
  EXPECT_DOUBLE_EQ(
      tarvemix::engine::centralDifferences(g(0.5), g(-0.125), g(0.0), 0.5, 0.125)[0], -4.0);
  // Mixed: f(u, v) = 7 u v has (f++ + f-- - f-+ - f+-) = 4 * 7 h^2.
  auto m = [](double u, double v) { return 7.0 * u * v; };
  EXPECT_DOUBLE_EQ(
      tarvemix::engine::mixedDifference(m(h, h), m(-h, -h), m(-h, h), m(h, -h), 4.0 * h * h), 7.0);
}

TEST(Differences, ProbesVisitTheirPointsAndRestoreTheState) {
  // f tells every point apart (values in binary fractions, so the moves are
  // exact); the probes must hand back f where the names say and leave the
  // state where it started.
  double state[3] = {0.5, -0.25, 2.0};
  auto f = [&state]() { return state[0] + 8.0 * state[2] + 64.0 * state[0] * state[2]; };
  auto move = [&state](int i, double delta) { state[i] += delta; };
  auto at = [](double u, double v) { return u + 8.0 * v + 64.0 * u * v; };
  const double h = 0.125;

  const tarvemix::engine::AxisValues a = tarvemix::engine::probeAxis(move, f, 2, h);
  EXPECT_EQ(a.up, at(0.5, 2.0 + h));
  EXPECT_EQ(a.down, at(0.5, 2.0 - h));
  EXPECT_EQ(a.mid, at(0.5, 2.0));

  // First sign: coordinate 0's, second: coordinate 2's.
  const tarvemix::engine::CornerValues c = tarvemix::engine::probeCorners(move, f, 0, 2, h);
  EXPECT_EQ(c.pp, at(0.5 + h, 2.0 + h));
  EXPECT_EQ(c.mm, at(0.5 - h, 2.0 - h));
  EXPECT_EQ(c.mp, at(0.5 - h, 2.0 + h));
  EXPECT_EQ(c.pm, at(0.5 + h, 2.0 - h));
  EXPECT_EQ(state[0], 0.5);
  EXPECT_EQ(state[1], -0.25);
  EXPECT_EQ(state[2], 2.0);
}

}  // namespace
