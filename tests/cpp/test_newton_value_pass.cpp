// The log-likelihood pass without derivatives: masses above a point and the
// log-density located from a hint, against Baseline and against closed forms
// written here; the pass against the evaluation with derivatives; the order
// of the rows, the places of the ends remembered from other knots and the
// remembered multipliers exp(x'beta) changing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "newton/massAbove.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::Evaluation;
using tarvemix::newton::evaluate;
using tarvemix::newton::locateFrom;
using tarvemix::newton::logLikelihood;
using tarvemix::newton::MassAbove;
using tarvemix::newton::SegmentPiece;

// The mass of (l, r] of a piecewise linear log-density with exponential
// tails, exp(value at the piece's left end) expm1(slope length) / slope per
// piece, in long double.
long double closedFormBetween(const Baseline& b, double l, double r) {
  const std::vector<double>& t = b.knots();
  const std::vector<double>& phi = b.phi();
  const int k = b.size();
  long double m = 0.0L;
  auto piece = [](long double a, long double slope, long double len) {
    if (len <= 0.0L) return 0.0L;
    if (slope == 0.0L) return std::exp(a) * len;
    return std::exp(a) * std::expm1(slope * len) / slope;
  };
  const double ul = b.leftScale();
  if (l < t[0] && ul > 0.0) {
    // The tail from l to min(r, t_0): slope 1 / u from phi_0 at t_0.
    const long double hi = std::min<long double>(r, t[0]);
    const long double lo = l;
    const long double top = std::exp(phi[0] - (t[0] - hi) / ul);
    const long double bottom = std::isinf(l) ? 0.0L : std::exp(phi[0] - (t[0] - lo) / ul);
    m += ul * (top - bottom);
  }
  for (int j = 0; j + 1 < k; ++j) {
    const long double lo = std::max<long double>(l, t[j]);
    const long double hi = std::min<long double>(r, t[j + 1]);
    if (lo >= hi) continue;
    const long double slope = (static_cast<long double>(phi[j + 1]) - phi[j]) / (t[j + 1] - t[j]);
    m += piece(phi[j] + slope * (lo - t[j]), slope, hi - lo);
  }
  const double ur = b.rightScale();
  if (ur > 0.0 && r > t[k - 1]) {
    const long double from = std::max<long double>(l, t[k - 1]);
    const long double upTo = std::isinf(r) ? 0.0L : std::exp(phi[k - 1] - (r - t[k - 1]) / ur);
    m += ur * (std::exp(phi[k - 1] - (from - t[k - 1]) / ur) - upTo);
  }
  return m;
}

long double closedFormAbove(const Baseline& b, double x) { return closedFormBetween(b, x, kInf); }

// Whether x lies within 1e-12 of a knot without being on it: Baseline's
// pieces, measured as fractions of their segments, keep only a digit or two
// of a piece that short.
bool offByAHair(const Baseline& b, double x) {
  for (double t : b.knots())
    if (x != t && std::fabs(x - t) < 1e-12) return true;
  return false;
}

struct Shape {
  std::string name;
  Baseline base;
};

std::vector<Shape> shapes() {
  const std::vector<double> t{-1.5, -0.4, 0.5, 1.4, 3.0};
  return {
      {"free tails", Baseline(t, {-2.0, -0.6, -0.5, -1.7, -4.0}, TailMode::Free,
                              TailMode::Free, 0.4, 0.5)},
      {"no tails, a flat segment", Baseline(t, {-2.0, -0.6, -0.6, -1.7, -4.0}, TailMode::None,
                                            TailMode::None, 0, 0)},
      {"tied tails", Baseline(t, {-2.0, -0.6, -0.5, -1.7, -4.0}, TailMode::Tied,
                              TailMode::Tied, 0, 0)},
      // The last knot's exp(phi) underflows: the piece is taken from its
      // higher end.
      {"a cliff to phi = -800", Baseline(t, {-2.0, -0.6, -0.5, -1.7, -800.0}, TailMode::None,
                                         TailMode::None, 0, 0)},
      {"a wall from phi = -760", Baseline(t, {-760.0, -0.6, -0.5, -1.7, -4.0}, TailMode::None,
                                          TailMode::Free, 0, 0.3)},
      {"nearly flat", Baseline(t, {-1.0, -1.0 + 1e-9, -1.0 + 2e-9, -1.0, -1.0 - 1e-9},
                               TailMode::None, TailMode::None, 0, 0)},
      {"one knot", Baseline({0.3}, {-0.7}, TailMode::Free, TailMode::Free, 0.8, 0.6)},
  };
}

