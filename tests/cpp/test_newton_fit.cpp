// Whole Newton fits: the certificate on a table of data sets, judged by
// checks that do not use the engine (normalisation and likelihood by
// quadrature, concavity from the returned values, no feasible perturbation
// that gains), the end states (interrupt, iteration limit, trace), the
// removal of a knot at the boundary, and the data that determine no density.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fakeConsole.h"
#include "newton/newtonFit.h"
#include "newton/newtonStep.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Control;
using tarvemix::newton::FitResult;
using tarvemix::newton::fitNewton;

// The fitted log-density at x, from the returned figures only.
double logDensityOf(const FitResult& f, double x) {
  const std::vector<double>& t = f.knots;
  const std::vector<double>& v = f.logDensity;
  if (x < t.front()) return f.hasLeftTail ? v.front() + f.leftSlope * (x - t.front()) : -kInf;
  if (x > t.back()) return f.hasRightTail ? v.back() + f.rightSlope * (x - t.back()) : -kInf;
  std::size_t j = 0;
  while (j + 2 < t.size() && x > t[j + 1]) ++j;
  if (t.size() == 1) return v[0];
  const double lam = (x - t[j]) / (t[j + 1] - t[j]);
  return (1 - lam) * v[j] + lam * v[j + 1];
}

// Mass below x by Simpson's rule on a fine mesh between the knots and the
// exponential tails in closed form (not assuming the density is normalised).
double cdfOf(const FitResult& f, double x) {
  const std::vector<double>& t = f.knots;
  if (x == -kInf) return 0.0;
  double mass = 0.0;
  if (f.hasLeftTail) mass += std::exp(logDensityOf(f, std::min(x, t.front()))) / f.leftSlope;
  if (x <= t.front()) return mass;
  const double top = std::min(x, t.back());
  for (std::size_t j = 0; j + 1 < t.size() && t[j] < top; ++j) {
    const double a = t[j];
    const double b = std::min(t[j + 1], top);
    // Enough Simpson panels for the steepest segments (error ~ (slope h)^4).
    const double rise = std::fabs(logDensityOf(f, b) - logDensityOf(f, a));
    const int n = 2 * static_cast<int>(std::min(20000.0, 40.0 + 20.0 * rise));
    const double h = (b - a) / n;
    double s = 0.0;
    for (int i = 0; i <= n; ++i)
      s += std::exp(logDensityOf(f, a + i * h)) * (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2));
    mass += s * h / 3;
  }
  if (x > t.back() && f.hasRightTail) {
    const double above = x == kInf ? 0.0 : std::exp(logDensityOf(f, x));
    mass += (above - std::exp(f.logDensity.back())) / f.rightSlope;
  }
  return mass;
}

double independentLoglik(const FitResult& f, const Observations& d) {
  double ll = 0.0;
  for (int i = 0; i < d.size(); ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    double eta = 0.0;
    for (int k = 0; k < d.columns; ++k) eta += d.row(i)[k] * f.coefficients[static_cast<std::size_t>(k)];
    const double nu = std::exp(eta);
    const double l = d.left[si], r = d.right[si], w = d.weight[si];
    const double total = cdfOf(f, kInf);
    if (l == r) {
      const double s = 1.0 - cdfOf(f, l) / total;
      ll += w * (eta + logDensityOf(f, l) - std::log(total) +
                 (d.columns ? (nu - 1.0) * std::log(s) : 0.0));
    } else {
      const double sl = 1.0 - cdfOf(f, l) / total, sr = 1.0 - cdfOf(f, r) / total;
      ll += w * std::log(std::pow(sl, nu) - std::pow(sr, nu));
    }
  }
  return ll;
}

// Every knot a strict kink (a tied tail continues its segment: equal there).
bool strictlyConcave(const FitResult& f) {
  std::vector<double> slopes;
  if (f.hasLeftTail) slopes.push_back(f.leftSlope);
  for (std::size_t j = 0; j + 1 < f.knots.size(); ++j)
    slopes.push_back((f.logDensity[j + 1] - f.logDensity[j]) / (f.knots[j + 1] - f.knots[j]));
  const bool tied = f.hasRightTail && !f.rightTailFree;
  if (f.hasRightTail && !tied) slopes.push_back(f.rightSlope);
  for (std::size_t j = 0; j + 1 < slopes.size(); ++j)
    if (!(slopes[j] > slopes[j + 1])) return false;
  if (tied && !(std::fabs(f.rightSlope - slopes.back()) <= 1e-12 * std::fabs(f.rightSlope)))
    return false;
  return true;
}

