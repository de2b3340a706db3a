// State helpers and the primitive moves of the active-set engine: changing
// one grid value (with re-interpolation of the segments next to it),
// changing one free grid position, and editing the knot list.
#include "engine/actSetBase.h"

#include <algorithm>

namespace tarvemix {
namespace engine {

void actSetBase::initGridState() {
  const std::size_t n = x.size();
  dx.assign(n, 0.0);
  for (std::size_t i = 0; i + 1 < n; ++i) dx[i] = x[i + 1] - x[i];
  dervVec.assign(n, 0.0);
  cumMass.assign(n, 0.0);
}

void actSetBase::updateSpacings(int k) {
  const int n = static_cast<int>(x.size());
  if (k > 0) dx[k - 1] = x[k] - x[k - 1];
  if (k < n - 1) dx[k] = x[k + 1] - x[k];
}

void actSetBase::move_act_b(int k, double delta) {
  b[k] += delta;
  const std::vector<int>& A = actInds;
  const std::size_t m = A.size();
  if (m == 0) return;

  if (m == 2 && (k == A[0] || k == A[1])) {
    // Two knots: the whole segment, both ends included, is rewritten from
    // the knot that did not move.
    const int j = (k == A[0]) ? A[1] : A[0];
    const double slope = (b[A[1]] - b[A[0]]) / (x[A[1]] - x[A[0]]);
    for (int i = A[0]; i <= A[1]; ++i) b[i] = (x[i] - x[j]) * slope + b[j];
    return;
  }

  if (A[0] < k && k <= A[m - 1]) {
    // Largest knot strictly below k.
    const int L = *(std::lower_bound(A.begin(), A.end(), k) - 1);
    const double slope = (b[k] - b[L]) / (x[k] - x[L]);
    for (int i = L; i < k; ++i) b[i] = (x[i] - x[L]) * slope + b[L];
  }
  if (A[0] <= k && k < A[m - 1]) {
    // Smallest knot strictly above k.
    const int R = *std::upper_bound(A.begin(), A.end(), k);
    const double slope = (b[R] - b[k]) / (x[R] - x[k]);
    for (int i = k; i < R; ++i) b[i] = (x[i] - x[k]) * slope + b[k];
  }
}

void actSetBase::move_act_x(int k, double delta) {
  const double up = x[k + 1] - x[k];
  const double down = x[k - 1] - x[k];
  // Written so that a delta that is not a number takes no branch.
  if (delta > down && delta < up) {
    const double moved = delta + x[k];
    if (moved > x[k - 1] && moved < x[k + 1]) {
      x[k] = moved;
      updateSpacings(k);
      move_act_b(k, 0.0);
      return;
    }
    // The sum rounded onto a neighbour (the gap is a few ulps): that is
    // contact, or the free point would sit on its neighbour's position.
    delta = moved >= x[k + 1] ? up : down;
  }
  if (delta == up) {
    // Contact with the right neighbour: the knot passes to it with its value
    // and the free point goes back to the middle of its interval.
    b[k + 1] = b[k];
    x[k] = (x[k - 1] + x[k + 1]) * 0.5;
    updateSpacings(k);
    removeActive(k);
    addActive(k + 1);
    move_act_b(k + 1, 0.0);
  } else if (delta == down) {
    b[k - 1] = b[k];
    x[k] = (x[k - 1] + x[k + 1]) * 0.5;
    updateSpacings(k);
    removeActive(k);
    addActive(k - 1);
    move_act_b(k - 1, 0.0);
  }
}

bool actSetBase::isMovableKnot(int k) const {
  if (k % 2 == 0 || actInds.size() < 3) return false;
  if (k == actInds.front() || k == actInds.back()) return false;
  return std::binary_search(actInds.begin(), actInds.end(), k);
}

void actSetBase::moveX(int k, double delta) {
  if (isMovableKnot(k)) move_act_x(k, delta);
}

double actSetBase::lk_xb(int k, double deltaX, double deltaB) {
  const bool odd = (k % 2 != 0);
  move_act_b(k, deltaB);
  if (odd) moveX(k, deltaX);
  const double value = llk();
  move_act_b(k, -deltaB);
  if (odd) moveX(k, -deltaX);
  return value;
}

void actSetBase::flatten(int s, int e) {
  if (e <= s + 1) return;
  const double slope = (b[e] - b[s]) / (x[e] - x[s]);
  for (int i = s + 1; i < e; ++i) b[i] = (x[i] - x[s]) * slope + b[s];
}

void actSetBase::addActive(int k) {
  if (actInds.empty()) return;
  auto at = std::upper_bound(actInds.begin(), actInds.end(), k);
  if (at != actInds.begin() && *(at - 1) == k) return;
  actInds.insert(at, k);
}

void actSetBase::removeActive(int k) {
  for (auto it = actInds.begin(); it != actInds.end() && *it <= k; ++it) {
    if (*it == k) {
      actInds.erase(it);
      return;
    }
  }
}

}  // namespace engine
}  // namespace tarvemix
