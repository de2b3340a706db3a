// The support's ends: the moves themselves (an end continued along its
// segment, the density cut inside it, a tail cut off, a tied tail left
// alone), and whole fits that must take them, judged by the rise of those
// moves computed from the returned figures alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "newton/endMoves.h"
#include "newton/newtonFit.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Control;
using tarvemix::newton::FitResult;
using tarvemix::newton::fitNewton;
using tarvemix::newton::movedEnd;
using tarvemix::newton::bestEndMove;
using tarvemix::newton::EndMove;
using tarvemix::newton::EndScope;
using tarvemix::newton::continuedEndDrift;

TEST(NewtonEnds, MovesKeepTheDensityWhereBothHaveIt) {
  struct Case {
    std::string name;
    TailMode left, right;
    double uRight;
    bool right_end;
    double c;
    std::vector<double> knots;  // expected; empty: the move does not apply
    std::vector<double> phi;
  };
  const std::vector<Case> cases{
      {"last segment continued", TailMode::None, TailMode::None, 0, true, 3.0,
       {0, 1, 2, 3}, {-1, 0, -0.5, -1}},
      {"cut inside the last segment", TailMode::None, TailMode::None, 0, true, 1.5,
       {0, 1, 1.5}, {-1, 0, -0.25}},
      {"cut at a knot", TailMode::None, TailMode::None, 0, true, 1.0, {0, 1}, {-1, 0}},
      {"first segment continued", TailMode::None, TailMode::None, 0, false, -1.0,
       {-1, 0, 1, 2}, {-2, -1, 0, -0.5}},
      {"cut inside the first segment", TailMode::None, TailMode::None, 0, false, 0.5,
       {0.5, 1, 2}, {-0.5, 0, -0.5}},
      {"free tail cut off beyond its knot", TailMode::None, TailMode::Free, 0.25, true, 2.5,
       {0, 1, 2, 2.5}, {-1, 0, -0.5, -2.5}},
      {"free tail cut off inside", TailMode::None, TailMode::Free, 0.25, true, 1.5,
       {0, 1, 1.5}, {-1, 0, -0.25}},
      {"tied tail", TailMode::None, TailMode::Tied, 0, true, 3.0, {}, {}},
      {"nothing left", TailMode::None, TailMode::None, 0, true, 0.0, {}, {}},
  };
  for (const Case& c : cases) {
    const Baseline base({0, 1, 2}, {-1, 0, -0.5}, c.left, c.right, 0.0, c.uRight);
    Baseline out;
    const bool made = movedEnd(base, c.right_end, c.c, out);
    ASSERT_EQ(made, !c.knots.empty()) << c.name;
    if (!made) continue;
    EXPECT_EQ(out.knots(), c.knots) << c.name;
    ASSERT_EQ(out.phi().size(), c.phi.size()) << c.name;
    for (std::size_t j = 0; j < c.phi.size(); ++j) EXPECT_NEAR(out.phi()[j], c.phi[j], 1e-14) << c.name;
    // No mass beyond the moved end.
    if (c.right_end) EXPECT_FALSE(out.hasRightMass()) << c.name;
    else EXPECT_FALSE(out.hasLeftMass()) << c.name;
    // Where both have density, inside the old knots, it is unchanged.
    for (double x = std::max(0.0, out.knots().front()); x <= std::min(2.0, out.knots().back());
         x += 0.125)
      EXPECT_NEAR(out.logDensity(x), base.logDensity(x), 1e-14) << c.name << " at " << x;
  }
}

