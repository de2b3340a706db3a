// The ICM and VEM steps on models with a known maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/infinities.h"
#include "engineTestModel.h"

using enginetest::lineAt;
using enginetest::maxAbsDiff;
using enginetest::TestModel;

namespace {

const double kInf = tarvemix::kPosInf;

// Weighted squared distance of every grid value to a target: a concave
// quadratic in the knot values whose maximum under concavity is the target
// itself when the target is concave and piecewise linear.
TestModel::LlkFn towards(std::vector<double> target, std::vector<double> weight) {
  return [target, weight](const TestModel& s) {
    double v = 0.0;
    for (std::size_t i = 0; i < target.size(); ++i) {
      const double d = s.b[i] - target[i];
      v -= weight[i] * d * d;
    }
    return v;
  };
}

// Weighted squared distance of the values at fixed grid points (not
// necessarily knots) to targets: separable in those values.
TestModel::LlkFn separable(std::vector<int> at, std::vector<double> target,
                           std::vector<double> weight) {
  return [at, target, weight](const TestModel& s) {
    double v = 0.0;
    for (std::size_t c = 0; c < at.size(); ++c) {
      const double d = s.b[at[c]] - target[c];
      v -= weight[c] * d * d;
    }
    return v;
  };
}

std::vector<double> irregularGrid(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = i + 0.3 * std::sin(1.7 * i);
  return x;
}

// Piecewise-linear values through (x[K[c]], v[c]).
std::vector<double> polyline(const std::vector<double>& x, const std::vector<int>& K,
                             const std::vector<double>& v) {
  std::vector<double> b(x.size(), 0.0);
  for (std::size_t c = 0; c + 1 < K.size(); ++c)
    for (int i = K[c]; i <= K[c + 1]; ++i) b[i] = lineAt(x[K[c]], v[c], x[K[c + 1]], v[c + 1], x[i]);
  return b;
}

// Smallest concavity margin over the interior knots.
double smallestMargin(const TestModel& m) {
  double low = kInf;
  const std::vector<int>& A = m.actInds;
  for (std::size_t c = 0; c + 2 < A.size(); ++c) {
    const double s0 = (m.b[A[c + 1]] - m.b[A[c]]) / (m.x[A[c + 1]] - m.x[A[c]]);
    const double s1 = (m.b[A[c + 2]] - m.b[A[c + 1]]) / (m.x[A[c + 2]] - m.x[A[c + 1]]);
    low = std::min(low, s0 - s1);
  }
  return low;
}

}  // namespace

TEST(Steps, VemAndIcmFindAConcavePiecewiseLinearTarget) {
  const std::vector<double> x = irregularGrid(21);
  const std::vector<double> target = polyline(x, {0, 6, 13, 20}, {0.0, 3.0, 4.0, 1.0});
  std::vector<double> start = polyline(x, {0, 20}, {target[0] - 0.5, target[20] + 0.3});
  TestModel m(x, start, {0, 20}, towards(target, std::vector<double>(21, 1.0)));

  double last = m.llk();
  for (int it = 0; it < 60; ++it) {
    m.VEMstep();
    m.ICMstep();
    const double now = m.llk();
    EXPECT_GE(now, last - 1e-12) << "iteration " << it;
    EXPECT_GT(smallestMargin(m), -1e-9) << "iteration " << it;
    last = now;
  }
  EXPECT_LT(maxAbsDiff(m.b, target), 1e-6);
  EXPECT_TRUE(std::binary_search(m.actInds.begin(), m.actInds.end(), 6));
  EXPECT_TRUE(std::binary_search(m.actInds.begin(), m.actInds.end(), 13));
}

