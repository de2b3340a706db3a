// Segment masses, tail masses and cumulative mass of a piecewise-linear
// log-density on a grid.
#include "model/segmentMass.h"

#include <cmath>

#include "common/infinities.h"

namespace tarvemix {
namespace segmass {

double segmentMass(double width, double u, double v, double base) {
  if (u == tarvemix::kNegInf || v == tarvemix::kNegInf) return 0.0;
  const double rise = v - u;
  // Near zero the difference of exponentials below cancels and the division approaches 0/0, so
  // small rises take the series.
  if (nearFlat(rise)) {
    // Expanded around the right value the rise runs the other way.
    const double fromBase = base == u ? rise : -rise;
    // With u = 0 and v = 1e-6, base v gives a factor of about 1 - 5e-7, which times exp(v) agrees
    // with 1 + 5e-7 from base u.
    return std::exp(base) * width * nearFlatMassFactor(fromBase);
  }
  // For a falling segment both the quotient and the difference are negative, so the mass stays
  // positive.
  return width / rise * (std::exp(v) - std::exp(u));
}

double leftTailMass(double b1, double b2, double width) {
  if (b1 == tarvemix::kNegInf) return 0.0;
  // With b1 = 0, b2 = 1 and width 2 the slope is 0.5 and the mass 2.
  return std::exp(b1) / ((b2 - b1) / width);
}

double rightTailMass(double bInner, double bEnd, double width) {
  if (bEnd == tarvemix::kNegInf) return 0.0;
  return -(std::exp(bEnd) / ((bEnd - bInner) / width));
}

bool leftTailDecays(double b1, double b2, double width) {
  // A flat slope counts as not decaying, since its tail would have infinite mass.
  return b1 == tarvemix::kNegInf || (b2 - b1) / width > 0.0;
}

bool rightTailDecays(double bInner, double bEnd, double width) {
  return bEnd == tarvemix::kNegInf || (bEnd - bInner) / width < 0.0;
}

bool fillCumMass(const std::vector<double>& x, const std::vector<double>& dx,
                 const std::vector<double>& b, std::vector<double>& cumMass, TailRule rule,
                 ExpCache* cache) {
  const int n = static_cast<int>(x.size());
  bool bounded = true;
  cumMass[0] = 0.0;

  if (x[0] != tarvemix::kNegInf) {
    cumMass[1] = segmentMass(dx[0], b[0], b[1], b[0]);
  } else if (rule == TailRule::kUnbounded && !leftTailDecays(b[1], b[2], dx[1])) {
    cumMass[1] = tarvemix::kPosInf;
    bounded = false;
  } else {
    cumMass[1] = leftTailMass(b[1], b[2], dx[1]);
  }

  // Segments 0 and n - 2 belong to the end branches; with n = 4 the loop adds just segment 1.
  if (n >= 4) {
    auto expOf = [&](int j) { return cache ? cache->at(j, b[j]) : std::exp(b[j]); };
    double expLeft = expOf(1);
    for (int i = 1; i <= n - 3; ++i) {
      const double expRight = expOf(i + 1);
      cumMass[i + 1] = cumMass[i] + segmentMassFromExps(dx[i], b[i], b[i + 1], expLeft, expRight);
      expLeft = expRight;
    }
  }

  if (x[n - 1] != tarvemix::kPosInf) {
    // Also the only segment of a two-point grid: it overwrites cumMass[1].
    cumMass[n - 1] = cumMass[n - 2] + segmentMass(dx[n - 2], b[n - 2], b[n - 1], b[n - 1]);
  } else if (rule == TailRule::kUnbounded && !rightTailDecays(b[n - 3], b[n - 2], dx[n - 3])) {
    cumMass[n - 1] = tarvemix::kPosInf;
    bounded = false;
  } else {
    // The slope comes from the last finite segment, because dx[n - 2] spans the infinite end.
    cumMass[n - 1] = cumMass[n - 2] + rightTailMass(b[n - 3], b[n - 2], dx[n - 3]);
  }
  return bounded;
}

}  // namespace segmass
}  // namespace tarvemix
