// The knot search's directional derivatives D(c), computed for all
// candidates in one pass, against a finite difference of the log-likelihood
// along the kink direction at c (knot inserted at c, then bent by +-eps).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "newton/fitControl.h"
#include "newton/knotSearch.h"
#include "newton/knotSetEdits.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::KnotSearch;
using tarvemix::newton::logLikelihood;

// The density bent by eps along -(t - c)_+ (a free right tail bends with it).
Baseline bend(const Baseline& withKnot, double c, double eps) {
  Baseline out = withKnot;
  const std::vector<double>& t = withKnot.knots();
  for (std::size_t j = 0; j < t.size(); ++j)
    if (t[j] > c) out.phi()[j] -= eps * (t[j] - c);
  if (withKnot.rightMode() == TailMode::Free && withKnot.freeRightScale() > 0.0) {
    const double u = withKnot.freeRightScale();
    out.freeRightScale() = u / (1.0 + eps * u);
  }
  return out;
}

double kinkDifference(const Observations& d, const Baseline& base, const std::vector<double>& beta,
                      double c) {
  Baseline withKnot = base;
  withKnot.insertKnot(c);
  const double h = 1e-6;
  return (logLikelihood(d, bend(withKnot, c, h), beta) -
          logLikelihood(d, bend(withKnot, c, -h), beta)) / (2 * h);
}

struct SearchCase {
  std::string name;
  Observations data;
  Baseline base;
  std::vector<double> beta;
};

std::vector<SearchCase> cases() {
  std::vector<SearchCase> out;
  const std::vector<double> t{-1.5, -0.4, 0.5, 1.4};
  const std::vector<double> phi{-2.0, -0.6, -0.5, -1.7};
  {
    Observations d;
    add(d, -1.0, -1.0, 2.0);
    add(d, -0.3, 0.4);
    add(d, 0.9, kInf);
    add(d, -kInf, -0.8, 0.5);
    add(d, 1.2, 1.2);
    add(d, 1.6, 2.2);  // in the right tail
    add(d, -1.8, -1.8);  // in the left tail
    out.push_back({"univariate, both tails", d,
                   Baseline(t, phi, TailMode::Free, TailMode::Free, 0.4, 0.5), {}});
  }
  {
    Observations d;
    d.columns = 2;
    add(d, 0.0, 0.7, 1.0, {0.3, 1.0});
    add(d, 0.3, 0.9, 1.0, {-1.1, 0.0});
    add(d, 1.0, 1.0, 1.0, {0.4, 1.0});
    add(d, 1.7, kInf, 1.0, {0.8, 0.0});
    add(d, 0.65, 2.0, 2.0, {-1.3, 1.0});
    add(d, 2.2, 2.9, 1.0, {2.0, 0.0});
    add(d, 2.6, 2.6, 1.0, {-0.5, 1.0});
    out.push_back({"PH, free right tail", d,
                   Baseline({0.0, 0.6, 1.5, 2.4}, {-1.2, -0.4, -0.8, -2.0}, TailMode::None,
                            TailMode::Free, 0, 0.7),
                   {0.4, -0.3}});
    out.push_back({"PH, tied right tail", d,
                   Baseline({0.0, 0.6, 1.5, 2.4}, {-1.2, -0.4, -0.8, -2.0}, TailMode::None,
                            TailMode::Tied, 0, 0),
                   {0.4, -0.3}});
  }
  {
    // A steep tail: the mass above an end deep inside it is ~exp(-150), and
    // with nu < 1 that end's coefficient is ~exp(+70): the pass must not
    // take differences of such terms.
    Observations d;
    d.columns = 1;
    add(d, 0.0, 0.3, 1.0, {1.0});
    add(d, 0.3, 0.6, 1.0, {-1.0});
    add(d, 0.6, 0.9, 1.0, {0.5});
    add(d, 0.9, 1.2, 1.0, {-1.5});
    add(d, 0.6, 1.2, 1.0, {-1.5});
    out.push_back({"PH, ends deep in a steep tail", d,
                   Baseline({0.0, 0.3, 0.6, 0.9}, {-1.0, 0.0, -0.5, -2.0}, TailMode::None,
                            TailMode::Free, 0, 1.0 / 500.0),
                   {0.8}});
  }
  return out;
}

