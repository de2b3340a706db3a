// The ICM step: a joint Newton-type move of all knot values. A quadratic
// model of the log-likelihood (diagonal from one-knot second differences,
// band from mixed differences of neighbouring knots) is maximised under the
// concavity constraints by the QP solver; the solution is applied with a
// feasibility check and step halving, then every knot gets a one-knot update.
#include <vector>

#include "engine/actSetBase.h"
#include "qp/QuadProg.h"

namespace tarvemix {
namespace engine {

namespace {

// The QP solver's failure value.
constexpr double kInfeasible = 1.0e300;
// Components of a solution beyond this are not trusted.
constexpr double kMaxStep = 10000.0;

}  // namespace

void actSetBase::ICMstep() {
  checkAllActive();
  const std::vector<int> A = actInds;
  const int n = static_cast<int>(A.size());

  // One-knot updates over a copy of the knot list: removals by the clean-up
  // inside update1Var do not change which knots are visited.
  auto updateEach = [this]() {
    const std::vector<int> knots = actInds;
    for (int k : knots) update1Var(k);
  };

  if (n <= 2) {
    updateEach();
    return;
  }

  QuadProgPP::Matrix<double> G(n, n);
  QuadProgPP::Vector<double> g0(n);
  QuadProgPP::Matrix<double> CE(n, 0);
  QuadProgPP::Vector<double> ce0(0);
  QuadProgPP::Matrix<double> CI(n, n - 2);
  QuadProgPP::Vector<double> ci0(n - 2);
  QuadProgPP::Vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) G[i][j] = 0.0;
    for (int j = 0; j < n - 2; ++j) CI[i][j] = 0.0;
    y[i] = 0.0;
  }
  for (int j = 0; j < n - 2; ++j) ci0[j] = 0.0;

  for (int i = 0; i < n; ++i) {
    const std::array<double, 2> d = numericDervs(A[i]);
    g0[i] = -d[0];
    if (d[1] >= 0) {
      // Not concave in this knot: no quadratic program.
      updateEach();
      return;
    }
    G[i][i] = -d[1];
  }
  for (int i = 0; i + 1 < n; ++i) {
    const double c = numericParitialDerv(A[i], A[i + 1]);
    // Keep the band only where the 2x2 block stays positive definite.
    if (G[i][i] * G[i + 1][i + 1] > c * c) {
      G[i][i + 1] = -c;
      G[i + 1][i] = -c;
    }
  }

  qpLimMatrix(CI, ci0);
  const double f = QuadProgPP::solve_quadprog(G, g0, CE, ce0, CI, ci0, y);
  if (f == kInfeasible) return;

  const double L0 = llk();
  for (int i = 0; i < n; ++i)
    if (!(-kMaxStep < y[i] && y[i] < kMaxStep)) return;

  for (int i = 0; i < n; ++i) move_act_b(A[i], y[i]);

  // The solver's constraints do not guarantee concavity: check every knot.
  bool feasible = true;
  for (int i = 0; i < n && feasible; ++i) {
    const std::array<double, 2> lim = getLimits(A[i]);
    if (lim[0] > lim[1]) feasible = false;
  }

  if (!feasible) {
    for (int j = 0; j < n; ++j) move_act_b(A[j], -y[j]);
  } else {
    // A likelihood that is not a number counts as worse.
    auto worse = [L0](double L) { return !(L >= L0); };
    double L = llk();
    if (worse(L)) {
      for (int i = 0; i < n; ++i) y[i] *= -0.5;
      for (int t = 0; t < 15 && worse(L); ++t) {
        for (int i = 0; i < n; ++i) {
          move_act_b(A[i], y[i]);
          y[i] *= 0.5;
        }
        L = llk();
      }
      if (worse(L))
        for (int i = 0; i < n; ++i) move_act_b(A[i], 2.0 * y[i]);
    }
    checkAllActive();
  }

  const std::vector<int> knots = actInds;
  for (int k : knots) {
    update1Var(k);
    checkAllActive();
  }
}

}  // namespace engine
}  // namespace tarvemix
