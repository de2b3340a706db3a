// The univariate fitting loop on small problems: the result is normalised,
// its knots are finite grid positions, no admissible one-knot change and no
// new knot improves it, a fit started at its optimum takes one iteration,
// and a state that never settles stops at the iteration limit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit/fitUnivariate.h"
#include "logconcenTestUtil.h"
#include "model/LogConCen.h"
#include "model/segmentMass.h"

using tarvemix::model::LogConCen;

namespace {

const double kInf = tarvemix::kPosInf;

// Interval-censored data on a grid with infinite ends: 60 observations of a
// gamma-like variable seen through inspection times 0.5, 1, 1.5, ..., 5
// (grid indices 1..10), some exact, some left- or right-censored.
lcctest::Problem censoredProblem(unsigned seed) {
  std::mt19937 rng(seed);
  std::gamma_distribution<double> gamma(3.0, 0.7);
  std::uniform_real_distribution<double> weight(0.5, 1.5);
  lcctest::Problem p;
  p.x = {-kInf};
  for (int i = 1; i <= 10; ++i) p.x.push_back(0.5 * i);
  p.x.push_back(kInf);
  const int n = static_cast<int>(p.x.size());
  for (int i = 0; i < 60; ++i) {
    const double t = gamma(rng);
    int cell = static_cast<int>(std::floor(t / 0.5));  // t in [x[cell], x[cell+1])
    if (cell > 10) cell = 10;
    int l = cell, r = cell + 1;
    if (i % 7 == 0) l = r = std::min(std::max(cell, 1), 10);  // exact, rounded
    if (i % 11 == 0) l = 0;                                   // left-censored
    p.lInd.push_back(l);
    p.rInd.push_back(std::min(r, n - 1));
    p.rep.push_back(weight(rng));
  }
  // Starting values: a tent over the finite points, knots at its corners.
  p.b.assign(n, 0.0);
  for (int i = 1; i < n - 1; ++i) p.b[i] = -std::fabs(p.x[i] - 2.0);
  p.knots = {1, 4, 10};
  lcctest::interpolateBetweenKnots(p);
  return p;
}

// Largest gain of llk over single admissible changes: each knot value moved
// by +-delta within its limits, and each grid point between knots raised by
// delta (a new kink).
double bestLocalGain(LogConCen& m, double delta) {
  const double base = m.llk();
  double best = -kInf;
  const std::vector<int> knots = m.actInds;
  for (int j = knots.front(); j <= knots.back(); ++j) {
    const bool isKnot = std::binary_search(knots.begin(), knots.end(), j);
    const std::array<double, 2> lim = m.getLimits(j);
    for (double step : {delta, -delta}) {
      if (!isKnot && step < 0) continue;
      if (step < lim[0] || step > lim[1]) continue;
      m.move_act_b(j, step);
      best = std::max(best, m.llk() - base);
      m.move_act_b(j, -step);
    }
  }
  return best;
}


}  // namespace

TEST(UnivariateFit, CensoredProblemEndsAtANormalisedLocalOptimum) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const lcctest::Problem p = censoredProblem(seed);
    LogConCen m = p.model();
    const double start = m.llk();
    ASSERT_TRUE(std::isfinite(start));
    const int iterations = tarvemix::unifit::runOuterLoop(m);
    const tarvemix::unifit::UnivariateFit fit = tarvemix::unifit::finishFit(m, iterations);

    EXPECT_GE(fit.iterations, 1);
    EXPECT_LT(fit.iterations, tarvemix::unifit::kMaxOuterIterations);
    EXPECT_GT(fit.logLik, start);
    EXPECT_EQ(fit.logLik, m.llk());
    ASSERT_GE(fit.knotX.size(), 2u);
    for (std::size_t i = 0; i < fit.knotX.size(); ++i) {
      EXPECT_TRUE(std::isfinite(fit.knotX[i]));
      EXPECT_EQ(fit.knotX[i], m.x[m.actInds[i]]);
      EXPECT_EQ(fit.knotB[i], m.b[m.actInds[i]]);
      if (i > 0) {
        EXPECT_LT(fit.knotX[i - 1], fit.knotX[i]);
      }
    }
    // Unit mass, tails included.
    std::vector<double> cum(m.x.size());
    ASSERT_TRUE(tarvemix::segmass::fillCumMass(m.x, m.dx, m.b, cum, tarvemix::segmass::TailRule::kUnbounded));
    EXPECT_NEAR(cum.back(), 1.0, 1e-12);
    EXPECT_LT(bestLocalGain(m, 1e-3), 1e-6) << "seed " << seed;
  }
}