TEST(NewtonSearch, DirectionalDerivativesMatchFiniteDifferences) {
  for (SearchCase& s : cases()) {
    s.base.normalise();
    const double spread = 2.0;
    KnotSearch search(s.data, spread);
    std::vector<double> candidates;
    const double lo = s.base.knots().front();
    const double hi = s.base.knots().back();
    for (double c = lo - 0.35; c < hi + 0.7; c += 0.173) candidates.push_back(c);
    const std::vector<double> gains = search.gains(s.base, s.beta, candidates);
    ASSERT_EQ(gains.size(), candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const double c = candidates[i];
      if (c < lo && !s.base.hasLeftMass()) continue;  // no density there to bend
      // Nor can a tied tail bend apart from its segment.
      if (c > hi && (!s.base.hasRightMass() || s.base.rightMode() == TailMode::Tied)) continue;
      const double fd = kinkDifference(s.data, s.base, s.beta, c) / spread;
      EXPECT_NEAR(gains[i], fd, 1e-6 * (1.0 + std::fabs(fd))) << s.name << " at c = " << c;
    }
  }
}

TEST(NewtonSearch, GainAtAKnotIsTheDerivativeInItsKink) {
  // At an existing interior knot the direction -(t - t_j)_+ raises only
  // that knot's kink: the gain is the derivative of the log-likelihood along
  // it, computed without inserting anything.
  SearchCase s = cases()[0];
  s.base.normalise();
  KnotSearch search(s.data, 1.0);
  const double c = s.base.knots()[2];
  const double gain = search.gains(s.base, s.beta, {c})[0];
  const double h = 1e-6;
  const double fd = (logLikelihood(s.data, bend(s.base, c, h), s.beta) -
                     logLikelihood(s.data, bend(s.base, c, -h), s.beta)) / (2 * h);
  EXPECT_NEAR(gain, fd, 1e-7 * (1.0 + std::fabs(fd)));
}

TEST(NewtonSearch, NewKnotsBendTogether) {
  // The best candidate of every gap that gains, inserted at once: one
  // search along their kink directions gives each of them a kink, and the
  // value returned is the state's.
  using tarvemix::newton::bendAtNewKnots;
  using tarvemix::newton::gapOf;
  std::vector<SearchCase> all = cases();
  // Right-censored normal data from a coarse tent: most gaps gain.
  const DataSet right = makeDataSet(Kind::Right, 200, 11);
  all.push_back({right.name, right.data,
                 Baseline({-2.0, 0.0, 2.0}, {-2.0, 0.0, -2.0}, TailMode::Free, TailMode::Free,
                          0.5, 0.5),
                 {}});
  for (SearchCase& s : all) {
    s.base.normalise();
    const double spread = 2.0;
    KnotSearch search(s.data, spread);
    std::vector<double> candidates;
    for (double c = s.base.knots().front() - 0.35; c < s.base.knots().back() + 0.7; c += 0.173)
      candidates.push_back(c);
    const std::vector<double> gains = search.gains(s.base, s.beta, candidates);
    const int k = s.base.size();
    std::vector<double> bestGain(static_cast<std::size_t>(k + 1), 0.0);
    std::vector<double> bestAt(static_cast<std::size_t>(k + 1), kInf);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const int gap = gapOf(s.base, candidates[i]);
      if (gap == -2) continue;
      const std::size_t slot = static_cast<std::size_t>(gap + 1);
      if (gains[i] > bestGain[slot]) {
        bestGain[slot] = gains[i];
        bestAt[slot] = candidates[i];
      }
    }
    std::vector<double> added, rates;
    for (std::size_t g = 0; g < bestAt.size(); ++g)
      if (std::isfinite(bestAt[g])) {
        added.push_back(bestAt[g]);
        rates.push_back(bestGain[g] * spread);
      }
    if (added.size() < 2) continue;
    const double before = logLikelihood(s.data, s.base, s.beta);
    Baseline base = s.base;
    for (double c : added) base.insertKnot(c);
    Baseline unpolled = base;
    Baseline stopped = base;
    // A poll asked at every call: never interrupting, it changes nothing;
    // interrupting at once, the bends stop early but what is kept is the
    // state's value and no lower than before.
    const std::function<bool()> never = [] { return false; };
    const std::function<bool()> always = [] { return true; };
    tarvemix::newton::InterruptPoll quiet(never, std::chrono::nanoseconds(0));
    tarvemix::newton::InterruptPoll hit(always, std::chrono::nanoseconds(0));
    const double after =
        bendAtNewKnots(s.data, base, s.beta, added, spread, rates, before, &quiet);
    EXPECT_EQ(after, logLikelihood(s.data, base, s.beta)) << s.name;
    EXPECT_GT(after, before) << s.name;
    EXPECT_EQ(bendAtNewKnots(s.data, unpolled, s.beta, added, spread, rates, before), after)
        << s.name;
    EXPECT_EQ(unpolled.phi(), base.phi()) << s.name;
    const double early = bendAtNewKnots(s.data, stopped, s.beta, added, spread, rates, before, &hit);
    EXPECT_EQ(early, logLikelihood(s.data, stopped, s.beta)) << s.name;
    EXPECT_GE(early, before) << s.name;
    for (double c : added) {
      const std::vector<double>& t = base.knots();
      const int j = static_cast<int>(std::lower_bound(t.begin(), t.end(), c) - t.begin());
      ASSERT_EQ(t[static_cast<std::size_t>(j)], c) << s.name;
      if (j > 0 && j + 1 < base.size()) {
        EXPECT_GT(base.kink(j), 0.0) << s.name << " at " << c;
      }
    }
  }
}

}  // namespace

