// Small fixtures for the proportional-hazards model tests.
#pragma once

#include <cmath>
#include <vector>

#include "common/infinities.h"
#include "model/LogConCenPH.h"

namespace phtest {

using tarvemix::model::LogConCenPH;

// The width k is passed separately, so an empty rows still gives a matrix with k columns. Each row
// must hold at least k values, since the copy checks no bounds.
inline QuadProgPP::Matrix<double> matrixOf(const std::vector<std::vector<double>>& rows, int k) {
  QuadProgPP::Matrix<double> m(static_cast<int>(rows.size()), k);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    for (int j = 0; j < k; ++j) m[i][j] = rows[i][j];
  return m;
}

struct Obs {
  int l;
  int r;
  std::vector<double> z;
};

inline LogConCenPH makeModel(const std::vector<double>& x, const std::vector<double>& b,
                             const std::vector<int>& knots, const std::vector<Obs>& obs, int k,
                             double leftMass = 0.0, double rightMass = 0.0) {
  std::vector<int> l, r;
  std::vector<std::vector<double>> rows;
  for (const Obs& o : obs) {
    l.push_back(o.l);
    r.push_back(o.r);
    rows.push_back(o.z);
  }
  return LogConCenPH(0, x, b, l, r, knots, false, leftMass, rightMass, matrixOf(rows, k), k);
}

// Coefficients beyond the length of beta keep their old values; updateNu() runs once, after the
// last write.
inline void setCoefs(LogConCenPH& m, const std::vector<double>& beta) {
  for (int j = 0; j < static_cast<int>(beta.size()); ++j) m.regCoefs[j] = beta[j];
  m.updateNu();
}

// Values on the straight lines between knots (knot values given).
inline std::vector<double> piecewiseLinear(const std::vector<double>& x,
                                           const std::vector<int>& knots,
                                           const std::vector<double>& knotValues) {
  // Points outside the knot range, or all points when there are fewer than two knots, stay at
  // kNegInf.
  std::vector<double> b(x.size(), tarvemix::kNegInf);
  for (std::size_t m = 0; m + 1 < knots.size(); ++m) {
    const int lo = knots[m], hi = knots[m + 1];
    // Neighbouring knots must differ in x, or the slope divides by zero. With x = 0, 1, 3, knots 0
    // and 2 and knot values 0 and 6, b[1] is 0 + 1 * 6 / 3 = 2.
    for (int i = lo; i <= hi; ++i)
      b[i] = knotValues[m] + (x[i] - x[lo]) * (knotValues[m + 1] - knotValues[m]) / (x[hi] - x[lo]);
  }
  return b;
}

// Exact mass of exp(line from bl to br) over a finite segment of width w.
inline double exactSegmentMass(double w, double bl, double br) {
  if (bl == tarvemix::kNegInf || br == tarvemix::kNegInf) return 0.0;
  // Equal ends would make the quotient below 0 / 0; the density is then constant over the segment.
  if (bl == br) return w * std::exp(bl);
  return w * (std::exp(br) - std::exp(bl)) / (br - bl);
}

}  // namespace phtest
