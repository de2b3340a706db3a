// Randomised check of the solver on strictly convex problems whose
// constraints are built around a known feasible point: the result must
// satisfy the optimality (KKT) conditions, which for a convex problem prove
// that it is the minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qp/QuadProg.h"

using QuadProgPP::Matrix;
using QuadProgPP::Vector;

namespace {

constexpr double kRelTol = 1e-8;

// Uniform numbers from the raw engine output, so that the sequence does not
// depend on the standard library's distribution implementations.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double uniform(double lo, double hi) {
    const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * unit;
  }
  int integer(int lo, int hi) {  // inclusive
    return lo + static_cast<int>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::mt19937_64 engine_;
};

using Dense = std::vector<std::vector<double>>;  // column-major list of columns

// Least-squares solution of A u = b for a full-column-rank A (given as its
// columns) by Householder QR.
std::vector<double> leastSquares(Dense cols, std::vector<double> b) {
  const std::size_t k = cols.size();
  const std::size_t n = b.size();
  for (std::size_t j = 0; j < k; ++j) {
    double norm = 0.0;
    for (std::size_t i = j; i < n; ++i) norm += cols[j][i] * cols[j][i];
    norm = std::sqrt(norm);
    const double alpha = cols[j][j] > 0 ? -norm : norm;
    std::vector<double> v(n, 0.0);
    for (std::size_t i = j; i < n; ++i) v[i] = cols[j][i];
    v[j] -= alpha;
    double vv = 0.0;
    for (std::size_t i = j; i < n; ++i) vv += v[i] * v[i];
    if (vv == 0.0) continue;
    auto reflect = [&](std::vector<double>& x) {
      double vx = 0.0;
      for (std::size_t i = j; i < n; ++i) vx += v[i] * x[i];
      const double scale = 2.0 * vx / vv;
      for (std::size_t i = j; i < n; ++i) x[i] -= scale * v[i];
    };
    for (std::size_t c = j; c < k; ++c) reflect(cols[c]);
    reflect(b);
  }
  std::vector<double> u(k, 0.0);
  for (std::size_t jj = k; jj-- > 0;) {
    double sum = b[jj];
    for (std::size_t c = jj + 1; c < k; ++c) sum -= cols[c][jj] * u[c];
    u[jj] = sum / cols[jj][jj];
  }
  return u;
}

struct Problem {
  int n = 0, p = 0, m = 0;
  Dense G;           // rows
  std::vector<double> g0;
  Dense CE, CI;      // columns (constraint normals)
  std::vector<double> ce0, ci0;
};

Problem randomProblem(Random& rng) {
  Problem P;
  P.n = rng.integer(1, 30);
  const int n = P.n;
  P.m = rng.integer(0, 2 * n);
  P.p = rng.integer(0, 2) == 0 ? rng.integer(1, std::min(n, 3)) : 0;

  // G = B^T B + lambda I, strictly convex with a varied condition.
  Dense B(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (auto& row : B)
    for (double& x : row) x = rng.uniform(-1, 1);
  const double lambda = std::pow(10.0, rng.uniform(-2, 1));
  P.G.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = i == j ? lambda : 0.0;
      for (int k = 0; k < n; ++k) sum += B[k][i] * B[k][j];
      P.G[i][j] = sum;
    }
  // The unconstrained minimum lies far enough out that many constraints bind.
  P.g0.resize(static_cast<std::size_t>(n));
  for (double& x : P.g0) x = rng.uniform(-10, 10);

  std::vector<double> feasible(static_cast<std::size_t>(n));
  for (double& x : feasible) x = rng.uniform(-1, 1);
  auto normal = [&]() {
    std::vector<double> a(static_cast<std::size_t>(n));
    for (double& x : a) x = rng.uniform(-1, 1);
    return a;
  };
  auto at = [&](const std::vector<double>& a) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += a[j] * feasible[j];
    return sum;
  };
  for (int i = 0; i < P.p; ++i) {
    P.CE.push_back(normal());
    P.ce0.push_back(-at(P.CE.back()));
  }
  for (int i = 0; i < P.m; ++i) {
    P.CI.push_back(normal());
    // Positive slack at the feasible point keeps the problems non-degenerate.
    P.ci0.push_back(rng.uniform(0.01, 1.0) - at(P.CI.back()));
  }
  return P;
}

Matrix<double> rowsToMatrix(const Dense& rows, int r, int c) {
  Matrix<double> M(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) M[i][j] = rows[i][j];
  return M;
}
Matrix<double> columnsToMatrix(const Dense& cols, int n) {
  Matrix<double> M(n, static_cast<int>(cols.size()));
  for (std::size_t c = 0; c < cols.size(); ++c)
    for (int i = 0; i < n; ++i) M[i][static_cast<int>(c)] = cols[c][i];
  return M;
}
Vector<double> toVector(const std::vector<double>& v) {
  Vector<double> out(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int>(i)] = v[i];
  return out;
}

