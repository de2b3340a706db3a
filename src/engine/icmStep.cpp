// The ICM step: a joint Newton-type move of all knot values. A quadratic
// model of the log-likelihood (diagonal from one-knot second differences,
// band from mixed differences of neighbouring knots) is maximised under the
// concavity constraints by the QP solver; the solution is applied with a
// feasibility check and step halving, then every knot gets a one-knot update.
#include <array>
#include <vector>

#include "engine/actSetBase.h"
#include "engine/stepHalving.h"
#include "qp/QuadProg.h"

namespace tarvemix {
namespace engine {

namespace {

// Components of a solution beyond this are not trusted.
constexpr double kMaxStep = 10000.0;

// The quadratic program over n knots, zero-filled: G and g0 for the model,
// no equality constraints, n - 2 concavity constraints, the solution y.
struct KnotProgram {
  explicit KnotProgram(int n) : G(n, n), g0(n), CE(n, 0), ce0(0), CI(n, n - 2), ci0(n - 2), y(n) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) G[i][j] = 0.0;
      for (int j = 0; j < n - 2; ++j) CI[i][j] = 0.0;
      y[i] = 0.0;
    }
    for (int j = 0; j < n - 2; ++j) ci0[j] = 0.0;
  }
  QuadProgPP::Matrix<double> G;
  QuadProgPP::Vector<double> g0;
  QuadProgPP::Matrix<double> CE;
  QuadProgPP::Vector<double> ce0;
  QuadProgPP::Matrix<double> CI;
  QuadProgPP::Vector<double> ci0;
  QuadProgPP::Vector<double> y;
};

// One-knot updates over a copy of the knot list: removals by the clean-up
// inside update1Var do not change which knots are visited. With `clean`,
// the clean-up of the knot list also runs after each update.
void updateEachKnot(actSetBase& model, bool clean) {
  const std::vector<int> knots = model.actInds;
  for (int k : knots) {
    model.update1Var(k);
    if (clean) model.checkAllActive();
  }
}

// The negated quadratic model of the log-likelihood over the knots A into
// G and g0: the diagonal from one-knot second differences, the band from
// mixed differences of neighbouring knots. False, with G incomplete, when
// the log-likelihood is not concave in some knot.
bool fillQuadraticModel(actSetBase& model, const std::vector<int>& A, KnotProgram& qp) {
  const int n = static_cast<int>(A.size());
  for (int i = 0; i < n; ++i) {
    const std::array<double, 2> d = model.numericDervs(A[i]);
    qp.g0[i] = -d[0];
    if (d[1] >= 0) return false;
    qp.G[i][i] = -d[1];
  }
  for (int i = 0; i + 1 < n; ++i) {
    const double c = model.numericParitialDerv(A[i], A[i + 1]);
    // Keep the band only where the 2x2 block stays positive definite.
    if (qp.G[i][i] * qp.G[i + 1][i + 1] > c * c) {
      qp.G[i][i + 1] = -c;
      qp.G[i + 1][i] = -c;
    }
  }
  return true;
}

// Whether every knot still has limits that do not cross: the solver's
// constraints do not guarantee concavity.
bool limitsHold(actSetBase& model, const std::vector<int>& A) {
  for (int k : A) {
    const std::array<double, 2> lim = model.getLimits(k);
    if (lim[0] > lim[1]) return false;
  }
  return true;
}

// After the move by y: while the log-likelihood is below L0 (or not a
// number), go back half of the remaining step, at most 15 times; if it is
// still below, return to the state before the move.
void halveUntilNotWorse(actSetBase& model, const std::vector<int>& A,
                        const QuadProgPP::Vector<double>& y, double L0) {
  const int n = static_cast<int>(A.size());
  auto moveBy = [&model, &A, &y, n](double c) {
    for (int i = 0; i < n; ++i) model.move_act_b(A[i], c * y[i]);
  };
  auto worse = [L0](double L) { return !(L >= L0); };
  auto evaluate = [&model]() { return model.llk(); };
  const Halving back = halveBack(model.llk(), 15, moveBy, evaluate, worse);
  if (back.stillWorse) moveBy(back.lastFraction);
}

}  // namespace

void actSetBase::ICMstep() {
  checkAllActive();
  const std::vector<int> A = actInds;
  const int n = static_cast<int>(A.size());
  if (n <= 2) {
    updateEachKnot(*this, false);
    return;
  }

  KnotProgram qp(n);
  if (!fillQuadraticModel(*this, A, qp)) {
    // Not concave in some knot: no quadratic program.
    updateEachKnot(*this, false);
    return;
  }
  qpLimMatrix(qp.CI, qp.ci0);
  const double f = QuadProgPP::solve_quadprog(qp.G, qp.g0, qp.CE, qp.ce0, qp.CI, qp.ci0, qp.y);
  if (f == QuadProgPP::kNoSolution) return;

  const double L0 = llk();
  for (int i = 0; i < n; ++i)
    if (!(-kMaxStep < qp.y[i] && qp.y[i] < kMaxStep)) return;

  for (int i = 0; i < n; ++i) move_act_b(A[i], qp.y[i]);
  if (!limitsHold(*this, A)) {
    for (int j = 0; j < n; ++j) move_act_b(A[j], -qp.y[j]);
  } else {
    halveUntilNotWorse(*this, A, qp.y, L0);
    checkAllActive();
  }
  updateEachKnot(*this, true);
}

}  // namespace engine
}  // namespace tarvemix