struct FitCase {
  DataSet set;
  int covariates;
};

std::vector<FitCase> fitCases() {
  std::vector<FitCase> out;
  const Kind kinds[] = {Kind::Exact, Kind::Right, Kind::Left, Kind::Interval, Kind::Mixed,
                        Kind::Tied, Kind::Heavy, Kind::FromZero};
  unsigned seed = 11;
  for (Kind k : kinds) out.push_back({makeDataSet(k, 150, seed++), 0});
  {
    // One observation carrying a large share of the weight.
    DataSet s = makeDataSet(Kind::Mixed, 120, 40);
    s.name = "one point mass of weight";
    s.data.weight[7] = 60.0;
    s.data.right[7] = s.data.left[7] = 0.25;
    out.push_back({s, 0});
  }
  // Proportional hazards: covariates added to data from 0.
  for (int p = 1; p <= 3; ++p) {
    DataSet s = makeDataSet(p == 2 ? Kind::Heavy : Kind::FromZero, 200, 50 + p);
    std::mt19937 rng(7 + p);
    std::normal_distribution<double> normal(0.0, 1.0);
    s.data.columns = p;
    for (int i = 0; i < s.data.size() * p; ++i) s.data.covariates.push_back(normal(rng));
    s.name = "PH, " + std::to_string(p) + " covariate(s), " + s.name;
    out.push_back({s, p});
  }
  return out;
}

TEST(NewtonFit, CertificateHoldsAndIsBorneOutIndependently) {
  for (const FitCase& c : fitCases()) {
    const DataSet& s = c.set;
    FitResult f;
    std::string error;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, Control(), f, error)) << s.name << error;
    const double w = s.data.totalWeight();
    EXPECT_TRUE(f.converged) << s.name << ": " << f.status;
    EXPECT_EQ(f.status, "converged") << s.name;
    EXPECT_LE(f.gradNorm, 1e-8 * w) << s.name;
    EXPECT_LE(f.maxGain, 1e-7 * w) << s.name;
    EXPECT_TRUE(strictlyConcave(f)) << s.name;
    EXPECT_NEAR(cdfOf(f, kInf), 1.0, 1e-9) << s.name;
    EXPECT_NEAR(cdfOf(f, f.knots.back() + (f.hasRightTail ? 1e3 : 0.0)), 1.0, 1e-8) << s.name;
    EXPECT_NEAR(independentLoglik(f, s.data), f.loglik, 1e-7 * w) << s.name;
    // No tail towards a bounded support.
    if (std::isfinite(s.lower)) {
      EXPECT_FALSE(f.hasLeftTail) << s.name;
      EXPECT_GE(f.knots.front(), s.lower) << s.name;
    }
    // Local maximum: no small feasible change of the returned figures gains.
    std::mt19937 rng(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
      FitResult g = f;
      for (double& v : g.logDensity) v += 1e-4 * normal(rng);
      for (double& b : g.coefficients) b += 1e-4 * normal(rng);
      if (g.rightTailFree) g.rightSlope -= 1e-4 * std::fabs(normal(rng));
      if (g.hasRightTail && !g.rightTailFree) {
        const std::size_t k = g.knots.size();
        g.rightSlope = (g.logDensity[k - 1] - g.logDensity[k - 2]) / (g.knots[k - 1] - g.knots[k - 2]);
      }
      if (!strictlyConcave(g)) continue;
      EXPECT_LE(independentLoglik(g, s.data), f.loglik + 1e-6 * w) << s.name;
    }
    // The Hessian has one coordinate per coefficient, knot and free tail.
    const int m = c.covariates + static_cast<int>(f.knots.size()) + (f.leftTailFree ? 1 : 0) +
                  (f.rightTailFree ? 1 : 0);
    EXPECT_EQ(f.hessianSize, m) << s.name;
  }
}

