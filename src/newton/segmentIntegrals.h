// Integrals of exp(a + d v) and of its first two moments over v in [0, w]:
// the building block of every mass, derivative and moment of a piecewise
// linear log-density. Near d w = 0 the closed forms lose their digits to
// cancellation, so a short band around it is evaluated by its series.
#pragma once

namespace tarvemix {
namespace newton {

// J[k] = integral over [0, w] of v^k exp(a + d v) dv, k = 0, 1, 2.
struct Moments {
  double j0 = 0.0;
  double j1 = 0.0;
  double j2 = 0.0;
};

Moments linearExpMoments(double a, double d, double w);

// The integral of exp(phi) over a part [x1, x2] of a segment whose log-density
// runs linearly from `a` at its left knot to `b` at its right knot, with its
// first and second derivatives in (a, b), and its first moment about x1.
struct SegmentPiece {
  double mass = 0.0;
  double da = 0.0;
  double db = 0.0;
  double daa = 0.0;
  double dab = 0.0;
  double dbb = 0.0;
  double momentFromStart = 0.0;  // integral of (x - x1) exp(phi(x)) dx
};

// `width` is the segment's length, lambda1 <= lambda2 the piece's ends as
// fractions of it (0 = left knot, 1 = right knot).
SegmentPiece segmentPiece(double a, double b, double width, double lambda1, double lambda2);

// The mass alone of the same piece (one exponential, no moments).
double segmentPieceMass(double a, double b, double width, double lambda1, double lambda2);

}  // namespace newton
}  // namespace tarvemix
