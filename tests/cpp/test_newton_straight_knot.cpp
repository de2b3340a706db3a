// A knot the log-density is straight through carries no information of its
// own: the figures of the state without it follow from the state's own
// (gradient J'g, Hessian J'HJ), and must equal a fresh evaluation without it,
// also beside a tied tail, whose scale then comes from a wider segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "newton/loglik.h"
#include "newton/newtonStep.h"
#include "test_newton_fixtures.h"

namespace {

using namespace newtontest;
using tarvemix::newton::evaluate;
using tarvemix::newton::Evaluation;
using tarvemix::newton::withoutStraightKnot;

struct StraightCase {
  std::string name;
  Observations data;
  Baseline base;
  std::vector<double> beta;
};

std::vector<StraightCase> straightCases() {
  std::vector<StraightCase> out;
  const DataSet right = makeDataSet(Kind::Right, 150, 5);
  out.push_back({"univariate, right-censored, free tails", right.data,
                 Baseline({-2.0, -0.5, 0.6, 2.0}, {-2.5, -0.3, -0.4, -2.6}, TailMode::Free,
                          TailMode::Free, 0.5, 0.6),
                 {}});
  Observations ph;
  ph.columns = 2;
  const double times[] = {0.2, 0.35, 0.5, 0.8, 1.1, 1.3, 1.7, 2.1, 2.6, 3.0};
  for (int i = 0; i < 10; ++i) {
    const double x1 = 0.3 * (i % 4) - 0.4;
    const double x2 = i % 2;
    add(ph, times[i], i % 3 == 2 ? kInf : times[i], 1.0, {x1, x2});
  }
  add(ph, 0.6, 1.4, 1.0, {0.1, 1.0});
  const std::vector<double> t{0.2, 0.9, 1.8, 3.0};
  const std::vector<double> phi{-0.8, -0.2, -0.9, -2.2};
  out.push_back({"PH, free right tail", ph,
                 Baseline(t, phi, TailMode::None, TailMode::Free, 0.0, 0.7), {0.4, -0.6}});
  out.push_back({"PH, tied right tail", ph,
                 Baseline(t, phi, TailMode::None, TailMode::Tied, 0.0, 0.0), {0.4, -0.6}});
  return out;
}

TEST(NewtonStraightKnot, CarriedFiguresEqualAFreshEvaluation) {
  for (StraightCase& s : straightCases()) {
    const int p = s.data.columns;
    const std::vector<double>& t = s.base.knots();
    // A knot in every segment, each on its own, including those beside the
    // end knots (next to a tied tail the last segment widens).
    for (std::size_t seg = 0; seg + 1 < t.size(); ++seg) {
      const double c = t[seg] + 0.37 * (t[seg + 1] - t[seg]);
      Baseline withKnot = s.base;
      withKnot.insertKnot(c);
      withKnot.normalise();
      const std::vector<double>& tk = withKnot.knots();
      const int j = static_cast<int>(std::find(tk.begin(), tk.end(), c) - tk.begin());
      ASSERT_LT(j, withKnot.size());
      ASSERT_NEAR(withKnot.kink(j), 0.0, 1e-12);
      Evaluation from;
      ASSERT_TRUE(evaluate(s.data, withKnot, s.beta, true, from)) << s.name;
      Baseline without = withKnot;
      without.removeKnot(j);
      Evaluation fresh;
      ASSERT_TRUE(evaluate(s.data, without, s.beta, true, fresh)) << s.name;
      const Evaluation carried = withoutStraightKnot(from, withKnot, j, p);
      ASSERT_EQ(carried.dimension, fresh.dimension) << s.name;
      double scale = 1.0;
      for (double v : fresh.hess) scale = std::max(scale, std::fabs(v));
      for (int a = 0; a < fresh.dimension; ++a) {
        EXPECT_NEAR(carried.grad[static_cast<std::size_t>(a)], fresh.grad[static_cast<std::size_t>(a)],
                    1e-9 * scale)
            << s.name << ", knot in segment " << seg << ", coordinate " << a;
        for (int b = 0; b < fresh.dimension; ++b)
          EXPECT_NEAR(carried.h(a, b), fresh.h(a, b), 1e-9 * scale)
              << s.name << ", knot in segment " << seg << ", entry " << a << ", " << b;
      }
    }
  }
}

}  // namespace
