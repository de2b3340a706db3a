// Fixtures for the univariate model tests: random problems on small grids
// and reference values of masses and log-likelihoods computed by numerical
// integration of exp(interpolated log-density), independently of the
// closed-form segment rules under test.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "common/infinities.h"
#include "model/LogConCen.h"

namespace lcctest {

using tarvemix::model::LogConCen;

struct Problem {
  std::vector<double> x, b;
  std::vector<int> lInd, rInd, knots;
  std::vector<double> rep;

  LogConCen model() const { return LogConCen(x, b, lInd, rInd, knots, rep); }
};

// Composite Simpson integral of exp(line from (a, fa) to (c, fc)) over [a, c].
inline double simpsonSegment(double a, double fa, double c, double fc, int pieces = 1000) {
  if (fa == tarvemix::kNegInf || fc == tarvemix::kNegInf) return 0.0;
  const double hstep = (c - a) / pieces;
  double sum = 0.0;
  for (int i = 0; i <= pieces; ++i) {
    const double t = static_cast<double>(i) / pieces;
    const double w = (i == 0 || i == pieces) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    sum += w * std::exp(fa + t * (fc - fa));
  }
  return sum * hstep / 3.0;
}

// Reference cumulative mass: finite segments and decaying tails by numerical
// integration (a tail over a range where the density falls by e^-60).
inline std::vector<double> referenceCumMass(const std::vector<double>& x,
                                            const std::vector<double>& b) {
  const int n = static_cast<int>(x.size());
  std::vector<double> cum(n, 0.0);
  for (int i = 0; i + 1 < n; ++i) {
    double mass;
    if (i == 0 && x[0] == tarvemix::kNegInf) {
      const double s = (b[2] - b[1]) / (x[2] - x[1]);
      const double start = x[1] - 60.0 / s;
      mass = simpsonSegment(start, b[1] + (start - x[1]) * s, x[1], b[1], 20000);
    } else if (i == n - 2 && x[n - 1] == tarvemix::kPosInf) {
      const double s = (b[n - 2] - b[n - 3]) / (x[n - 2] - x[n - 3]);
      const double end = x[n - 2] - 60.0 / s;
      mass = simpsonSegment(x[n - 2], b[n - 2], end, b[n - 2] + (end - x[n - 2]) * s, 20000);
    } else {
      mass = simpsonSegment(x[i], b[i], x[i + 1], b[i + 1]);
    }
    cum[i + 1] = cum[i] + mass;
  }
  return cum;
}

// Reference log-likelihood of a state whose tails decay.
inline double referenceLlk(const Problem& p) {
  const std::vector<double> cum = referenceCumMass(p.x, p.b);
  double sum = 0.0, weight = 0.0;
  for (std::size_t i = 0; i < p.lInd.size(); ++i) {
    const int l = p.lInd[i], r = p.rInd[i];
    sum += p.rep[i] * (l == r ? p.b[l] : std::log(cum[r] - cum[l]));
    weight += p.rep[i];
  }
  return sum - weight * std::log(cum.back());
}

// Sorted grid of n points with gaps in [0.2, 1.2), optionally with infinite
// ends; values with rises of at least 0.05 in absolute value (no near-flat
// segment), tails that decay, and `obs` observations: about a third exact,
// the rest intervals, with weights in [0.5, 2).
inline Problem randomProblem(std::mt19937& rng, int n, bool leftTail, bool rightTail, int obs) {
  std::uniform_real_distribution<double> gap(0.2, 1.2), rise(0.05, 0.6), weight(0.5, 2.0);
  Problem p;
  p.x.resize(n);
  p.b.resize(n);
  p.x[0] = -1.0;
  for (int i = 1; i < n; ++i) p.x[i] = p.x[i - 1] + gap(rng);
  // Up then down with random rises: the left tail rises, the right one falls.
  const int peak = n / 2;
  p.b[0] = 0.0;
  for (int i = 1; i < n; ++i) p.b[i] = p.b[i - 1] + (i <= peak ? rise(rng) : -rise(rng));
  if (leftTail) p.x[0] = tarvemix::kNegInf;
  if (rightTail) p.x[n - 1] = tarvemix::kPosInf;
  const int firstFinite = leftTail ? 1 : 0;
  const int lastFinite = rightTail ? n - 2 : n - 1;
  std::uniform_int_distribution<int> anyIndex(0, n - 1), finiteIndex(firstFinite, lastFinite);
  for (int i = 0; i < obs; ++i) {
    int l, r;
    if (i % 3 == 0) {
      l = r = finiteIndex(rng);
    } else {
      do {
        l = anyIndex(rng);
        r = anyIndex(rng);
      } while (l == r);
      if (l > r) std::swap(l, r);
    }
    p.lInd.push_back(l);
    p.rInd.push_back(r);
    p.rep.push_back(weight(rng));
  }
  p.knots = {firstFinite, peak, lastFinite};
  return p;
}

// Makes b straight between consecutive knots (the engine's invariant).
inline void interpolateBetweenKnots(Problem& p) {
  for (std::size_t c = 0; c + 1 < p.knots.size(); ++c) {
    const int L = p.knots[c], R = p.knots[c + 1];
    for (int i = L + 1; i < R; ++i)
      p.b[i] = p.b[L] + (p.x[i] - p.x[L]) * (p.b[R] - p.b[L]) / (p.x[R] - p.x[L]);
  }
}

}  // namespace lcctest