TEST(UnivariateFit, ExactDataOnAFiniteGrid) {
  // Exact observations with ties (weights are the counts).
  lcctest::Problem p;
  const double values[] = {0.1, 0.4, 0.5, 0.9, 1.3, 1.4, 2.0, 2.2, 3.1, 4.0};
  const double counts[] = {1, 2, 1, 3, 4, 2, 2, 1, 1, 1};
  for (int i = 0; i < 10; ++i) {
    p.x.push_back(values[i]);
    p.lInd.push_back(i);
    p.rInd.push_back(i);
    p.rep.push_back(counts[i]);
    p.b.push_back(-0.5 * (values[i] - 1.5) * (values[i] - 1.5));
  }
  p.knots = {0, 4, 9};
  lcctest::interpolateBetweenKnots(p);
  LogConCen m = p.model();
  const tarvemix::unifit::UnivariateFit fit = tarvemix::unifit::finishFit(m, tarvemix::unifit::runOuterLoop(m));
  EXPECT_LT(fit.iterations, tarvemix::unifit::kMaxOuterIterations);
  EXPECT_LT(bestLocalGain(m, 1e-3), 1e-6);
  // Normalised: the log-likelihood is the weighted sum of log-densities.
  double weighted = 0.0;
  for (int i = 0; i < 10; ++i) weighted += counts[i] * m.b[i];
  EXPECT_NEAR(fit.logLik, weighted, 1e-10 * std::fabs(weighted));
}

TEST(UnivariateFit, StartedAtItsOptimumItTakesOneIteration) {
  const lcctest::Problem p = censoredProblem(4);
  LogConCen first = p.model();
  const tarvemix::unifit::UnivariateFit fit = tarvemix::unifit::finishFit(first, tarvemix::unifit::runOuterLoop(first));
  LogConCen again(first.x, first.b, first.lInd, first.rInd, first.actInds, first.rep);
  const tarvemix::unifit::UnivariateFit refit = tarvemix::unifit::finishFit(again, tarvemix::unifit::runOuterLoop(again));
  EXPECT_EQ(refit.iterations, 1);
  EXPECT_NEAR(refit.logLik, fit.logLik, 1e-8 * std::fabs(fit.logLik));
}

TEST(UnivariateFit, TwoPointGrid) {
  // On [0, 1] with exact observations at both ends (weights w0, w1) and
  // intervals covering the whole grid, the density is s e^{st} / (e^s - 1)
  // and the log-likelihood (w0 + w1) log(s / (e^s - 1)) + w1 s, maximised
  // here over s by golden-section search.
  auto profile = [](double w0, double w1, double s) {
    const double norm = std::fabs(s) < 1e-8 ? 1.0 : s / std::expm1(s);
    return (w0 + w1) * std::log(norm) + w1 * s;
  };
  struct Case {
    double w0, w1, wInterval;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{1, 1, 1}, Case{1, 3, 2}, Case{4, 1, 0}}) {
    double lo = -30, hi = 30;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int t = 0; t < 200; ++t) {
      const double a = hi - g * (hi - lo), bnd = lo + g * (hi - lo);
      if (profile(c.w0, c.w1, a) > profile(c.w0, c.w1, bnd)) hi = bnd; else lo = a;
    }
    const double best = profile(c.w0, c.w1, (lo + hi) / 2);
    const tarvemix::unifit::UnivariateFit fit = tarvemix::unifit::fitUnivariate(
        {0.0, 1.0}, {0.0, 0.0}, {0, 1, 0}, {0, 1, 1}, {0, 1}, {c.w0, c.w1, c.wInterval});
    EXPECT_NEAR(fit.logLik, best, 1e-8) << c.w0 << " " << c.w1;
    // With the intervals alone every density fits equally well and the
    // values need not settle.
    if (c.w0 + c.w1 > 0) {
      EXPECT_LT(fit.iterations, tarvemix::unifit::kMaxOuterIterations) << c.w0 << " " << c.w1;
    }
    ASSERT_EQ(fit.knotX.size(), 2u);
    EXPECT_EQ(fit.knotX[0], 0.0);
    EXPECT_EQ(fit.knotX[1], 1.0);
  }
}

namespace {
// A model whose values never settle: every derivative computation (one per
// outer iteration) shifts the whole log-density by 0.5, which changes
// neither the likelihood nor the steps but counts as a change.
class Restless : public LogConCen {
 public:
  using LogConCen::LogConCen;
  void calcDervVec() override {
    LogConCen::calcDervVec();
    for (double& v : b) v += 0.5;
  }
};
}  // namespace

TEST(UnivariateFit, StopsAtTheIterationLimit) {
  const lcctest::Problem p = censoredProblem(5);
  Restless m(p.x, p.b, p.lInd, p.rInd, p.knots, p.rep);
  EXPECT_EQ(tarvemix::unifit::runOuterLoop(m), tarvemix::unifit::kMaxOuterIterations);
}