TEST(NewtonEnds, DriftCarriesOneEndOnAndRefusesAnyOtherChange) {
  const Baseline before({0, 1, 2}, {-1, 0, -0.5}, TailMode::None, TailMode::None, 0.0, 0.0);
  // Carried on twice as far again: knots and (unnormalised) log-density.
  struct Carried {
    std::string name;
    Baseline now;
    std::vector<double> knots;
    std::vector<double> phi;
  };
  const std::vector<Carried> carried{
      {"right end out", Baseline({0, 1, 2.1}, {-1.1, 0, -0.6}, TailMode::None, TailMode::None, 0, 0),
       {0, 1, 2.3}, {-1.3, 0, -0.8}},
      {"left end out", Baseline({-0.1, 1, 2}, {-1.2, 0, -0.5}, TailMode::None, TailMode::None, 0, 0),
       {-0.3, 1, 2}, {-1.6, 0, -0.5}},
      {"right end in, left tail scale carried too",
       Baseline({0, 1, 1.9}, {-1, 0, -0.45}, TailMode::Free, TailMode::None, 0.0, 0.0),
       {0, 1, 1.7}, {-1, 0, -0.35}},
  };
  for (const Carried& c : carried) {
    const Baseline from(before.knots(), before.phi(), c.now.leftMode(), c.now.rightMode(), 0.0, 0.0);
    Baseline out;
    ASSERT_TRUE(continuedEndDrift(from, c.now, 2.0, -10.0, 10.0, out)) << c.name;
    ASSERT_EQ(out.knots().size(), c.knots.size()) << c.name;
    for (std::size_t j = 0; j < c.knots.size(); ++j)
      EXPECT_NEAR(out.knots()[j], c.knots[j], 1e-14) << c.name;
    ASSERT_EQ(out.phi().size(), c.phi.size()) << c.name;
    // Normalised: the expected values up to one shift, and total mass 1.
    for (std::size_t j = 0; j < c.phi.size(); ++j)
      EXPECT_NEAR(out.phi()[j] - out.phi()[1], c.phi[j] - c.phi[1], 1e-14) << c.name;
    EXPECT_NEAR(out.total(), 1.0, 1e-12) << c.name;
  }
  {
    // Free tail scales at the other end move on with the rest.
    const Baseline from({0, 1, 2}, {-1, 0, -0.5}, TailMode::Free, TailMode::None, 0.5, 0.0);
    const Baseline now({0, 1, 2.1}, {-1, 0, -0.6}, TailMode::Free, TailMode::None, 0.6, 0.0);
    Baseline out;
    ASSERT_TRUE(continuedEndDrift(from, now, 2.0, -10.0, 10.0, out));
    EXPECT_NEAR(out.freeLeftScale(), 0.8, 1e-14);
  }

  struct Refused {
    std::string name;
    Baseline before;
    Baseline now;
    double upper;
  };
  const auto plain = [](std::vector<double> t, std::vector<double> phi) {
    return Baseline(std::move(t), std::move(phi), TailMode::None, TailMode::None, 0.0, 0.0);
  };
  const std::vector<Refused> refused{
      {"both ends moved", before, plain({-0.1, 1, 2.1}, {-1, 0, -0.5}), 10.0},
      {"an interior knot moved", before, plain({0, 1.1, 2.1}, {-1, 0, -0.5}), 10.0},
      {"a knot more", before, plain({0, 1, 1.5, 2.1}, {-1, 0, -0.2, -0.5}), 10.0},
      {"nothing moved", before, before, 10.0},
      {"past the support", before, plain({0, 1, 2.1}, {-1, 0, -0.6}), 2.2},
      {"past the neighbour", before, plain({0.4, 1, 2}, {-0.6, 0, -0.5}), 10.0},
      // phi carried on to {0.5, 0, -0.5} on knots {0, 1, 2.3}: slopes -0.5 then -0.38.
      {"concavity broken", before, plain({0, 1, 2.1}, {-0.5, 0, -0.5}), 10.0},
      {"tail mass at the moving end",
       Baseline({0, 1, 2}, {-1, 0, -0.5}, TailMode::None, TailMode::Free, 0.0, 0.5),
       Baseline({0, 1, 2.1}, {-1, 0, -0.6}, TailMode::None, TailMode::Free, 0.0, 0.5), 10.0},
      {"tail modes differ", before,
       Baseline({0, 1, 2.1}, {-1, 0, -0.6}, TailMode::Free, TailMode::None, 0.0, 0.0), 10.0},
  };
  for (const Refused& c : refused) {
    Baseline out;
    EXPECT_FALSE(continuedEndDrift(c.before, c.now, 2.0, -10.0, c.upper, out)) << c.name;
  }
}

// Proportional-hazards data from visits: Weibull baseline S0(t) = exp(-t^2),
// x1 normal, x2 0/1 (coefficients 0.5, -0.5), four visits with exponential
// gaps of mean 1/3; the event lies between the last visit before it and the
// first after (open above the last visit).
Observations inspectedPh(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::exponential_distribution<double> gap(3.0);
  Observations d;
  d.columns = 2;
  for (int i = 0; i < n; ++i) {
    const double x1 = normal(rng);
    const double x2 = unif(rng) < 0.5 ? 1.0 : 0.0;
    const double t = std::sqrt(-std::log(unif(rng)) * std::exp(-(0.5 * x1 - 0.5 * x2)));
    double left = 0.0, right = kInf, visit = 0.0;
    for (int v = 0; v < 4; ++v) {
      visit += gap(rng);
      if (visit < t) {
        left = visit;
      } else {
        right = visit;
        break;
      }
    }
    add(d, left, right, 1.0, {x1, x2});
  }
  return d;
}

