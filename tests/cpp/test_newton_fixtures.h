// Data sets and helpers shared by the Newton engine's tests: small
// reproducible samples of every observation type, and central differences
// of the log-likelihood and its gradient over the parameter vector.
#pragma once

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "newton/baseline.h"
#include "newton/loglik.h"
#include "newton/observations.h"

namespace newtontest {

using tarvemix::newton::Baseline;
using tarvemix::newton::Observations;
using tarvemix::newton::TailMode;

// An infinite end marks censoring: right at kInf means known only to lie above left, left at -kInf
// only below right. Equal ends are an exact value.
constexpr double kInf = std::numeric_limits<double>::infinity();

inline void add(Observations& d, double l, double r, double w = 1.0,
                std::vector<double> x = {}) {
  d.left.push_back(l);
  d.right.push_back(r);
  d.weight.push_back(w);
  // Rows lie end to end in one flat vector, so each call must pass as many values as data.columns,
  // which is neither set nor checked here.
  d.covariates.insert(d.covariates.end(), x.begin(), x.end());
}

struct DataSet {
  std::string name;
  Observations data;
  double lower;
  double upper;
};

// Observations drawn from a normal (or, with `skew`, a gamma-like) law,
// coarsened according to `kind`.
enum class Kind { Exact, Right, Left, Interval, Mixed, Tied, Heavy, FromZero };

// The seed fixes the draws for a given standard library, but the distributions' algorithms may
// differ between libraries. The name is set inside the loop, so n = 0 leaves it empty.
inline DataSet makeDataSet(Kind kind, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::exponential_distribution<double> expo(1.0);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  DataSet s;
  s.lower = -kInf;
  s.upper = kInf;
  Observations& d = s.data;
  for (int i = 0; i < n; ++i) {
    // Drawn for every kind, even Heavy and FromZero, which ignore it: skipping it there would
    // shift the generator's sequence and change their samples.
    const double x = normal(rng);
    switch (kind) {
      case Kind::Exact:
        s.name = "exact";
        add(d, x, x);
        break;
      case Kind::Right: {
        s.name = "right-censored";
        const double c = 2.0 * expo(rng) - 0.5;
        if (x <= c) add(d, x, x); else add(d, c, kInf);
        break;
      }
      case Kind::Left: {
        s.name = "left-censored";
        const double c = 0.5 - 2.0 * expo(rng);
        if (x >= c) add(d, x, x); else add(d, -kInf, c);
        break;
      }
      case Kind::Interval: {
        s.name = "interval-censored";
        // Cells of width 1/3: x = 0.5 gives floor(1.5) / 3, the interval from 1/3 to 2/3.
        const double a = std::floor(x * 3.0) / 3.0;
        add(d, a, a + 1.0 / 3.0);
        break;
      }
      case Kind::Mixed: {
        s.name = "mixed";
        // Expected shares: 20% exact, 20% right-censored, 10% left-censored, 50% intervals around
        // x.
        const double u = unif(rng);
        if (u < 0.2) add(d, x, x);
        else if (u < 0.4) add(d, x - 0.3 * expo(rng), kInf);
        else if (u < 0.5) add(d, -kInf, x + 0.3 * expo(rng));
        else add(d, x - 0.5 * unif(rng), x + 0.5 * unif(rng));
        break;
      }
      case Kind::Tied: {
        s.name = "tied";
        // Rounding to halves makes ties: 0.8 becomes 1.0. Weights cycle through 1, 2, 3.
        const double v = std::round(x * 2.0) / 2.0;
        add(d, v, v, 1.0 + (i % 3));
        break;
      }
      case Kind::Heavy: {
        // Gamma(2)-like with an exponential right tail, right-censored late.
        s.name = "heavy right tail";
        const double t = expo(rng) + expo(rng);
        // Censoring times average 4 against 2 for t, so about 36% of rows are expected to be
        // censored.
        const double c = 4.0 * expo(rng);
        if (t <= c) add(d, t, t); else add(d, c, kInf);
        s.lower = 0.0;
        break;
      }
      case Kind::FromZero: {
        s.name = "support from 0";
        const double t = expo(rng) * 2.0;
        // t = 0.37 gives 0.3 to 0.4; a time under 0.1 puts the left end on the support's bound.
        const double a = std::floor(t * 10.0) / 10.0;
        add(d, a, a + 0.1);
        s.lower = 0.0;
        break;
      }
    }
  }
  return s;
}

// Applies a change to parameter `index` (beta, phi, tail scales).
inline void shift(Baseline& base, std::vector<double>& beta, int index, double by) {
  // With p = 1 and k = 3, index 0 is beta, 1 to 3 are phi, 4 the left scale, and anything higher
  // the right scale.
  const int p = static_cast<int>(beta.size());
  const int k = base.size();
  if (index < p) beta[static_cast<std::size_t>(index)] += by;
  else if (index < p + k) base.phi()[static_cast<std::size_t>(index - p)] += by;
  else if (index == p + k) base.freeLeftScale() += by;
  else base.freeRightScale() += by;
}

inline double centralDifference(const Observations& data, const Baseline& base,
                                const std::vector<double>& beta, int index, double h) {
  // Shifting copies keeps the caller's state intact. For a tail scale, h must stay below its
  // value, or the downward copy reaches zero or less.
  Baseline up = base, down = base;
  std::vector<double> bu = beta, bd = beta;
  shift(up, bu, index, h);
  shift(down, bd, index, -h);
  return (tarvemix::newton::logLikelihood(data, up, bu) -
          tarvemix::newton::logLikelihood(data, down, bd)) / (2.0 * h);
}

// Column `index` of the Hessian by central differences of the exact
// gradient; false where a shifted state cannot be evaluated.
inline bool gradientDifference(const Observations& data, const Baseline& base,
                               const std::vector<double>& beta, int index, double h,
                               std::vector<double>& column) {
  Baseline up = base, down = base;
  std::vector<double> bu = beta, bd = beta;
  shift(up, bu, index, h);
  shift(down, bd, index, -h);
  tarvemix::newton::Evaluation eu, ed;
  // A failure on either side leaves column untouched, so check the result before reading it.
  if (!tarvemix::newton::evaluate(data, up, bu, false, eu) ||
      !tarvemix::newton::evaluate(data, down, bd, false, ed))
    return false;
  // Entry j approximates the Hessian at (j, index).
  column.resize(eu.grad.size());
  for (std::size_t j = 0; j < column.size(); ++j)
    column[j] = (eu.grad[j] - ed.grad[j]) / (2.0 * h);
  return true;
}

// log f at x of an unnormalised baseline with no left tail, in long
// double: the reference the accuracy tests compare the engine's passes with.
inline long double logDensityLong(const Baseline& b, double x) {
  const std::vector<double>& t = b.knots();
  const std::vector<double>& phi = b.phi();
  for (std::size_t j = 0; j + 1 < t.size(); ++j)
    if (x >= t[j] && x <= t[j + 1])
      return phi[j] + (static_cast<long double>(phi[j + 1]) - phi[j]) * (x - t[j]) /
                          (t[j + 1] - t[j]);
  return phi.back() - (x - t.back()) / static_cast<long double>(b.rightScale());
}

}  // namespace newtontest