TEST(NewtonFit, NoTailWhenTheLargestEndIsAnExactTimeAboveAllCensoring) {
  // Right-censored data whose largest value is an exact event: the maximum
  // puts no mass above it (a tail would only cost likelihood).
  Observations d;
  for (double v : {0.1, 0.5, 0.8, 1.3, 2.0, 2.6}) add(d, v, v);
  add(d, 1.0, kInf);
  add(d, 1.6, kInf);
  FitResult f;
  std::string error;
  ASSERT_TRUE(fitNewton(d, -kInf, kInf, {}, Control(), f, error));
  EXPECT_TRUE(f.converged) << f.status;
  EXPECT_FALSE(f.hasRightTail);
  EXPECT_DOUBLE_EQ(f.knots.back(), 2.6);
  // With a censored time above every event the tail is needed.
  add(d, 3.0, kInf);
  ASSERT_TRUE(fitNewton(d, -kInf, kInf, {}, Control(), f, error));
  EXPECT_TRUE(f.converged) << f.status;
  EXPECT_TRUE(f.hasRightTail);
  EXPECT_LT(f.rightSlope, 0.0);
}

TEST(NewtonFit, TheTimeUnitChangesNeitherThePathNorTheMaximum) {
  // Times in another unit s, from 1e-10 to 1e10: the same verdict, the
  // log-likelihood lower by log s per exact time, the same certificate
  // figures and coefficients; and after the same iterations the same density
  // in the new unit, with the Hessian's tail-slope rows in the new unit.
  // Intervals on a lattice are the exception to the last: their ties in the
  // knot search are broken by rounding, which differs between units, and
  // their maximum's log-likelihood is attained by more than one density.
  std::vector<DataSet> sets;
  for (Kind k : {Kind::Exact, Kind::Right, Kind::Interval, Kind::Heavy})
    sets.push_back(makeDataSet(k, 120, 17));
  for (int p : {1, 2}) {
    DataSet s = makeDataSet(p == 1 ? Kind::Heavy : Kind::FromZero, 150, 60 + p);
    std::mt19937 rng(5 + p);
    std::normal_distribution<double> normal(0.0, 1.0);
    s.data.columns = p;
    for (int i = 0; i < s.data.size() * p; ++i) s.data.covariates.push_back(normal(rng));
    s.name = "PH " + s.name;
    sets.push_back(s);
  }
  for (const DataSet& s : sets) {
    FitResult unit;
    std::string error;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, Control(), unit, error)) << error;
    ASSERT_TRUE(unit.converged) << s.name << ": " << unit.status;
    double exactWeight = 0.0;
    for (int i = 0; i < s.data.size(); ++i)
      if (s.data.exact(i)) exactWeight += s.data.weight[static_cast<std::size_t>(i)];
    for (double scale : {1e-10, 1e-6, 1e-3, 3.0, 1e4, 1e10}) {
      const std::string label = s.name + " scale " + std::to_string(scale);
      Observations d = s.data;
      for (double& v : d.left) v *= scale;
      for (double& v : d.right) v *= scale;
      FitResult f;
      ASSERT_TRUE(fitNewton(d, s.lower * scale, s.upper * scale, {}, Control(), f, error)) << error;
      EXPECT_TRUE(f.converged) << label << ": " << f.status;
      EXPECT_NEAR(f.loglik + exactWeight * std::log(scale), unit.loglik,
                  1e-9 * std::fabs(unit.loglik)) << label;
      EXPECT_NEAR(independentLoglik(f, d), f.loglik, 1e-7 * d.totalWeight()) << label;
      EXPECT_NEAR(f.maxGain, unit.maxGain, 1e-9 * s.data.totalWeight()) << label;
      EXPECT_NEAR(f.gradNorm, unit.gradNorm, 1e-9 * s.data.totalWeight()) << label;
      ASSERT_EQ(f.coefficients.size(), unit.coefficients.size());
      for (std::size_t j = 0; j < f.coefficients.size(); ++j)
        EXPECT_NEAR(f.coefficients[j], unit.coefficients[j], 1e-9) << label;
      if (s.name == "interval-censored") continue;
      EXPECT_EQ(f.iterations, unit.iterations) << label;
      ASSERT_EQ(f.knots.size(), unit.knots.size()) << label;
      for (std::size_t j = 0; j < f.knots.size(); ++j) {
        EXPECT_NEAR(f.knots[j] / scale, unit.knots[j], 1e-12 * (1.0 + std::fabs(unit.knots[j])))
            << label;
        EXPECT_NEAR(f.logDensity[j] + std::log(scale), unit.logDensity[j], 1e-9) << label;
      }
      EXPECT_EQ(f.rightTailFree, unit.rightTailFree) << label;
      if (f.hasRightTail) {
        EXPECT_NEAR(f.rightSlope * scale, unit.rightSlope, 1e-9 * std::fabs(unit.rightSlope))
            << label;
      }
      // Rows of coefficients and phi carry no unit; a slope's row one of
      // inverse slope.
      ASSERT_EQ(f.hessianSize, unit.hessianSize) << label;
      const int m = f.hessianSize;
      const int first = static_cast<int>(f.coefficients.size() + f.knots.size());
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
          const double unitOf = (a >= first ? scale : 1.0) * (b >= first ? scale : 1.0);
          const std::size_t at = static_cast<std::size_t>(a * m + b);
          EXPECT_NEAR(f.hessian[at] / unitOf, unit.hessian[at],
                      1e-6 * (1.0 + std::fabs(unit.hessian[at])))
              << label << " hessian " << a << "," << b;
        }
    }
  }
}