// The log-likelihood of a returned fit with its last segment continued to
// knots.back() + h (or its first one down to knots.front() - h), by the
// engine's own evaluator on a density built from the returned figures.
double movedLoglik(const Observations& d, const FitResult& f, bool right, double h) {
  std::vector<double> t = f.knots;
  std::vector<double> v = f.logDensity;
  const std::size_t k = t.size();
  if (right) {
    const double s = (v[k - 1] - v[k - 2]) / (t[k - 1] - t[k - 2]);
    t.push_back(t.back() + h);
    v.push_back(v.back() + s * h);
  } else {
    const double s = (v[1] - v[0]) / (t[1] - t[0]);
    t.insert(t.begin(), t.front() - h);
    v.insert(v.begin(), v.front() - s * h);
  }
  const double uLeft = f.hasLeftTail ? 1.0 / f.leftSlope : 0.0;
  Baseline b(t, v, f.hasLeftTail ? TailMode::Free : TailMode::None, TailMode::None, uLeft, 0.0);
  b.normalise();
  return tarvemix::newton::logLikelihood(d, b, f.coefficients);
}

TEST(NewtonEnds, ConvergedFitsHaveNoEndMoveThatRises) {
  // Interval-censored PH data from 0 and univariate data from 0: a
  // converged fit without a tail must not gain by continuing its last
  // segment, nor (above the support bound) its first one.
  std::vector<DataSet> sets;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u})
    sets.push_back({"PH visits, seed " + std::to_string(seed), inspectedPh(300, seed), 0.0, kInf});
  sets.push_back(makeDataSet(Kind::FromZero, 300, 71));
  for (const DataSet& s : sets) {
    FitResult f;
    std::string error;
    ASSERT_TRUE(fitNewton(s.data, s.lower, s.upper, {}, Control(), f, error)) << s.name << error;
    EXPECT_TRUE(f.converged) << s.name << ": " << f.status;
    double lo = kInf, hi = -kInf;
    for (int i = 0; i < s.data.size(); ++i)
      for (double e : {s.data.left[static_cast<std::size_t>(i)], s.data.right[static_cast<std::size_t>(i)]})
        if (std::isfinite(e)) {
          lo = std::min(lo, e);
          hi = std::max(hi, e);
        }
    const double spread = hi - lo;
    for (double share : {1e-4, 1e-3, 1e-2, 0.05, 0.2}) {
      const double h = share * spread;
      if (!f.hasRightTail) {
        EXPECT_LE(movedLoglik(s.data, f, true, h), f.loglik + 1e-7)
            << s.name << ": last segment continued by " << h;
      }
      if (!f.hasLeftTail && f.knots.front() - h >= s.lower) {
        EXPECT_LE(movedLoglik(s.data, f, false, h), f.loglik + 1e-7)
            << s.name << ": first segment continued by " << h;
      }
    }
  }
}

// The same rows without covariates: the univariate fit of that data.
Observations withoutCovariates(const Observations& data) {
  Observations out = data;
  out.columns = 0;
  out.covariates.clear();
  return out;
}

