// A right tail at zero scale whose one-sided derivative is positive, but
// which loses at once when grown: intervals ending at the last knot with
// 1 < nu < 2 lose (u exp(phi))^nu. The Newton solve must still bring the
// other coordinates to their optimum and end converged, and the tail's
// claim to be blocked must be true: no growth of it gains.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "newton/newtonStep.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Evaluation;
using tarvemix::newton::evaluate;
using tarvemix::newton::InnerEnd;
using tarvemix::newton::InterruptPoll;
using tarvemix::newton::logLikelihood;
using tarvemix::newton::newtonSolve;

TEST(NewtonStuckTail, TheSolveConvergesBesideATailThatCannotGrow) {
  Observations d;
  d.columns = 1;
  add(d, 0.2, 0.2, 1.0, {0.5});
  add(d, 0.5, 0.5, 1.0, {-0.5});
  add(d, 0.9, 0.9, 1.0, {0.2});
  add(d, 1.3, 1.3, 1.0, {-1.0});
  // ending at the last knot, nu = exp(0.2 beta) slightly above 1
  add(d, 0.3, 2.0, 1.0, {0.2});
  add(d, 0.6, 2.0, 1.0, {0.2});
  add(d, 1.1, 2.0, 1.0, {0.2});
  add(d, 1.5, 2.0, 1.0, {0.2});
  add(d, 1.0, kInf, 1.0, {-0.3});  // would gain from a tail
  add(d, 0.1, 1.2, 1.0, {0.8});
  const std::function<bool()> never = [] { return false; };
  for (double start : {0.05, 0.2, 0.4}) {
    Baseline base({0.2, 1.0, 2.0}, {-1.0, 0.0, -0.5}, TailMode::None, TailMode::Free, 0.0, 0.0);
    std::vector<double> beta{start};
    const double before = logLikelihood(d, base, beta);
    InterruptPoll poll(never);
    const auto outcome = newtonSolve(d, base, beta, 1e-9, 200, poll);
    EXPECT_EQ(outcome.end, InnerEnd::Converged) << "start " << start;
    EXPECT_LT(outcome.steps, 20) << "start " << start;
    EXPECT_GT(outcome.loglik, before + 0.3);
    Evaluation e;
    ASSERT_TRUE(evaluate(d, base, beta, true, e));
    const int tail = e.dimension - 1;
    for (int i = 0; i + 2 < e.dimension; ++i)
      EXPECT_LT(std::fabs(e.grad[static_cast<std::size_t>(i)]), 1e-8) << "coordinate " << i;
    // The tail stays at zero with a positive one-sided derivative...
    ASSERT_EQ(base.freeRightScale(), 0.0);
    EXPECT_GT(e.grad[static_cast<std::size_t>(tail)], 0.0);
    // ...and no scale it could grow to gains more than rounding.
    for (double u = 1e-14; u < 1.0; u *= 3.0) {
      Baseline grown = base;
      grown.freeRightScale() = u;
      EXPECT_LT(logLikelihood(d, grown, beta), e.loglik + 1e-8 * (1.0 + std::fabs(e.loglik)))
          << "scale " << u;
    }
  }
}

}  // namespace