std::vector<double> probePoints(const Baseline& b) {
  std::vector<double> xs{-kInf, -5.0, 5.0};
  const std::vector<double>& t = b.knots();
  for (std::size_t j = 0; j < t.size(); ++j) {
    xs.push_back(t[j]);
    xs.push_back(std::nextafter(t[j], -kInf));
    xs.push_back(std::nextafter(t[j], kInf));
    if (j + 1 < t.size())
      for (double f : {0.1, 0.5, 0.97}) xs.push_back(t[j] + f * (t[j + 1] - t[j]));
  }
  return xs;
}

TEST(NewtonValuePass, MassAboveAndDensityAgreeWithBaselineAndClosedForms) {
  std::mt19937 rng(7);
  for (Shape& s : shapes()) {
    const std::vector<SegmentPiece> whole = s.base.fullSegments();
    const MassAbove upper(s.base, whole);
    std::vector<double> xs = probePoints(s.base);
    // In order, in reverse and shuffled: the hint must never change an answer.
    for (int order = 0; order < 3; ++order) {
      if (order == 1) std::sort(xs.begin(), xs.end());
      if (order == 2) std::shuffle(xs.begin(), xs.end(), rng);
      int hint = order == 2 ? 3 : 0;
      for (double x : xs) {
        const int j = upper.locate(x, hint);
        ASSERT_EQ(j, s.base.locate(x)) << s.name << " x = " << x;
        EXPECT_EQ(hint, j);
        const double g = upper.logDensity(x, j);
        const double gb = s.base.logDensity(x);
        if (std::isinf(gb)) {
          EXPECT_EQ(g, gb) << s.name << " x = " << x;
        } else {
          EXPECT_NEAR(g, gb, 1e-14 * (1.0 + std::fabs(gb))) << s.name << " x = " << x;
        }
        const double m = upper.above(x, j);
        const long double exact = closedFormAbove(s.base, x);
        EXPECT_NEAR(m, static_cast<double>(exact), 1e-12 * static_cast<double>(exact))
            << s.name << " x = " << x;
        const double mb = s.base.mass(x, kInf);
        if (!offByAHair(s.base, x)) {
          EXPECT_NEAR(m, mb, 1e-13 * mb) << s.name << " x = " << x;
        }
      }
    }
  }
}

TEST(NewtonValuePass, MassBetweenTwoPointsAgreesWithBaselineAndClosedForms) {
  std::mt19937 rng(13);
  for (Shape& s : shapes()) {
    const std::vector<SegmentPiece> whole = s.base.fullSegments();
    const MassAbove upper(s.base, whole);
    std::vector<double> xs = probePoints(s.base);
    xs.push_back(kInf);
    std::uniform_int_distribution<int> anyHint(-2, s.base.size() + 1);
    for (double l : xs)
      for (double r : xs) {
        if (!(l < r)) continue;
        int hintL = anyHint(rng);
        int hintR = anyHint(rng);
        const double m = upper.between(l, r, hintL, hintR);
        const double exact = static_cast<double>(closedFormBetween(s.base, l, r));
        // (Pieces a few ulps long inside one segment keep a digit or two.)
        if (!(r - l < 1e-12)) {
          EXPECT_NEAR(m, exact, 1e-12 * exact) << s.name << " (" << l << ", " << r << "]";
        }
        const double mb = s.base.mass(l, r, nullptr, &whole);
        if (!offByAHair(s.base, l) && !offByAHair(s.base, r)) {
          EXPECT_NEAR(m, mb, 1e-13 * mb) << s.name << " (" << l << ", " << r << "]";
        }
      }
  }
}