// The data's distinct finite ends, sorted: the candidates of an end scan.
std::vector<double> finiteEnds(const Observations& data) {
  std::vector<double> ends;
  for (int i = 0; i < data.size(); ++i)
    for (double e : {data.left[static_cast<std::size_t>(i)], data.right[static_cast<std::size_t>(i)]})
      if (std::isfinite(e)) ends.push_back(e);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

TEST(NewtonEnds, ScanScopesSplitTheMovesWithoutLosingAny) {
  // A scan of every move is the direct scan and the reshaped one together:
  // its best move is the better of theirs, its rate the larger, and each
  // move found is scored by the likelihood of the state it returns. The
  // states are crude on purpose (moves that rise exist), with and without
  // covariates.
  const Observations ph = inspectedPh(200, 7);
  const Observations uni = withoutCovariates(ph);
  // Knots at shares of the data's range [lo, hi]; the right tail's scale
  // as a share of it too.
  struct Case {
    std::string name;
    const Observations* data;
    std::vector<double> beta;
    std::vector<double> shares;
    std::vector<double> phi;
    TailMode right;
    double uRight;
  };
  const std::vector<Case> cases{
      {"PH, peak early", &ph, {0.5, -0.5}, {0.0, 0.2, 1.0}, {-0.5, 0.0, -1.0}, TailMode::None, 0.0},
      {"PH, steep first segment", &ph, {0.2, 0.0}, {0.0, 0.5, 1.0}, {-4.0, 0.0, -2.0},
       TailMode::None, 0.0},
      {"univariate, free right tail", &uni, {}, {0.0, 0.4, 0.9}, {-1.0, 0.0, -1.0}, TailMode::Free,
       0.2},
  };
  // Both kinds of move must win somewhere, or the split goes untested.
  int directWins = 0;
  int reshapedWins = 0;
  for (const Case& c : cases) {
    const std::vector<double> candidates = finiteEnds(*c.data);
    const double lo = candidates.front();
    const double spread = candidates.back() - lo;
    std::vector<double> knots;
    for (double share : c.shares) knots.push_back(lo + share * spread);
    Baseline base(knots, c.phi, TailMode::None, c.right, 0.0, c.uRight * spread);
    base.normalise();
    const double ll = tarvemix::newton::logLikelihood(*c.data, base, c.beta);
    ASSERT_TRUE(std::isfinite(ll)) << c.name;
    const auto scan = [&](EndScope scope) {
      return bestEndMove(*c.data, base, c.beta, ll, candidates, 0.0, kInf, spread, scope);
    };
    const EndMove all = scan(EndScope::All);
    const EndMove direct = scan(EndScope::Direct);
    const EndMove reshaped = scan(EndScope::Reshaped);
    EXPECT_TRUE(all.found) << c.name << ": no move rises from a crude state";
    EXPECT_EQ(all.found, direct.found || reshaped.found) << c.name;
    EXPECT_DOUBLE_EQ(all.rate, std::max(direct.rate, reshaped.rate)) << c.name;
    const double best = std::max(direct.found ? direct.loglik : -kInf,
                                 reshaped.found ? reshaped.loglik : -kInf);
    EXPECT_DOUBLE_EQ(all.loglik, best) << c.name;
    if (direct.found && reshaped.found) {
      directWins += direct.loglik > reshaped.loglik;
      reshapedWins += reshaped.loglik > direct.loglik;
    }
    for (const EndMove* m : {&all, &direct, &reshaped}) {
      if (!m->found) continue;
      EXPECT_GT(m->loglik, ll) << c.name;
      EXPECT_NEAR(tarvemix::newton::logLikelihood(*c.data, m->base, c.beta), m->loglik, 1e-9)
          << c.name;
    }
  }
  EXPECT_GT(directWins, 0);
  EXPECT_GT(reshapedWins, 0);
}

TEST(NewtonEnds, ScansAskThePollBetweenTrialsAndStopWhenItHearsAnInterrupt) {
  // A scan of a few hundred thousand rows takes seconds: it asks between
  // trials. Asked at every poll and never interrupted, the scans return
  // what they return without a poll; interrupted, a scan returns with the
  // trials it made so far.
  const Observations ph = inspectedPh(200, 7);
  const Observations uni = withoutCovariates(ph);
  struct Case {
    std::string name;
    const Observations* data;
    std::vector<double> beta;
  };
  const std::vector<Case> cases{{"PH", &ph, {0.5, -0.5}}, {"univariate", &uni, {}}};
  for (const Case& c : cases) {
    const std::vector<double> ends = finiteEnds(*c.data);
    const double lo = ends.front();
    const double spread = ends.back() - lo;
    // Steep end segments and a free right tail: every kind of alternative
    // shape applies.
    Baseline base({lo, lo + 0.1 * spread, lo + 0.5 * spread, lo + 0.9 * spread},
                  {-4.0, 0.0, -0.5, -4.0}, TailMode::None, TailMode::Free, 0.0, 0.1 * spread);
    base.normalise();
    const double ll = tarvemix::newton::logLikelihood(*c.data, base, c.beta);
    ASSERT_TRUE(std::isfinite(ll)) << c.name;
    const EndMove plain = bestEndMove(*c.data, base, c.beta, ll, ends, 0.0, kInf, spread);
    int leftOut = 0;
    const std::vector<Baseline> plainShapes = tarvemix::newton::endAlternatives(
        *c.data, base, c.beta, ends, ends, 0.0, kInf, spread, leftOut);
    ASSERT_GE(plainShapes.size(), 2u) << c.name;
    int asks = 0;
    int interruptAt = 0;  // 0: never
    const std::function<bool()> callback = [&] { return ++asks == interruptAt; };
    const auto run = [&](int at, EndMove& move, std::vector<Baseline>& shapes) {
      asks = 0;
      interruptAt = at;
      tarvemix::newton::InterruptPoll poll(callback, std::chrono::steady_clock::duration::zero());
      move = bestEndMove(*c.data, base, c.beta, ll, ends, 0.0, kInf, spread, EndScope::All, &poll);
      const int moveAsks = asks;
      shapes = tarvemix::newton::endAlternatives(*c.data, base, c.beta, ends, ends, 0.0, kInf,
                                                 spread, leftOut, &poll);
      EXPECT_EQ(poll.hit(), at > 0) << c.name << ", interrupt at " << at;
      return moveAsks;
    };
    EndMove move;
    std::vector<Baseline> shapes;
    const int moveAsks = run(0, move, shapes);
    const int allAsks = asks;
    EXPECT_EQ(move.found, plain.found) << c.name;
    EXPECT_EQ(move.loglik, plain.loglik) << c.name;
    EXPECT_EQ(move.rate, plain.rate) << c.name;
    EXPECT_EQ(move.base.knots(), plain.base.knots()) << c.name;
    ASSERT_EQ(shapes.size(), plainShapes.size()) << c.name;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      EXPECT_EQ(shapes[i].knots(), plainShapes[i].knots()) << c.name << ", shape " << i;
      EXPECT_EQ(shapes[i].phi(), plainShapes[i].phi()) << c.name << ", shape " << i;
    }
    // About one question per trial: dozens of positions on each side.
    EXPECT_GT(moveAsks, 40) << c.name;
    EXPECT_GT(allAsks - moveAsks, 10) << c.name;
    // Interrupted at the first question, a scan has tried nothing; later,
    // it has tried part of what the full scan tries.
    run(1, move, shapes);
    EXPECT_FALSE(move.found) << c.name;
    EXPECT_TRUE(shapes.empty()) << c.name;
    run(moveAsks / 2, move, shapes);
    EXPECT_LE(move.loglik, plain.loglik) << c.name;
    EXPECT_TRUE(shapes.empty()) << c.name;
    run(moveAsks + 1, move, shapes);
    EXPECT_EQ(move.loglik, plain.loglik) << c.name;
    EXPECT_TRUE(shapes.empty()) << c.name;
    run((moveAsks + allAsks) / 2, move, shapes);
    EXPECT_LT(shapes.size(), plainShapes.size()) << c.name;
  }
}