TEST(Steps, IcmNeverLowersTheLikelihoodNorBreaksConcavity) {
  // Random, non-concave targets: the maximum lies on the concavity boundary.
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int rep = 0; rep < 10; ++rep) {
    const int n = 15;
    const std::vector<double> x = irregularGrid(n);
    std::vector<double> target(n), weight(n);
    for (int i = 0; i < n; ++i) {
      target[i] = -0.05 * (x[i] - 7) * (x[i] - 7) + 0.5 * noise(rng);
      weight[i] = 0.5 + std::fabs(noise(rng));
    }
    TestModel m(x, polyline(x, {0, 7, 14}, {-2.0, 0.5, -2.0}), {0, 7, 14}, towards(target, weight));
    double last = m.llk();
    for (int it = 0; it < 8; ++it) {
      if (it % 2 == 0) m.VEMstep();
      m.ICMstep();
      const double now = m.llk();
      EXPECT_GE(now, last - 1e-12) << "rep " << rep << " iteration " << it;
      EXPECT_GT(smallestMargin(m), -1e-9) << "rep " << rep << " iteration " << it;
      last = now;
    }
  }
}

TEST(IcmStep, SeparableQuadraticIsSolvedByTheJointStep) {
  const std::vector<double> x = irregularGrid(10);
  const std::vector<int> K = {0, 3, 6, 9};
  const std::vector<double> t = {0.0, 2.0, 2.5, 1.0};
  const std::vector<double> w = {1.0, 2.0, 0.5, 3.0};
  const std::vector<double> s = {0.05, 1.97, 2.54, 0.98};
  TestModel m(x, polyline(x, K, s), K, separable(K, t, w));
  m.ICMstep();
  EXPECT_EQ(m.actInds, K);
  for (std::size_t c = 0; c < K.size(); ++c) EXPECT_NEAR(m.b[K[c]], t[c], 1e-7) << c;
}

TEST(IcmStep, FewKnotsOrANonConcaveKnotMeanOneKnotUpdatesOnly) {
  const std::vector<double> x = irregularGrid(10);
  struct Case {
    const char* what;
    std::vector<int> knots;
    int probed;  // knots whose second difference is taken before the stop
  };
  const Case cases[] = {{"two knots", {0, 9}, 0}, {"convex in the middle knot", {0, 4, 9}, 2}};
  // Concave in b[0] and b[9], convex in b[4].
  auto f = [](const TestModel& s) {
    return -(s.b[0] - 1) * (s.b[0] - 1) + s.b[4] * s.b[4] - 2 * (s.b[9] + 1) * (s.b[9] + 1);
  };
  for (const Case& c : cases) {
    // A kink at the middle knot, so that the clean-up keeps it.
    std::vector<double> values(c.knots.size(), 0.0);
    if (values.size() == 3) values[1] = 1.0;
    const std::vector<double> start = polyline(x, c.knots, values);
    TestModel m(x, start, c.knots, f);
    TestModel twin(x, start, c.knots, f);
    m.ICMstep();
    for (int i = 0; i < c.probed; ++i) twin.numericDervs(c.knots[i]);
    const std::vector<int> copy = twin.actInds;
    for (int k : copy) twin.update1Var(k);
    EXPECT_LT(maxAbsDiff(m.b, twin.b), 1e-12) << c.what;
    EXPECT_EQ(m.actInds, twin.actInds) << c.what;
    EXPECT_EQ(m.llkCalls, twin.llkCalls) << c.what;
  }
}