TEST(NewtonValuePass, LocateFromAnyHintFindsTheLastKnotAtOrBelow) {
  const std::vector<double> t{0.0, 1.0, 2.0, 3.0};
  // (x, hint) -> expected, hints out of range and far from the answer.
  const struct {
    double x;
    int hint;
    int expected;
  } cases[] = {{-1.0, 0, -1}, {0.0, -1, 0}, {0.5, 3, 0}, {1.0, 0, 1}, {2.5, 0, 2},
               {3.0, 2, 3},   {9.0, 1, 3},  {2.0, 7, 2}, {kInf, 0, 3}, {-kInf, 2, -1},
               {1.5, 2, 1},   {-0.5, 0, -1}, {2.5, 1, 2}, {0.5, -1, 0}};
  for (const auto& c : cases) {
    int hint = c.hint;
    EXPECT_EQ(locateFrom(t, c.x, hint), c.expected) << "x = " << c.x << " hint " << c.hint;
    EXPECT_EQ(hint, c.expected);
  }
}

// A baseline spanning the data of `s` with free (or absent) tails, bent so
// that no segment is flat.
Baseline spanning(const DataSet& s) {
  double lo = kInf, hi = -kInf;
  for (int i = 0; i < s.data.size(); ++i)
    for (double v : {s.data.left[static_cast<std::size_t>(i)], s.data.right[static_cast<std::size_t>(i)]})
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  if (s.lower > -kInf) lo = s.lower;
  std::vector<double> t, phi;
  for (int j = 0; j < 6; ++j) {
    const double x = lo + (hi - lo) * j / 5.0;
    const double z = (x - 0.5 * (lo + hi)) / (hi - lo);
    t.push_back(x);
    phi.push_back(-4.0 * z * z - 0.3 * z);
  }
  const TailMode left = s.lower > -kInf ? TailMode::None : TailMode::Free;
  Baseline b(t, phi, left, TailMode::Free, 0.3, 0.4);
  b.normalise();
  return b;
}

// Covariates for every row of `d`: two columns.
Observations withCovariates(const Observations& d, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Observations out = d;
  out.columns = 2;
  out.covariates.clear();
  for (int i = 0; i < d.size(); ++i) {
    out.covariates.push_back(normal(rng));
    out.covariates.push_back(i % 2 == 0 ? 1.0 : 0.0);
  }
  return out;
}

TEST(NewtonValuePass, MatchesTheEvaluationWithDerivativesInAnyRowOrder) {
  const Kind kinds[] = {Kind::Exact, Kind::Right,    Kind::Left,  Kind::Interval,
                        Kind::Mixed, Kind::Tied,     Kind::Heavy, Kind::FromZero};
  std::mt19937 rng(3);
  for (Kind kind : kinds) {
    const DataSet s = makeDataSet(kind, 120, 11);
    const Baseline base = spanning(s);
    for (int p : {0, 2}) {
      Observations d = p ? withCovariates(s.data, 5) : s.data;
      const std::vector<double> beta = p ? std::vector<double>{0.4, -0.7} : std::vector<double>{};
      Evaluation e;
      ASSERT_TRUE(evaluate(d, base, beta, false, e)) << s.name << " p = " << p;
      const double value = logLikelihood(d, base, beta);
      EXPECT_NEAR(value, e.loglik, 1e-12 * std::fabs(e.loglik)) << s.name << " p = " << p;

      // The rows shuffled: the same log-likelihood, gradient and Hessian.
      Observations shuffled = d;
      std::vector<int> order(static_cast<std::size_t>(d.size()));
      for (int i = 0; i < d.size(); ++i) order[static_cast<std::size_t>(i)] = i;
      std::shuffle(order.begin(), order.end(), rng);
      for (int i = 0; i < d.size(); ++i) {
        const std::size_t to = static_cast<std::size_t>(i);
        const std::size_t from = static_cast<std::size_t>(order[to]);
        shuffled.left[to] = d.left[from];
        shuffled.right[to] = d.right[from];
        shuffled.weight[to] = d.weight[from];
        for (int c = 0; c < p; ++c)
          shuffled.covariates[to * 2 + static_cast<std::size_t>(c)] =
              d.covariates[from * 2 + static_cast<std::size_t>(c)];
      }
      EXPECT_NEAR(logLikelihood(shuffled, base, beta), value, 1e-12 * std::fabs(value)) << s.name;
      Evaluation eo, full;
      ASSERT_TRUE(evaluate(shuffled, base, beta, true, eo)) << s.name;
      ASSERT_TRUE(evaluate(d, base, beta, true, full));
      for (std::size_t a = 0; a < full.grad.size(); ++a)
        EXPECT_NEAR(eo.grad[a], full.grad[a], 1e-9 * (1.0 + std::fabs(full.grad[a])))
            << s.name << " gradient " << a;
      for (std::size_t a = 0; a < full.hess.size(); ++a)
        EXPECT_NEAR(eo.hess[a], full.hess[a], 1e-9 * (1.0 + std::fabs(full.hess[a])))
            << s.name << " hessian " << a;
    }
  }
}