namespace {

// Covariates far from 0 (hodg's scores, 20-100, with a coefficient near
// -0.085): the baseline at covariate 0 has survival below exp(-1000) at the
// data's largest times, while every row's own survival S0^nu is ordinary.
// The masses above those times underflow; the gains must not.
Observations farCovariates() {
  Observations d;
  d.columns = 1;
  const double times[] = {3, 8, 15, 24, 40, 65, 90, 130, 200, 310, 480, 700, 950, 1300, 1700, 2100};
  const double score[] = {25, 40, 30, 55, 45, 60, 50, 70, 65, 80, 75, 90, 85, 95, 100, 98};
  for (int i = 0; i < 16; ++i) {
    const bool censored = i % 3 == 2;
    add(d, times[i], censored ? kInf : times[i], 1.0, {score[i]});
  }
  // An interval-censored row whose ends are both deep in the tail.
  add(d, 1500, 1900, 1.0, {99});
  return d;
}

TEST(NewtonSearch, GainsStayExactWhereTheBaselineUnderflows) {
  const Observations d = farCovariates();
  Baseline base({2.0}, {0.0}, TailMode::None, TailMode::Free, 0.0, 1.0 / 0.556);
  base.normalise();
  const std::vector<double> beta{-0.085};
  // The fixture is in the regime: the mass above the largest time underflows.
  ASSERT_EQ(base.upper(2100.0).mass, 0.0);
  ASSERT_TRUE(std::isfinite(logLikelihood(d, base, beta)));
  const double spread = 2098.0;
  KnotSearch search(d, spread);
  const std::vector<double> candidates{5.0, 30.0, 100.0, 250.0, 400.0};
  const std::vector<double> gains = search.gains(base, beta, candidates);
  ASSERT_EQ(gains.size(), candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double fd = kinkDifference(d, base, beta, candidates[i]) / spread;
    ASSERT_TRUE(std::isfinite(fd)) << "c = " << candidates[i];
    EXPECT_NEAR(gains[i], fd, 1e-6 * (1.0 + std::fabs(fd))) << "c = " << candidates[i];
  }
  // A knot at 30 gains visibly here (hodg's fit wants one).
  EXPECT_GT(gains[1], 1e-4);
}

TEST(NewtonSearch, GainsAreUnknownWhereAnEndHasNoMassAbove) {
  // An interval beyond the end of a support without right tail: the state's
  // likelihood is -Inf and no gain can be read from it.
  Observations d;
  d.columns = 1;
  add(d, 0.5, 0.5, 1.0, {0.2});
  add(d, 1.0, 2.0, 1.0, {-0.3});
  add(d, 3.0, 4.0, 1.0, {0.1});
  Baseline base({0.0, 1.0, 2.5}, {-1.0, -0.5, -1.5}, TailMode::None, TailMode::None, 0, 0);
  base.normalise();
  KnotSearch search(d, 2.5);
  const std::vector<double> gains = search.gains(base, {0.3}, {0.25, 0.75, 1.5});
  for (double g : gains) EXPECT_TRUE(std::isnan(g));
  EXPECT_TRUE(std::isnan(tarvemix::newton::maxGainOver(gains, base, {0.25, 0.75, 1.5})));
}

}  // namespace

