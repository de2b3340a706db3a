// The fitting loop of the proportional-hazards model, end to end in C++.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/infinities.h"
#include "fakeConsole.h"
#include "fit/fitCoxPH.h"
#include "fit/fitUnivariate.h"

namespace {

using tarvemix::kPosInf;

double uniform(std::mt19937_64& gen) { return (gen() >> 11) * (1.0 / 9007199254740992.0); }

// Grid holding every end value at an even index, midpoints at odd indices,
// and +Inf behind a last free point when `openEnd`.
std::vector<double> gridFor(std::vector<double> ends, bool openEnd) {
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::vector<double> x = {ends[0]};
  for (std::size_t i = 1; i < ends.size(); ++i) {
    x.push_back(0.5 * (x.back() + ends[i]));
    x.push_back(ends[i]);
  }
  if (openEnd) {
    x.push_back(x.back() + 1);
    x.push_back(kPosInf);
  }
  return x;
}

int indexOf(const std::vector<double>& x, double v) {
  return static_cast<int>(std::find(x.begin(), x.end(), v) - x.begin());
}

// Falling straight line over the finite grid, knots at its two ends.
void linearStart(tarvemix::phfit::CoxPHData& d) {
  int last = static_cast<int>(d.x.size()) - 1;
  while (!std::isfinite(d.x[last])) --last;
  const double span = d.x[last] - d.x[0];
  d.b.assign(d.x.size(), -tarvemix::kPosInf);
  for (int i = 0; i <= last; ++i) d.b[i] = -d.x[i] / span;
  d.actInds = {0, last};
}

// Weibull(shape 2) PH data, one normal and one binary covariate, interval
// censored between inspection times on a lattice of 0.05.
tarvemix::phfit::CoxPHData intervalData(int n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<double> left, right, z1, z2;
  for (int i = 0; i < n; ++i) {
    const double a = std::sqrt(-2 * std::log(1 - uniform(gen))) * std::cos(6.283185307179586 * uniform(gen));
    const double c = uniform(gen) < 0.5 ? 1.0 : 0.0;
    const double t = std::sqrt(-std::log(1 - uniform(gen)) / std::exp(0.5 * a - 0.7 * c));
    double l = 0, r = kPosInf;
    for (int v = 0; v < 6; ++v) {
      const double insp = std::round(uniform(gen) * 2.5 / 0.05) * 0.05;
      if (insp <= 0) continue;
      if (insp < t) l = std::max(l, insp);
      else r = std::min(r, insp);
    }
    left.push_back(l);
    right.push_back(r);
    z1.push_back(a);
    z2.push_back(c);
  }
  tarvemix::phfit::CoxPHData d;
  std::vector<double> ends;
  for (int i = 0; i < n; ++i) {
    ends.push_back(left[i]);
    if (std::isfinite(right[i])) ends.push_back(right[i]);
  }
  d.x = gridFor(ends, true);
  linearStart(d);
  for (int i = 0; i < n; ++i) {
    d.lInd.push_back(indexOf(d.x, left[i]));
    d.rInd.push_back(indexOf(d.x, right[i]));
  }
  d.k = 2;
  d.covars.resize(n, 2);
  for (int i = 0; i < n; ++i) {
    d.covars[i][0] = z1[i];
    d.covars[i][1] = z2[i];
  }
  return d;
}

TEST(PHFit, IntervalCensoredFitRecoversCoefficientsWithAndWithoutKnotMoves) {
  const tarvemix::phfit::CoxPHData data = intervalData(400, 11);
  tarvemix::phfit::CoxPHData fixedPositions = data;
  fixedPositions.moveKnots = false;
  tarvemix::phfit::CoxPHData movingPositions = data;
  movingPositions.moveKnots = true;

  testconsole::clear();
  const tarvemix::phfit::CoxPHResult fixed = tarvemix::phfit::fitCoxPH(fixedPositions);
  const tarvemix::phfit::CoxPHResult moving = tarvemix::phfit::fitCoxPH(movingPositions);
  EXPECT_EQ(testconsole::output(), "");

  for (const tarvemix::phfit::CoxPHResult* r : {&fixed, &moving}) {
    EXPECT_TRUE(std::isfinite(r->logLik));
    EXPECT_FALSE(r->stats.undefined);
    EXPECT_LT(r->stats.iterations, 100);
    EXPECT_NEAR(r->regCoefs[0], 0.5, 0.2);
    EXPECT_NEAR(r->regCoefs[1], -0.7, 0.2);
    EXPECT_EQ(r->dim, 2 + static_cast<int>(r->knotX.size()));
  }
  // Without knot moves every knot stays on an input grid position and the
  // position moves are never run.
  EXPECT_EQ(fixed.stats.knotMoveCalls, 0);
  for (double kx : fixed.knotX)
    EXPECT_NE(std::find(data.x.begin(), data.x.end(), kx), data.x.end()) << kx;
  // With them, the fit gets near convergence and moves at least one free knot.
  EXPECT_GT(moving.stats.knotMoveCalls, 0);
  int offGrid = 0;
  for (double kx : moving.knotX)
    if (std::find(data.x.begin(), data.x.end(), kx) == data.x.end()) ++offGrid;
  EXPECT_GT(offGrid, 0);
  EXPECT_NEAR(moving.logLik, fixed.logLik, 0.5);
}

TEST(PHFit, WithoutCovariatesTheBaselineFitMatchesTheUnivariateFit) {
  // Exact times only: with nu = 1 and no mass outside the grid both models
  // maximise sum b[r] - n log(total mass) over the same grid.
  std::mt19937_64 gen(5);
  std::vector<double> values;
  for (int i = 0; i < 80; ++i) {
    const double a = std::sqrt(-2 * std::log(1 - uniform(gen))) * std::cos(6.283185307179586 * uniform(gen));
    values.push_back(std::round(a * 20) / 20);
  }
  tarvemix::phfit::CoxPHData d;
  d.x = gridFor(values, false);
  linearStart(d);
  for (double& v : d.b) v = 0;  // flat start
  for (double v : values) {
    d.lInd.push_back(indexOf(d.x, v));
    d.rInd.push_back(indexOf(d.x, v));
  }
  d.k = 0;
  d.covars.resize(static_cast<int>(values.size()), 0);
  const tarvemix::unifit::UnivariateFit uni = tarvemix::unifit::fitUnivariate(
      d.x, d.b, d.lInd, d.rInd, d.actInds, std::vector<double>(values.size(), 1.0));
  const tarvemix::phfit::CoxPHResult ph = tarvemix::phfit::fitCoxPH(d);

  EXPECT_TRUE(ph.regCoefs.empty());
  EXPECT_EQ(ph.stats.regressionUpdates, 0);
  EXPECT_EQ(ph.dim, static_cast<int>(ph.knotX.size()));
  EXPECT_EQ(ph.secondDer.size(), ph.knotX.size() * ph.knotX.size());
  EXPECT_NEAR(ph.logLik, uni.logLik, 1e-6);
}

TEST(PHFit, StartThatIsNoDistributionStopsWithTheWarningAndStillReports) {
  // A right tail that rises towards +Inf: every log-likelihood is -Inf and
  // the first change is not a number.
  tarvemix::phfit::CoxPHData d;
  d.x = {0, 0.5, 1, 1.5, 2, kPosInf};
  d.b = {-2, -1.5, -1, -0.5, 0, 0};
  d.actInds = {0, 4};
  d.lInd = {1, 2, 3};
  d.rInd = {1, 4, 5};
  d.k = 1;
  d.covars.resize(3, 1);
  for (int i = 0; i < 3; ++i) d.covars[i][0] = i;
  testconsole::clear();
  const tarvemix::phfit::CoxPHResult r = tarvemix::phfit::fitCoxPH(d);
  EXPECT_EQ(testconsole::output(),
            "LC_CoxPH: warning: the log-likelihood is not a number (the estimate gives some "
            "observation probability zero); the fit stopped there: start from a baseline that "
            "gives every observation positive probability\n");
  EXPECT_TRUE(r.stats.undefined);
  EXPECT_EQ(r.stats.iterations, 0);
  EXPECT_EQ(r.regCoefs.size(), 1u);
  EXPECT_EQ(r.secondDer.size(), static_cast<std::size_t>(r.dim * r.dim));
  EXPECT_EQ(r.logLik, tarvemix::kNegInf);
}

}  // namespace
