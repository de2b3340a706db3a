// LCBase: limits of a one-knot change, the concavity constraints handed to
// the QP solver, clean-up of the knot set, recentring, and the search of the
// derivative vector for new knots.
//
// Notation: A = actInds (k knots), d_c = x[A[c+1]] - x[A[c]] and
// s_c = (b[A[c+1]] - b[A[c]]) / d_c. The concavity margin at knot c+1 is
// s_c - s_{c+1}. Infinite positions get no special treatment: IEEE
// arithmetic decides (a not-a-number fails every comparison).
#include "model/LCBase.h"

#include <algorithm>
#include <cmath>

#include "common/infinities.h"

namespace tarvemix {
namespace model {

std::array<double, 2> LCBase::getLimits(int index) {
  std::array<double, 2> limits = {tarvemix::kNegInf, tarvemix::kPosInf};
  const std::vector<int>& A = actInds;
  const int k = static_cast<int>(A.size());
  if (k <= 2) return limits;

  // lo: position of the largest knot below index; up: of the smallest above.
  // -1 stands for none.
  const int firstAbove = static_cast<int>(std::upper_bound(A.begin(), A.end(), index) - A.begin());
  const int firstNotBelow = static_cast<int>(std::lower_bound(A.begin(), A.end(), index) - A.begin());
  const int lo = firstNotBelow - 1;
  const int up = firstAbove < k ? firstAbove : -1;

  // The value may rise until it meets the straight extension of the segment
  // beyond either neighbouring knot (which would stop being a kink).
  double e = tarvemix::kPosInf;
  if (lo >= 1) {
    const double sigma = (b[A[lo]] - b[A[lo - 1]]) / (x[A[lo]] - x[A[lo - 1]]);
    if (sigma < tarvemix::kPosInf) e = (x[index] - x[A[lo]]) * sigma + b[A[lo]] - b[index];
  }
  double r = tarvemix::kPosInf;
  if (up >= 0 && up < k - 1) {
    const double sigma = (b[A[up + 1]] - b[A[up]]) / (x[A[up + 1]] - x[A[up]]);
    if (sigma > tarvemix::kNegInf) r = (x[index] - x[A[up]]) * sigma + b[A[up]] - b[index];
  }
  limits[1] = e < r ? e : r;

  // It may fall until it reaches the chord between the neighbouring knots.
  if (lo >= 0 && up >= 0) {
    limits[0] = (x[index] - x[A[lo]]) * ((b[A[up]] - b[A[lo]]) / (x[A[up]] - x[A[lo]])) +
                b[A[lo]] - b[index];
  }
  return limits;
}

void LCBase::qpLimMatrix(QuadProgPP::Matrix<double>& CI, QuadProgPP::Vector<double>& ci0) {
  const std::vector<int>& A = actInds;
  const int k = static_cast<int>(A.size());
  if (k < 3) return;
  std::vector<double> d(k - 1);
  std::vector<double> db(k - 1);
  for (int c = 0; c + 1 < k; ++c) {
    d[c] = x[A[c + 1]] - x[A[c]];
    db[c] = b[A[c + 1]] - b[A[c]];
  }
  // Column c belongs to interior knot c+1; rows are the knot values.
  for (int c = 0; c + 2 < k; ++c) {
    ci0[c] = (-db[c + 1] / d[c + 1]) + (db[c] / d[c]);
    CI[c][c] = 1.0 / d[c];
    CI[c + 1][c] = (-1.0 / d[c]) - (1.0 / d[c + 1]);
    CI[c + 2][c] = 1.0 / d[c + 1];
  }
}

void LCBase::checkAllActive() {
  const std::size_t k0 = actInds.size();
  // A knot removed at position p lets the next one slide into p; that one
  // is not examined in this pass.
  for (std::size_t p = 0; p < k0 && p < actInds.size(); ++p) {
    const int idx = actInds[p];
    const std::array<double, 2> lim = getLimits(idx);
    if (lim[0] > -actTol) removeActive(idx);
  }
}

void LCBase::recenterBeta() {
  double top = tarvemix::kNegInf;
  for (double v : b)
    if (v > top) top = v;
  for (double& v : b) v -= top;
}

std::vector<int> LCBase::findMaxIntError() {
  const std::vector<int>& A = actInds;
  if (A.size() < 2) return {};
  std::vector<int> best(A.size() - 1, -1);
  for (std::size_t c = 0; c + 1 < A.size(); ++c) {
    double top = 1e-5;
    int at = -1;
    for (int j = A[c] + 1; j < A[c + 1]; ++j) {
      const double v = dervVec[j] >= 0 ? dervVec[j] : 0.0;
      if (v > top) {
        top = v;
        at = j;
      }
    }
    best[c] = at;
  }
  return best;
}

int LCBase::findMaxError() {
  const std::vector<int>& A = actInds;
  if (A.empty() || A.front() >= A.back()) return 0;
  double top = 0.0;
  int at = 0;
  std::size_t next = 0;  // position in A of the first knot not below i
  for (int i = A.front(); i < A.back(); ++i) {
    while (next < A.size() && A[next] < i) ++next;
    const bool isKnot = next < A.size() && A[next] == i;
    double err;
    if (isKnot)
      err = std::fabs(dervVec[i]);
    else
      err = dervVec[i] >= 0 ? dervVec[i] : 0.0;
    if (err > top) {
      top = err;
      at = i;
    }
  }
  return at;
}

}  // namespace model
}  // namespace tarvemix