TEST(IcmStep, SolutionOutOfRangeChangesNothing) {
  // Per knot c a log-likelihood term pull[c] * v - 0.5 * curv[c] * v^2 in
  // its value v: the Newton step is (pull - curv * v) / curv.
  const std::vector<double> x = irregularGrid(10);
  const std::vector<int> K = {0, 3, 6, 9};
  const std::vector<double> s = {0.0, 2.0, 2.5, 1.0};
  struct Case {
    const char* what;
    std::vector<double> pull, curv;
  };
  const Case cases[] = {
      {"every knot far up", {1, 1, 1, 1}, {5e-5, 5e-5, 5e-5, 5e-5}},             // steps near 2e4
      {"first knot alone far up", {1, 2.0, 2.5, 1.0}, {5e-5, 1, 1, 1}},          // 2e4, 0, 0, 0
  };
  for (const Case& c : cases) {
    TestModel m(x, polyline(x, K, s), K, [&](const TestModel& state) {
      double v = 0.0;
      for (std::size_t i = 0; i < K.size(); ++i) {
        const double b = state.b[K[i]];
        v += c.pull[i] * b - 0.5 * c.curv[i] * b * b;
      }
      return v;
    });
    const std::vector<double> before = m.b;
    m.ICMstep();
    EXPECT_LT(maxAbsDiff(m.b, before), 1e-12) << c.what;
    EXPECT_EQ(m.actInds, K) << c.what;
    // Diagonal (3 per knot), band (4 per pair) and the start value only.
    EXPECT_EQ(m.llkCalls, 3 * 4 + 4 * 3 + 1) << c.what;
  }
}

TEST(IcmStep, JointStepThatNeverPaysIsTakenBackAfterFifteenHalvings) {
  // Separable quadratic, but any knot value displaced from its start by
  // more than 1e-9 is impossible, except at the derivative probes (+-h).
  const std::vector<double> x = irregularGrid(7);
  const std::vector<int> K = {0, 3, 6};
  const std::vector<double> s = {0.0, 1.0, 0.0};
  const std::vector<double> t = {0.2, 1.5, 0.1};
  const std::vector<double> start = polyline(x, K, s);
  auto quadratic = separable(K, t, {1, 1, 1});
  TestModel m(x, start, K, [&](const TestModel& state) {
    for (int k : K) {
      const double d = std::fabs(state.b[k] - start[k]);
      if (d > 1e-9 && std::fabs(d - 1e-4) > 1e-10) return -kInf;
    }
    return quadratic(state);
  });
  m.ICMstep();
  EXPECT_LT(maxAbsDiff(m.b, start), 1e-12);
  EXPECT_EQ(m.actInds, K);
  // 9 (diagonal) + 8 (band) + 2 + 15 halvings, then per knot a failed
  // one-knot update: 3 + 1 + 1 + 10.
  EXPECT_EQ(m.llkCalls, 9 + 8 + 2 + 15 + 3 * 15);
}

TEST(VemStep, NoCandidateChangesNothing) {
  const std::vector<double> x = irregularGrid(10);
  const std::vector<double> start = polyline(x, {0, 4, 9}, {0.0, 1.0, 0.0});
  TestModel m(x, start, {0, 4, 9}, [](const TestModel& s) { return -s.b[2] * s.b[2]; });
  m.dervFn = [](TestModel& s) {
    for (double& d : s.dervVec) d = -1.0;
    s.dervVec[6] = 1e-5;  // not above the threshold
  };
  m.VEMstep();
  EXPECT_EQ(m.dervCalls, 1);
  EXPECT_EQ(m.b, start);
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 4, 9}));
  EXPECT_EQ(m.llkCalls, 0);
}

TEST(VemStep, AddsTheMostPromisingPointOfEachGap) {
  // The log-likelihood wants 2 at grid point 3 and 2.2 at 7; start with
  // knots 0, 5, 9 and a kink at 5 that stays one.
  const std::vector<double> x = irregularGrid(10);
  const std::vector<double> start = polyline(x, {0, 5, 9}, {0.0, 2.4, 0.0});
  TestModel m(x, start, {0, 5, 9}, separable({3, 7}, {2.0, 2.2}, {1, 1}));
  m.VEMstep();
  EXPECT_EQ(m.actInds, (std::vector<int>{0, 3, 5, 7, 9}));
  EXPECT_GT(m.llk(), separable({3, 7}, {2.0, 2.2}, {1, 1})(TestModel(x, start, {0, 5, 9})));
}