// Constraint value a^T y + c and the magnitude it is measured against.
struct Value {
  double value, scale;
};
Value evaluate(const std::vector<double>& a, double c, const Vector<double>& y) {
  double sum = 0.0, scale = std::fabs(c) + 1.0;
  for (int j = 0; j < y.size(); ++j) {
    sum += a[j] * y[j];
    scale += std::fabs(a[j] * y[j]);
  }
  return {sum + c, scale};
}

TEST(SolveQuadprogRandom, SolutionsSatisfyOptimalityConditions) {
  Random rng(20240611);
  int problemsWithActiveConstraints = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const Problem P = randomProblem(rng);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ": n=" << P.n << " p=" << P.p
                                      << " m=" << P.m);
    const int n = P.n;
    Matrix<double> G = rowsToMatrix(P.G, n, n);
    Vector<double> g0 = toVector(P.g0);
    Vector<double> y;
    const double f = QuadProgPP::solve_quadprog(G, g0, columnsToMatrix(P.CE, n), toVector(P.ce0),
                                                columnsToMatrix(P.CI, n), toVector(P.ci0), y);
    ASSERT_NE(f, 1.0e300);
    ASSERT_EQ(y.size(), n);

    // Objective value at y.
    double quad = 0.0, lin = 0.0;
    for (int i = 0; i < n; ++i) {
      lin += P.g0[i] * y[i];
      for (int j = 0; j < n; ++j) quad += 0.5 * y[i] * P.G[i][j] * y[j];
    }
    EXPECT_NEAR(f, quad + lin, kRelTol * (std::fabs(quad) + std::fabs(lin) + 1.0));

    // Primal feasibility; constraints at their bound form the active set.
    Dense activeNormals = P.CE;
    std::vector<int> activeIneq;
    for (int i = 0; i < P.p; ++i) {
      const Value v = evaluate(P.CE[i], P.ce0[i], y);
      EXPECT_LE(std::fabs(v.value), kRelTol * v.scale) << "equality " << i;
    }
    std::vector<Value> values;
    for (int i = 0; i < P.m; ++i) {
      values.push_back(evaluate(P.CI[i], P.ci0[i], y));
      EXPECT_GE(values.back().value, -kRelTol * values.back().scale) << "inequality " << i;
      // A loose band, so that complementary slackness below is a real test.
      if (values.back().value <= 1e-6 * values.back().scale) {
        activeNormals.push_back(P.CI[i]);
        activeIneq.push_back(i);
      }
    }
    if (!activeIneq.empty()) ++problemsWithActiveConstraints;
    ASSERT_LE(static_cast<int>(activeNormals.size()), n);

    // Stationarity: G y + g0 = CE v + CI_active u, with the multipliers
    // recovered by least squares.
    std::vector<double> gradient(static_cast<std::size_t>(n));
    double gradScale = 1.0;
    for (int i = 0; i < n; ++i) {
      double sum = P.g0[i];
      gradScale = std::max(gradScale, std::fabs(P.g0[i]));
      for (int j = 0; j < n; ++j) {
        sum += P.G[i][j] * y[j];
        gradScale = std::max(gradScale, std::fabs(P.G[i][j] * y[j]));
      }
      gradient[i] = sum;
    }
    std::vector<double> mult;
    if (!activeNormals.empty()) mult = leastSquares(activeNormals, gradient);
    for (int i = 0; i < n; ++i) {
      double combo = 0.0;
      for (std::size_t c = 0; c < activeNormals.size(); ++c) combo += activeNormals[c][i] * mult[c];
      EXPECT_NEAR(gradient[i], combo, kRelTol * gradScale) << "stationarity row " << i;
    }
    double multScale = 1.0;
    for (double u : mult) multScale = std::max(multScale, std::fabs(u));
    for (std::size_t k = 0; k < activeIneq.size(); ++k) {
      const double u = mult[static_cast<std::size_t>(P.p) + k];
      const Value& v = values[static_cast<std::size_t>(activeIneq[k])];
      EXPECT_GE(u, -kRelTol * multScale) << "multiplier of inequality " << activeIneq[k];
      EXPECT_LE(std::fabs(u * v.value), kRelTol * multScale * v.scale)
          << "complementary slackness of inequality " << activeIneq[k];
    }
  }
  // The problems must exercise the active-set machinery, not only the start.
  EXPECT_GT(problemsWithActiveConstraints, 200);
}

}  // namespace