TEST(NewtonFit, RefinementDoesNotMultiplyKnotsWhereTheLikelihoodOnlyCreepsUp) {
  // Both data sets have supremum 0 (a flat density on the shared interval),
  // approached but not attained: every refinement round gains a little in
  // every gap. The fit must stop near 0 with a modest knot set.
  struct Case {
    std::vector<double> left, right, weight;
    double lower, upper;
  };
  const std::vector<Case> cases{
      {{1.0, 1.0}, {2.0, 3.0}, {1.0, 1.0}, 0.0, kInf},
      {{41.283217149045868, -kInf, -kInf, -kInf, -kInf, 33.135377367564786},
       {kInf, 137.64255592713337, 372.2380944476206, 811.38780522314005, 178.88435195569053, kInf},
       {3, 3, 3, 1, 1, 3},
       -39.210398190868219,
       965.34837761232416}};
  for (const Case& c : cases) {
    Observations d;
    for (std::size_t i = 0; i < c.left.size(); ++i) add(d, c.left[i], c.right[i], c.weight[i]);
    FitResult f;
    std::string error;
    ASSERT_TRUE(fitNewton(d, c.lower, c.upper, {}, Control(), f, error)) << error;
    EXPECT_TRUE(f.converged) << f.status;
    EXPECT_LE(f.loglik, 0.0);
    EXPECT_GT(f.loglik, -1e-6);
    EXPECT_LT(f.knots.size(), 30u);
  }
}

TEST(NewtonFit, AFinerCandidateSetNeverEndsLower) {
  for (Kind k : {Kind::Interval, Kind::Mixed, Kind::FromZero}) {
    const DataSet s = makeDataSet(k, 200, 90);
    FitResult coarse, fine;
    std::string error;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, Control(), coarse, error));
    std::vector<double> grid;
    const double lo = std::isfinite(s.lower) ? s.lower : -4.0;
    for (int i = 0; i <= 400; ++i) grid.push_back(lo + i * 0.02);
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, grid, Control(), fine, error));
    EXPECT_TRUE(fine.converged) << s.name;
    EXPECT_GE(fine.loglik, coarse.loglik - 1e-7 * s.data.totalWeight()) << s.name;
  }
}

TEST(NewtonFit, StepToTheBoundaryRemovesTheKnot) {
  // Mass at both ends: unconstrained, phi would dip at the middle knot; the
  // Newton step stops where its kink reaches zero and drops the knot.
  Observations d;
  for (double v : {0.0, 0.0, 0.05, 0.95, 1.0, 1.0}) add(d, v, v);
  Baseline base({0.0, 0.5, 1.0}, {-0.4, 0.2, -0.4}, TailMode::None, TailMode::None, 0, 0);
  base.normalise();
  const double before = tarvemix::newton::logLikelihood(d, base, {});
  std::vector<double> beta;
  Control control;
  tarvemix::newton::InterruptPoll poll(control.interrupted);
  const auto out = tarvemix::newton::newtonSolve(d, base, beta, 1e-10, 50, poll);
  EXPECT_EQ(base.size(), 2);
  EXPECT_GT(out.loglik, before);
  EXPECT_EQ(out.end, tarvemix::newton::InnerEnd::Converged);
  // The uniform density on [0, 1] is the maximum over the two knots left.
  EXPECT_NEAR(base.phi()[0], 0.0, 1e-8);
  EXPECT_NEAR(base.phi()[1], 0.0, 1e-8);
}

