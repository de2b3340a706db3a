#include "newton/segmentIntegrals.h"

#include <cmath>

namespace tarvemix {
namespace newton {

namespace {

// |x| below this is evaluated by the series; above it the recurrences keep
// all but a few digits.
constexpr double kSeriesBand = 0.25;
constexpr int kSeriesTerms = 16;  // 0.25^16 / 16! < 1e-22

// mu_k(x) = integral over [0, 1] of u^k exp(x u) du, by its Taylor series:
// sum over n of x^n / (n! (n + k + 1)). The terms fall at least fourfold each
// time, so the sum stops once a term no longer changes mu_0; short pieces
// (small |x|) need only a few.
void seriesMoments(double x, double mu[3]) {
  static constexpr double kInverse[kSeriesTerms + 3] = {
      1.0,        1.0,        1.0 / 2,    1.0 / 3,    1.0 / 4,    1.0 / 5,    1.0 / 6,
      1.0 / 7,    1.0 / 8,    1.0 / 9,    1.0 / 10,   1.0 / 11,   1.0 / 12,   1.0 / 13,
      1.0 / 14,   1.0 / 15,   1.0 / 16,   1.0 / 17,   1.0 / 18};
  mu[0] = mu[1] = mu[2] = 0.0;
  double term = 1.0;  // x^n / n!
  for (int n = 0; n < kSeriesTerms; ++n) {
    mu[0] += term * kInverse[n + 1];
    mu[1] += term * kInverse[n + 2];
    mu[2] += term * kInverse[n + 3];
    term *= x * kInverse[n + 1];
    if (std::fabs(term) < 1e-18 * mu[2]) break;
  }
}

// The series of mu_k(x) and of mu_k(-x) at once, each summed and stopped
// exactly as seriesMoments would: both in one loop while both go on (the
// terms of -x are those of x with alternating signs), then the one left.
void seriesMomentsBoth(double x, double muF[3], double muB[3]) {
  static constexpr double kInverse[kSeriesTerms + 3] = {
      1.0,        1.0,        1.0 / 2,    1.0 / 3,    1.0 / 4,    1.0 / 5,    1.0 / 6,
      1.0 / 7,    1.0 / 8,    1.0 / 9,    1.0 / 10,   1.0 / 11,   1.0 / 12,   1.0 / 13,
      1.0 / 14,   1.0 / 15,   1.0 / 16,   1.0 / 17,   1.0 / 18};
  double f0 = 0.0, f1 = 0.0, f2 = 0.0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  double termF = 1.0;
  double termB = 1.0;
  for (int n = 0; n < kSeriesTerms; ++n) {
    const double k1 = kInverse[n + 1];
    const double k2 = kInverse[n + 2];
    const double k3 = kInverse[n + 3];
    f0 += termF * k1;
    f1 += termF * k2;
    f2 += termF * k3;
    b0 += termB * k1;
    b1 += termB * k2;
    b2 += termB * k3;
    const double step = x * k1;
    termF *= step;
    termB *= -step;
    const bool forwardDone = std::fabs(termF) < 1e-18 * f2;
    const bool backwardDone = std::fabs(termB) < 1e-18 * b2;
    if (!forwardDone && !backwardDone) continue;
    if (!forwardDone) {
      for (++n; n < kSeriesTerms; ++n) {
        f0 += termF * kInverse[n + 1];
        f1 += termF * kInverse[n + 2];
        f2 += termF * kInverse[n + 3];
        termF *= x * kInverse[n + 1];
        if (std::fabs(termF) < 1e-18 * f2) break;
      }
    } else if (!backwardDone) {
      for (++n; n < kSeriesTerms; ++n) {
        b0 += termB * kInverse[n + 1];
        b1 += termB * kInverse[n + 2];
        b2 += termB * kInverse[n + 3];
        termB *= -x * kInverse[n + 1];
        if (std::fabs(termB) < 1e-18 * b2) break;
      }
    }
    break;
  }
  muF[0] = f0;
  muF[1] = f1;
  muF[2] = f2;
  muB[0] = b0;
  muB[1] = b1;
  muB[2] = b2;
}

}  // namespace

Moments linearExpMoments(double a, double d, double w) {
  Moments m;
  if (!(w > 0.0)) return m;
  const double x = d * w;
  double mu[3];
  double scale;  // the factor exp(.) that multiplies mu
  if (std::fabs(x) < kSeriesBand) {
    seriesMoments(x, mu);
    scale = std::exp(a);
  } else if (x < 0.0) {
    // exp(x) <= exp(-1): mu_k = (exp(x) - k mu_{k-1}) / x without overflow.
    const double ex = std::exp(x);
    mu[0] = std::expm1(x) / x;
    mu[1] = (ex - mu[0]) / x;
    mu[2] = (ex - 2.0 * mu[1]) / x;
    scale = std::exp(a);
  } else {
    // Rising: factor out the value at the far end, exp(a + x), and use
    // nu_k = exp(-x) mu_k = integral of u^k exp(-x (1 - u)) du.
    mu[0] = -std::expm1(-x) / x;
    mu[1] = (1.0 - mu[0]) / x;
    mu[2] = (1.0 - 2.0 * mu[1]) / x;
    scale = std::exp(a + x);
  }
  m.j0 = scale * w * mu[0];
  m.j1 = scale * w * w * mu[1];
  m.j2 = scale * w * w * w * mu[2];
  return m;
}

namespace {

// The moments of a piece measured from its start (slope d) and from its end
// (slope -d) at once: both need the same two exponentials.
void momentsFromBothEnds(double start, double d, double w, Moments& fwd, Moments& bwd) {
  const double x = d * w;
  if (std::fabs(x) < kSeriesBand) {
    // Both series in one loop: the terms for -x are those for x with
    // alternating signs.
    double muF[3];
    double muB[3];
    seriesMomentsBoth(x, muF, muB);
    const double sf = std::exp(start) * w;
    const double sb = std::exp(start + x) * w;
    fwd.j0 = sf * muF[0];
    fwd.j1 = sf * w * muF[1];
    fwd.j2 = sf * w * w * muF[2];
    bwd.j0 = sb * muB[0];
    bwd.j1 = sb * w * muB[1];
    bwd.j2 = sb * w * w * muB[2];
    return;
  }
  // With f = the falling direction (exponent -|x|), e = exp(-|x|) and
  // em = expm1(-|x|): the falling side's mu_k = (e - k mu_{k-1}) / (-|x|)
  // scaled by the value at its start, the rising side's nu_k = (1 - k
  // nu_{k-1}) / |x| scaled by the value at its far end; both ends' values
  // are exp(high) and exp(high - |x|).
  const double ax = std::fabs(x);
  const double em = std::expm1(-ax);
  const double e = 1.0 + em;
  const double high = x > 0.0 ? start + x : start;  // the larger end value
  const double top = std::exp(high);
  // Falling from the high end: exponent -ax.
  double mu0 = -em / ax;
  double mu1 = (mu0 - e) / ax;
  double mu2 = (2.0 * mu1 - e) / ax;
  // Rising towards the high end.
  double nu0 = -em / ax;
  double nu1 = (1.0 - nu0) / ax;
  double nu2 = (1.0 - 2.0 * nu1) / ax;
  Moments falling{top * w * mu0, top * w * w * mu1, top * w * w * w * mu2};
  Moments rising{top * w * nu0, top * w * w * nu1, top * w * w * w * nu2};
  if (x > 0.0) {
    fwd = rising;   // measured from the low start towards the high end
    bwd = falling;  // measured from the high end backwards
  } else {
    fwd = falling;
    bwd = rising;
  }
}

}  // namespace

SegmentPiece segmentPiece(double a, double b, double width, double lambda1, double lambda2) {
  SegmentPiece p;
  const double w = lambda2 - lambda1;
  if (!(w > 0.0)) return p;
  const double d = b - a;
  // Moments measured from both ends of the piece, so that every derivative
  // below is a sum of positive terms (no cancellation near either knot).
  const double valueStart = a + d * lambda1;
  Moments fwd, bwd;
  momentsFromBothEnds(valueStart, d, w, fwd, bwd);
  const double l1 = lambda1;
  const double r2 = 1.0 - lambda2;
  // In units of the segment fraction u: integral of u^k (1-u)^m exp(phi) du.
  const double m0 = 0.5 * (fwd.j0 + bwd.j0);
  const double mu1 = l1 * m0 + fwd.j1;                      // int u
  const double mu2 = l1 * l1 * m0 + 2.0 * l1 * fwd.j1 + fwd.j2;  // int u^2
  const double mr1 = r2 * m0 + bwd.j1;                      // int (1-u)
  const double mr2 = r2 * r2 * m0 + 2.0 * r2 * bwd.j1 + bwd.j2;  // int (1-u)^2
  // int u (1 - u): from the side where the subtracted moment is small.
  const double mid = 0.5 * (lambda1 + lambda2);
  const double mu1r = mid < 0.5 ? mu1 - mu2 : mr1 - mr2;
  p.mass = width * m0;
  p.da = width * mr1;
  p.db = width * mu1;
  p.daa = width * mr2;
  p.dbb = width * mu2;
  p.dab = width * (mu1r > 0.0 ? mu1r : 0.0);
  p.momentFromStart = width * width * fwd.j1;
  return p;
}

double segmentPieceMass(double a, double b, double width, double lambda1, double lambda2) {
  const double w = lambda2 - lambda1;
  if (!(w > 0.0)) return 0.0;
  const double d = b - a;
  const double x = d * w;
  const double start = a + d * lambda1;
  // exp(start) w expm1(x) / x, from the higher end when rising.
  if (x > 0.0) return width * w * std::exp(start + x) * (-std::expm1(-x) / x);
  const double ratio = x == 0.0 ? 1.0 : std::expm1(x) / x;
  return width * w * std::exp(start) * ratio;
}

}  // namespace newton
}  // namespace tarvemix
