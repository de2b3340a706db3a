// The vertex-exchange step (new knots where the derivative vector says a
// kink would pay) and the moves of free knot positions.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/infinities.h"
#include "engine/actSetBase.h"

namespace tarvemix {
namespace engine {

void actSetBase::VEMstep() {
  calcDervVec();
  if (interruptRequested()) return;  // the derivative vector may be incomplete
  // Computed once: knots added by earlier entries do not change later ones.
  const std::vector<int> candidates = findMaxIntError();
  for (int e : candidates) {
    if (interruptRequested()) return;
    if (e > 0) update1Var(e);
  }
}

std::array<double, 5> actSetBase::dervMoveX(int k) {
  const double hL = std::min(h, (x[k] - x[k - 1]) * 0.5);
  const double hR = std::min(h, 0.5 * (x[k + 1] - x[k]));

  // Log-likelihood at (b[k] + db, x[k] + dxk), reached from the unperturbed
  // state and left again by the opposite moves in the same order. A knot
  // that may not move is evaluated at its own position.
  auto probe = [this, k](double db, double dxk) {
    const bool movable = dxk != 0.0 && isMovableKnot(k);
    if (db != 0.0) move_act_b(k, db);
    if (movable) move_act_x(k, dxk);
    const double value = llk();
    if (db != 0.0) move_act_b(k, -db);
    if (movable) move_act_x(k, -dxk);
    return value;
  };

  const double f1 = probe(h, hR);
  const double f2 = probe(-h, hR);
  const double f3 = probe(h, -hL);
  const double f4 = probe(-h, -hL);
  const double f5 = probe(0.0, hR);
  const double f6 = probe(0.0, -hL);
  const double f7 = probe(h, 0.0);
  const double f8 = probe(-h, 0.0);
  const double f9 = llk();

  return {(f7 - f8) / (2.0 * h), (f7 + f8 - 2.0 * f9) / (h * h), (f5 - f6) / (hL + hR),
          (f5 + f6 - 2.0 * f9) / (hL * hR), (f1 + f4 - f2 - f3) / (2.0 * h * (hL + hR))};
}

bool actSetBase::local3OK(int k) {
  if (k > 0) {
    const std::array<double, 2> left = getLimits(k - 1);
    if (left[0] > left[1]) return false;
  }
  const std::array<double, 2> own = getLimits(k);
  return !(own[0] > own[1]);
}

void actSetBase::updateX(int pos) {
  const int k = actInds[pos];
  const std::array<double, 5> d = dervMoveX(k);
  const double gB = d[0];
  const double gX = d[2];
  const double L0 = llk();

  const bool negDefinite = d[1] < 0 && d[3] < 0 && d[1] * d[3] > d[4] * d[4];
  if (negDefinite) {
    // Newton step -H^{-1} g in (value, position) with the closed-form inverse.
    const double det = d[1] * d[3] - d[4] * d[4];
    const double m00 = d[3] / det, m01 = -d[4] / det;
    const double m10 = -d[4] / det, m11 = d[1] / det;
    double sB = -(gB * m00 + gX * m10);
    double sX = -(gB * m01 + gX * m11);

    // The position moves at most four fifths into the gap it moves into;
    // the value step shrinks with it.
    double m = 0.0;
    if (sX > 0)
      m = ((x[k + 1] - x[k]) / sX) * 4 / 5;
    else if (sX < 0)
      m = std::fabs(((x[k - 1] - x[k]) / sX) * 4 / 5);
    if (m < 1) {
      sB *= m;
      sX *= m;
    }
    if (std::isnan(sB) || std::isnan(sX)) return;

    move_act_b(k, sB);
    if (isMovableKnot(k)) move_act_x(k, sX);
    double L = llk();
    auto accepted = [&]() { return !(L < L0) && local3OK(k); };
    if (!accepted()) {
      double cB = -0.5 * sB;
      double cX = -0.5 * sX;
      bool ok = false;
      for (int t = 0; t < 10 && !ok; ++t) {
        move_act_b(k, cB);
        if (isMovableKnot(k)) move_act_x(k, cX);
        cB *= 0.5;
        cX *= 0.5;
        L = llk();
        ok = accepted();
      }
      if (!ok) {
        move_act_b(k, 2.0 * cB);
        if (isMovableKnot(k)) move_act_x(k, 2.0 * cX);
      }
    }
    return;
  }

  // No Newton step: a knot that has come within 1e-4 of a fixed neighbour
  // passes to it; the free point returns to the middle of its interval with
  // the average of its neighbours' values. The segments next to the knot's
  // new place are then re-interpolated, and the hand-over is taken back if
  // it lowers the log-likelihood (beyond rounding) or breaks it.
  const double collapseTol = 1e-4;
  const bool nearLeft = x[k] - x[k - 1] < collapseTol;
  const bool nearRight = x[k + 1] - x[k] < collapseTol;
  if (!nearLeft && !nearRight) return;
  const int from = actInds[pos - 1];
  const int to = actInds[pos + 1];
  const std::vector<double> savedB(b.begin() + from, b.begin() + to + 1);
  const std::vector<int> savedKnots = actInds;
  const double savedX = x[k];

  int target = k;
  if (nearLeft) {
    if (b[k - 1] == tarvemix::kNegInf) b[k - 1] = b[k];
    addActive(k - 1);
    removeActive(k);
    x[k] = (x[k - 1] + x[k + 1]) * 0.5;
    b[k] = (b[k - 1] + b[k + 1]) * 0.5;
    updateSpacings(k);
    target = k - 1;
  }
  if (x[k + 1] - x[k] < collapseTol) {
    if (b[k + 1] == tarvemix::kNegInf) b[k + 1] = b[k];
    addActive(k + 1);
    removeActive(k);
    x[k] = (x[k - 1] + x[k + 1]) * 0.5;
    b[k] = (b[k - 1] + b[k + 1]) * 0.5;
    updateSpacings(k);
    target = k + 1;
  }
  if (target == k) return;
  move_act_b(target, 0.0);
  if (target == k + 1 && nearLeft) move_act_b(k - 1, 0.0);
  const double L = llk();
  if (!(L > L0 - 1e-10)) {
    std::copy(savedB.begin(), savedB.end(), b.begin() + from);
    actInds = savedKnots;
    x[k] = savedX;
    updateSpacings(k);
  }
}

void actSetBase::updateXs() {
  if (actInds.size() <= 2) return;
  // The bound is re-read: collapses inside updateX can change the list.
  for (std::size_t pos = 1; pos + 1 < actInds.size(); ++pos)
    if (actInds[pos] % 2 != 0) updateX(static_cast<int>(pos));
  if (actInds.size() <= 2) return;

  // Knots within 1e-8 of a fixed neighbour are handed to it; the knot keeps
  // the value its new grid point already has on the old line. A hand-over
  // that lowers the log-likelihood (the kink it removes may carry a steep
  // short segment, and with it the slope of a tail) is taken back.
  const double collapseTol = 1e-8;
  for (std::size_t pos = 1; pos + 1 < actInds.size(); ++pos) {
    const int k = actInds[pos];
    if (k % 2 == 0) continue;
    if (!(x[k] - x[k - 1] < collapseTol) && !(x[k + 1] - x[k] < collapseTol)) continue;
    const int from = actInds[pos - 1];
    const int to = actInds[pos + 1];
    const std::vector<double> savedB(b.begin() + from, b.begin() + to + 1);
    const std::vector<int> savedKnots = actInds;
    const double savedX = x[k];
    const double before = llk();
    if (x[k] - x[k - 1] < collapseTol) {
      x[k] = (x[k - 1] + x[k + 1]) * 0.5;
      updateSpacings(k);
      addActive(k - 1);
      removeActive(k);
      move_act_b(actInds[pos], 0.0);
    }
    if (x[k + 1] - x[k] < collapseTol) {
      x[k] = (x[k + 1] + x[k - 1]) * 0.5;
      updateSpacings(k);
      addActive(k + 1);
      removeActive(k);
      move_act_b(actInds[pos], 0.0);
    }
    if (!(llk() > before - 1e-10)) {
      std::copy(savedB.begin(), savedB.end(), b.begin() + from);
      actInds = savedKnots;
      x[k] = savedX;
      updateSpacings(k);
    }
  }
}

}  // namespace engine
}  // namespace tarvemix
