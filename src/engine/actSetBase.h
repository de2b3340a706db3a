// actSetBase: the active-set optimiser shared by the log-concave models.
//
// It holds a concave, piecewise-linear log-density on a fixed grid: a value
// `b[i]` at every grid position `x[i]` and the sorted list `actInds` of grid
// indices where the slope may change (the active knots). Between two
// consecutive knots every grid value lies on the straight line joining them.
// Even grid indices never move; odd indices are free positions that may move
// strictly between their neighbours while they are interior knots.
//
// The engine reaches the data only through the nine virtual operations
// below. Every optimisation step is a sequence of relative moves of `b` (or
// of a free position), each followed by `llk()`; moves that lower the
// log-likelihood are halved or undone, never restored from a copy.
#pragma once

#include <array>
#include <vector>

#include "common/interrupt.h"
#include "qp/Array.h"

namespace tarvemix {
namespace engine {

class actSetBase {
 public:
  actSetBase(const actSetBase&) = delete;
  actSetBase& operator=(const actSetBase&) = delete;

  // ---- virtual interface: what a model supplies ----
  // Fill dervVec for the current state.
  virtual void calcDervVec() = 0;
  // Grid index of the largest derivative error.
  virtual int findMaxError() = 0;
  // Per gap between consecutive knots, the most promising new knot or -1.
  virtual std::vector<int> findMaxIntError() = 0;
  // Log-likelihood of the current state; -Inf for an impossible state.
  virtual double llk() = 0;
  // {lower, upper} change of b[k] alone that keeps the neighbourhood concave.
  virtual std::array<double, 2> getLimits(int k) = 0;
  // Remove interior knots that are no longer kinks.
  virtual void checkAllActive() = 0;
  // Shift b so that its largest value is 0.
  virtual void recenterBeta() = 0;
  // Normalise b so that the density integrates to 1.
  virtual void makePropDist() = 0;
  // Concavity constraints of a joint change of all knot values.
  virtual void qpLimMatrix(QuadProgPP::Matrix<double>& CI, QuadProgPP::Vector<double>& ci0) = 0;

  // ---- knot moves ----
  void move_act_b(int k, double delta);
  void move_act_x(int k, double delta);
  void moveX(int k, double delta);
  double lk_xb(int k, double deltaX, double deltaB);
  void flatten(int s, int e);
  void addActive(int k);
  void removeActive(int k);
  // True for an odd grid index that is an active knot other than the first
  // or the last: the only knots whose position may move.
  bool isMovableKnot(int k) const;

  // ---- numeric derivatives and the one-knot Newton update ----
  // {first, second} central difference of llk in b[k].
  std::array<double, 2> numericDervs(int k);
  // Four-point mixed difference divided by 4h (h times the mixed derivative).
  double numericParitialDerv(int i, int j);
  void update1Var(int k);

  // ---- joint steps ----
  void ICMstep();
  void VEMstep();
  void updateXs();
  void updateX(int pos);
  // {d/db, d2/db2, d/dx, d2/dx2, d2/dbdx} of llk at knot k.
  std::array<double, 5> dervMoveX(int k);
  bool local3OK(int k);

  // ---- state ----
  std::vector<double> x;        // grid positions; x[0] may be -Inf, x[n-1] +Inf
  std::vector<double> dx;       // dx[i] = x[i+1] - x[i], dx[n-1] = 0
  std::vector<double> b;        // log-density value at each grid point
  std::vector<int> lInd;        // left grid index of each observation
  std::vector<int> rInd;        // right grid index of each observation
  std::vector<int> actInds;     // active knots, strictly increasing
  std::vector<double> rep;      // observation weights (univariate model)
  std::vector<double> dervVec;  // knot derivative at every grid point
  std::vector<double> cumMass;  // cumulative mass at every grid point
  double actTol = 3.1622776601683794e-15;
  double h = 1e-4;

  // Set by a fitting loop for the duration of its run (not owned): steps
  // that can take long give up early once it reports a user interrupt,
  // leaving a valid state for the loop to end on.
  tarvemix::InterruptPoll* interruptPoll = nullptr;
  bool interruptRequested() { return interruptPoll != nullptr && interruptPoll->interrupted(); }

 protected:
  actSetBase() = default;
  ~actSetBase() = default;  // never deleted through a base pointer
  // For the model constructors, once x is filled: sizes dx, dervVec and
  // cumMass to the grid, zero-filled, and computes dx from x.
  void initGridState();
  // Recompute dx[k-1] and dx[k] after x[k] changed.
  void updateSpacings(int k);
};

}  // namespace engine
}  // namespace tarvemix