namespace {

// The search remembers its last state's per-observation figures and each
// candidate's first moment above it: a second call must give what a fresh
// search gives, whether the state repeats (with more candidates, as during
// refinement) or has moved (in phi, a tail's scale or a coefficient).
TEST(NewtonSearch, RepeatedCallsGiveTheGainsOfAFreshSearch) {
  for (SearchCase& s : cases()) {
    s.base.normalise();
    const double spread = 2.0;
    const double lo = s.base.knots().front();
    const double hi = s.base.knots().back();
    std::vector<double> coarse, fine;
    for (double c = lo - 0.35; c < hi + 0.7; c += 0.173) coarse.push_back(c);
    for (double c = lo - 0.3; c < hi + 0.7; c += 0.0865) fine.push_back(c);
    // Candidates at the observations' own ends too (their moments are shared).
    for (int i = 0; i < s.data.size(); ++i)
      for (double e : {s.data.left[static_cast<std::size_t>(i)], s.data.right[static_cast<std::size_t>(i)]})
        if (std::isfinite(e)) fine.push_back(e);
    fine.insert(fine.end(), coarse.begin(), coarse.end());
    std::sort(fine.begin(), fine.end());
    fine.erase(std::unique(fine.begin(), fine.end()), fine.end());

    Baseline moved = s.base;
    moved.phi()[1] += 0.05;
    moved.normalise();
    Baseline rescaled = s.base;
    if (rescaled.rightMode() == TailMode::Free) rescaled.freeRightScale() *= 1.1;
    std::vector<double> otherBeta = s.beta;
    for (double& b : otherBeta) b += 0.01;

    KnotSearch search(s.data, spread);
    struct Call {
      const Baseline* base;
      const std::vector<double>* beta;
      const std::vector<double>* candidates;
    };
    const std::vector<Call> calls{{&s.base, &s.beta, &coarse}, {&s.base, &s.beta, &fine},
                                  {&s.base, &s.beta, &fine},   {&moved, &s.beta, &fine},
                                  {&rescaled, &s.beta, &coarse}, {&s.base, &otherBeta, &fine},
                                  {&s.base, &s.beta, &coarse}};
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const Call& c = calls[k];
      const std::vector<double> again = search.gains(*c.base, *c.beta, *c.candidates);
      const std::vector<double> fresh =
          KnotSearch(s.data, spread).gains(*c.base, *c.beta, *c.candidates);
      ASSERT_EQ(again.size(), fresh.size());
      for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i], fresh[i]) << s.name << ", call " << k << ", c = " << (*c.candidates)[i];
    }
  }
}

TEST(NewtonSearch, GapsOfAllCandidatesAreThoseOfEach) {
  using tarvemix::newton::gapOf;
  using tarvemix::newton::gapsOf;
  const std::vector<Baseline> bases{
      Baseline({-1.5, -0.4, 0.5, 1.4}, {-2.0, -0.6, -0.5, -1.7}, TailMode::Free, TailMode::Free,
               0.4, 0.5),
      Baseline({0.0, 0.6, 1.5, 2.4}, {-1.2, -0.4, -0.8, -2.0}, TailMode::None, TailMode::Tied, 0,
               0),
      Baseline({0.5}, {0.0}, TailMode::None, TailMode::Free, 0.0, 1.0)};
  for (const Baseline& base : bases) {
    std::vector<double> c;
    // At, just beside and between the knots, beyond both ends; ascending,
    // then in another order.
    for (double t : base.knots())
      for (double d : {-0.3, -1e-12, 0.0, 1e-12, 0.2}) c.push_back(t + d);
    c.push_back(-5.0);
    c.push_back(5.0);
    std::sort(c.begin(), c.end());
    for (int order = 0; order < 2; ++order) {
      if (order == 1) std::reverse(c.begin(), c.end());
      const std::vector<int> gaps = gapsOf(base, c);
      ASSERT_EQ(gaps.size(), c.size());
      for (std::size_t i = 0; i < c.size(); ++i)
        EXPECT_EQ(gaps[i], gapOf(base, c[i])) << "c = " << c[i] << ", order " << order;
    }
  }
}

}  // namespace