TEST(NewtonValuePass, PlacesRememberedFromOtherKnotsChangeNothing) {
  // Passes over one set of rows with baselines of different knots, in turn:
  // each must give what a set of rows that never saw another baseline gives.
  const DataSet s = makeDataSet(Kind::Mixed, 150, 31);
  Observations d = withCovariates(s.data, 4);
  const std::vector<double> beta{0.3, -0.4};
  Baseline coarse = spanning(s);
  Baseline fine = coarse;
  for (double x : {-0.7, 0.1, 0.25, 1.3}) fine.insertKnot(x);
  Baseline fewer = fine;
  fewer.removeKnot(2);
  fewer.removeKnot(1);
  for (int round = 0; round < 2; ++round)
    for (const Baseline* b : {&coarse, &fine, &fewer, &coarse}) {
      Observations fresh;
      fresh.columns = d.columns;
      fresh.left = d.left;
      fresh.right = d.right;
      fresh.weight = d.weight;
      fresh.covariates = d.covariates;
      EXPECT_EQ(logLikelihood(d, *b, beta), logLikelihood(fresh, *b, beta));
      Evaluation e, ef;
      ASSERT_TRUE(evaluate(d, *b, beta, true, e));
      ASSERT_TRUE(evaluate(fresh, *b, beta, true, ef));
      EXPECT_EQ(e.loglik, ef.loglik);
      EXPECT_EQ(e.grad, ef.grad);
      EXPECT_EQ(e.hess, ef.hess);
    }
}

// The rows rebuilt field by field: nothing remembered from earlier passes.
Observations rebuiltRows(const Observations& d) {
  Observations fresh;
  fresh.columns = d.columns;
  fresh.left = d.left;
  fresh.right = d.right;
  fresh.weight = d.weight;
  fresh.covariates = d.covariates;
  return fresh;
}

TEST(NewtonValuePass, RememberedMultipliersFollowEveryChangeOfBeta) {
  const DataSet s = makeDataSet(Kind::Mixed, 80, 21);
  const Baseline base = spanning(s);
  Observations d = withCovariates(s.data, 9);
  const std::vector<std::vector<double>> betas{{0.4, -0.7}, {0.4, -0.6}, {-1.0, 2.0}, {0.4, -0.7}};
  for (const std::vector<double>& beta : betas) {
    const double expected = logLikelihood(rebuiltRows(d), base, beta);
    EXPECT_EQ(logLikelihood(d, base, beta), expected);
    Evaluation e;
    ASSERT_TRUE(evaluate(d, base, beta, false, e));
    EXPECT_NEAR(e.loglik, expected, 1e-12 * std::fabs(expected));
  }
  // Covariates changed in place after a pass: the multipliers follow them.
  const std::vector<double> beta{0.4, -0.7};
  const double before = logLikelihood(d, base, beta);
  for (double& x : d.covariates) x *= 0.5;
  const double after = logLikelihood(d, base, beta);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, logLikelihood(rebuiltRows(d), base, beta));
}

}  // namespace