TEST(NewtonFit, ASolveEndsWhereTheFullHessianAgrees) {
  // A solve judges its end from the state it returns: the figures it reports
  // are that state's, its gradient meets the target, and a second solve from
  // there (whose first Hessian is that state's own) takes no step. Exact and
  // right-censored proportional-hazards rows, one covariate, fixed knots;
  // solved from far, then again from small displacements of the maximum
  // (undamped Newton steps from close by, the solve's last steps in a fit).
  std::mt19937 rng(11);
  std::exponential_distribution<double> expo(1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Observations d;
  d.columns = 1;
  for (int i = 0; i < 400; ++i) {
    const double x = normal(rng);
    const double t = expo(rng) * std::exp(-0.5 * x);
    const double c = 3.0 * expo(rng);
    if (t <= c) add(d, t, t, 1.0, {x}); else add(d, c, kInf, 1.0, {x});
  }
  Baseline base({0.0, 0.5, 1.0, 2.0, 4.0}, {0.0, -0.5, -1.0, -2.0, -4.0}, TailMode::None,
                TailMode::Free, 0, 1.0);
  base.normalise();
  std::vector<double> beta{0.0};
  Control control;
  tarvemix::newton::InterruptPoll poll(control.interrupted);
  const double target = 1e-8 * d.totalWeight();
  const auto first = tarvemix::newton::newtonSolve(d, base, beta, target, 200, poll);
  ASSERT_EQ(first.end, tarvemix::newton::InnerEnd::Converged);
  const Baseline maximum = base;
  const std::vector<double> maximumBeta = beta;
  for (double by : {0.0, 1e-7, 1e-6, 1e-5}) {
    base = maximum;
    beta = maximumBeta;
    shift(base, beta, 0, by);
    shift(base, beta, 3, -by);
    base.normalise();
    const auto out = tarvemix::newton::newtonSolve(d, base, beta, target, 200, poll);
    ASSERT_EQ(out.end, tarvemix::newton::InnerEnd::Converged) << by;
    tarvemix::newton::Evaluation fresh;
    ASSERT_TRUE(tarvemix::newton::evaluate(d, base, beta, true, fresh));
    EXPECT_EQ(out.loglik, fresh.loglik) << by;
    EXPECT_EQ(out.gradNorm, tarvemix::newton::projectedGradient(base, fresh, 1)) << by;
    EXPECT_LE(out.gradNorm, target) << by;
    EXPECT_NEAR(out.loglik, first.loglik, 1e-9) << by;
    const auto again = tarvemix::newton::newtonSolve(d, base, beta, target, 200, poll);
    EXPECT_EQ(again.end, tarvemix::newton::InnerEnd::Converged) << by;
    EXPECT_EQ(again.steps, 0) << by;
  }
}

TEST(NewtonFit, AnInterruptedSolveReturnsTheStateItLastEvaluated) {
  // Asked at every poll, the interrupt arrives at the (k + 1)-th question.
  // The solve then ends at once, at a state it evaluated and reports: at
  // k = 1 that is the start itself (the question inside the first step comes
  // before any of its trial passes); later it is a state no lower than the
  // start, and a later interrupt leaves the solve no lower than an earlier
  // one.
  std::mt19937 rng(5);
  std::exponential_distribution<double> expo(1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Observations d;
  d.columns = 1;
  for (int i = 0; i < 300; ++i) {
    const double x = normal(rng);
    const double t = expo(rng) * std::exp(-0.8 * x);
    const double l = std::floor(4.0 * t) / 4.0;
    add(d, l, l + 0.25, 1.0, {x});
  }
  Baseline start({0.0, 1.0, 2.0, 3.0}, {0.0, -1.0, -2.0, -3.5}, TailMode::None, TailMode::Free,
                 0, 1.0);
  start.normalise();
  const std::vector<double> startBeta{0.5};
  const double startLoglik = tarvemix::newton::logLikelihood(d, start, startBeta);
  const double rounding = 1e-12 * std::fabs(startLoglik);
  double previous = -kInf;
  for (int k : {1, 2, 3, 5, 8}) {
    int asks = 0;
    const std::function<bool()> interrupted = [&asks, k] { return ++asks > k; };
    tarvemix::newton::InterruptPoll poll(interrupted, std::chrono::steady_clock::duration::zero());
    Baseline base = start;
    std::vector<double> beta = startBeta;
    const auto out = tarvemix::newton::newtonSolve(d, base, beta, 1e-10, 200, poll);
    ASSERT_EQ(out.end, tarvemix::newton::InnerEnd::Interrupted) << k;
    EXPECT_EQ(asks, k + 1) << k;
    EXPECT_NEAR(out.loglik, tarvemix::newton::logLikelihood(d, base, beta), rounding) << k;
    EXPECT_GE(out.loglik, startLoglik - rounding) << k;
    EXPECT_GE(out.loglik, previous - rounding) << k;
    previous = out.loglik;
    if (k == 1) {
      EXPECT_NEAR(out.loglik, startLoglik, rounding);
      EXPECT_EQ(base.knots(), start.knots());
      EXPECT_EQ(beta, startBeta);
    }
  }
  EXPECT_GT(previous, startLoglik + 1.0) << "the later interrupts come after steps that gained";
}

TEST(NewtonFit, EndStatesAreReportedHonestly) {
  const DataSet s = makeDataSet(Kind::Mixed, 150, 5);
  std::string error;
  {
    Control control;
    int calls = 0;
    control.interrupted = [&calls] { return ++calls >= 1; };
    FitResult f;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, control, f, error));
    EXPECT_EQ(f.status, "interrupted");
    EXPECT_FALSE(f.converged);
    // (no certificate is computed for a fit that is not kept)
    EXPECT_TRUE(std::isnan(f.maxGain));
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(std::isfinite(f.loglik));
    EXPECT_NEAR(cdfOf(f, kInf), 1.0, 1e-9);
  }
  {
    Control control;
    control.maxIter = 1;
    FitResult f;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, control, f, error));
    EXPECT_EQ(f.status, "iteration limit");
    EXPECT_FALSE(f.converged);
    EXPECT_EQ(f.iterations, 1);
  }
  {
    Control control;
    control.trace = true;
    testconsole::clear();
    FitResult f;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, control, f, error));
    const std::string& text = testconsole::output();
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, f.iterations);
    EXPECT_EQ(text.rfind("newton    1  loglik ", 0), 0u) << text;
    testconsole::clear();
  }
}