// Right-censored proportional-hazards data: the baseline and covariates of
// inspectedPh, censored at a uniform time on [0, 2.5] (some censoring times
// fall below the first event).
Observations rightCensoredPh(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  Observations d;
  d.columns = 2;
  for (int i = 0; i < n; ++i) {
    const double x1 = normal(rng);
    const double x2 = unif(rng) < 0.5 ? 1.0 : 0.0;
    const double t = std::sqrt(-std::log(unif(rng)) * std::exp(-(0.5 * x1 - 0.5 * x2)));
    const double c = 2.5 * unif(rng);
    if (t <= c) add(d, t, t, 1.0, {x1, x2});
    else add(d, c, kInf, 1.0, {x1, x2});
  }
  return d;
}

double firstEvent(const Observations& d) {
  double first = kInf;
  for (int i = 0; i < d.size(); ++i)
    if (d.exact(i)) first = std::min(first, d.left[static_cast<std::size_t>(i)]);
  return first;
}

TEST(NewtonEnds, GrowingTheSupportBelowItsLeftEndLosesUnlessAnIntervalReachesThere) {
  // Where only right-censored rows lie below the left end, a density grown
  // below it (its first segment continued, a steep ramp, a left tail) is no
  // better than the density itself, for every state; intervals that reach
  // below the end make some growth gain.
  Observations ph = rightCensoredPh(200, 11);
  const double first = firstEvent(ph);
  for (double share : {0.2, 0.5, 0.8}) add(ph, share * first, kInf, 1.0, {1.0, 0.0});
  const double lowest = 0.2 * first;
  const Observations uni = withoutCovariates(ph);
  // The same data with intervals from below the first event to just past it.
  Observations phReaching = ph;
  Observations uniReaching = uni;
  for (int i = 0; i < 40; ++i) {
    add(phReaching, 0.5 * (lowest + first), 1.05 * first, 1.0, {0.0, 0.0});
    add(uniReaching, 0.5 * (lowest + first), 1.05 * first);
  }
  struct Case {
    std::string name;
    const Observations* data;
    std::vector<double> beta;
    bool gainPossible;
  };
  const std::vector<Case> cases{
      {"PH", &ph, {0.5, -0.5}, false},
      {"PH, coefficients at 0", &ph, {0.0, 0.0}, false},
      {"univariate", &uni, {}, false},
      {"PH with an interval below the end", &phReaching, {0.5, -0.5}, true},
      {"univariate with an interval below the end", &uniReaching, {}, true},
  };
  // States: knots from the first event on, log-densities falling, rising
  // steeply from the first knot, or peaked.
  const std::vector<std::vector<double>> shapes{
      {0.0, -0.5, -1.5, -3.0}, {-3.0, 0.0, -0.5, -2.0}, {-1.0, 0.0, -0.2, -4.0}};
  const std::vector<double> knots{first, 0.6, 1.2, 2.4};
  for (const Case& c : cases) {
    const std::vector<double> candidates = finiteEnds(*c.data);
    const double spread = candidates.back() - candidates.front();
    double bestGain = -kInf;
    // Whether the engine's scan of the direct moves took a growth that rises.
    bool scanGrew = false;
    for (const std::vector<double>& phi : shapes) {
      Baseline base(knots, phi, TailMode::Free, TailMode::None, 0.0, 0.0);
      base.normalise();
      const double ll = tarvemix::newton::logLikelihood(*c.data, base, c.beta);
      ASSERT_TRUE(std::isfinite(ll)) << c.name;
      const EndMove scan =
          bestEndMove(*c.data, base, c.beta, ll, candidates, 0.0, kInf, spread, EndScope::Direct);
      scanGrew = scanGrew || (scan.found && scan.base.knots().front() < first);
      std::vector<Baseline> grown;
      for (double share : {0.02, 0.3, 0.9}) {
        const double at = first - share * (first - lowest);
        Baseline moved;
        ASSERT_TRUE(movedEnd(base, false, at, moved)) << c.name;
        grown.push_back(moved);
        for (double drop : {1.0, 3.0, 8.0}) {
          Baseline ramp = moved;
          ramp.phi().front() = std::min(ramp.phi().front(), phi.front() - drop);
          grown.push_back(ramp);
        }
      }
      for (double scale : {0.01, 0.1, 1.0})
        grown.emplace_back(knots, phi, TailMode::Free, TailMode::None, scale, 0.0);
      for (Baseline& g : grown) {
        g.normalise();
        const double gain = tarvemix::newton::logLikelihood(*c.data, g, c.beta) - ll;
        bestGain = std::max(bestGain, gain);
        if (!c.gainPossible) {
          EXPECT_LE(gain, 1e-9 * std::fabs(ll)) << c.name;
        }
      }
    }
    EXPECT_EQ(scanGrew, c.gainPossible) << c.name;
    if (c.gainPossible) {
      EXPECT_GT(bestGain, 1e-3) << c.name;
    }
  }
}

TEST(NewtonEnds, RightCensoredFitsStartAtTheFirstEvent) {
  // The fits scan no growth below such a left end: it must still be where
  // none gains, at the first event, with every growth checked here.
  for (unsigned seed : {3u, 4u}) {
    Observations ph = rightCensoredPh(300, seed);
    Observations uni = withoutCovariates(ph);
    for (const Observations* d : {&ph, &uni}) {
      const std::string name = (d == &ph ? "PH, seed " : "univariate, seed ") + std::to_string(seed);
      FitResult f;
      std::string error;
      ASSERT_TRUE(fitNewton(*d, 0.0, kInf, {}, Control(), f, error)) << name << error;
      EXPECT_TRUE(f.converged) << name << ": " << f.status;
      EXPECT_FALSE(f.hasLeftTail) << name;
      EXPECT_EQ(f.knots.front(), firstEvent(*d)) << name;
      for (double h : {1e-4, 1e-2, 0.05})
        EXPECT_LE(movedLoglik(*d, f, false, h), f.loglik + 1e-7) << name << ": grown by " << h;
    }
  }
}

}  // namespace