TEST(NewtonFit, DataThatDetermineNoDensityAreRefused) {
  struct Refused {
    std::string name;
    Observations data;
    double lower, upper;
  };
  std::vector<Refused> cases;
  {
    Observations d;
    add(d, 1.0, 1.0);
    add(d, 1.0, 1.0, 3.0);
    cases.push_back({"one distinct value", d, -kInf, kInf});
  }
  {
    Observations d;
    add(d, 1.0, 1.0, 0.0);
    add(d, 2.0, 2.0, 0.0);
    cases.push_back({"no weight", d, -kInf, kInf});
  }
  {
    Observations d;
    add(d, 1.0, 2.0);
    add(d, -kInf, 0.0);
    cases.push_back({"an interval below the support", d, 0.0, kInf});
  }
  for (int p = 0; p <= 1; ++p) {
    // Every exact time at one point and every interval containing it: the
    // likelihood grows without bound, with or without covariates.
    Observations d;
    d.columns = p;
    const std::vector<double> x = p ? std::vector<double>{0.5} : std::vector<double>{};
    add(d, 1.0, 1.0, 1.0, x);
    for (double l : {0.5, 0.7, 0.2}) add(d, l, kInf, 1.0, x);
    cases.push_back({"one exact point inside every interval, p = " + std::to_string(p), d, 0.0,
                     kInf});
  }
  {
    Observations d;
    d.columns = 1;
    add(d, 0.5, 0.5, 1.0, {1.0});
    add(d, 1.0, 1.0, 1.0, {-1.0});
    cases.push_back({"PH, exact time at a bounded top", d, 0.0, 1.0});
  }
  for (const Refused& c : cases) {
    FitResult f;
    std::string error;
    EXPECT_FALSE(fitNewton(c.data, c.lower, c.upper, {}, Control(), f, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

}  // namespace
