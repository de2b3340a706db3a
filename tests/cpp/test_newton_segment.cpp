// Segment integrals of exp(a + d v) and their moments, against a quadrature
// that shares nothing with them, on both sides of the series band and far
// out where the closed forms would overflow.
#include <gtest/gtest.h>

#include <cmath>

#include "newton/segmentIntegrals.h"

namespace {

using tarvemix::newton::linearExpMoments;
using tarvemix::newton::segmentPiece;

// Composite Simpson rule of v^k exp(a + d v) over [0, w].
double simpson(double a, double d, double w, int k) {
  const int n = 400000;
  const double h = w / n;
  double s = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double v = i * h;
    const double f = std::pow(v, k) * std::exp(a + d * v);
    s += f * (i == 0 || i == n ? 1.0 : (i % 2 ? 4.0 : 2.0));
  }
  return s * h / 3.0;
}

struct MomentCase {
  double a, d, w;
};

TEST(NewtonSegment, MomentsMatchQuadratureAcrossTheSeriesBand) {
  const MomentCase cases[] = {
      {0.0, 0.0, 1.0},     {0.3, 1e-9, 2.0},  {-1.0, 0.4999, 2.0}, {-1.0, 0.5001, 2.0},
      {-1.0, -0.5001, 2.0}, {2.0, -3.0, 0.7},  {-5.0, 40.0, 1.0},  {30.0, -60.0, 1.0},
      {-700.0, 690.0, 1.0}, {0.0, 1e-3, 1e-4}, {-2.0, 7.0, 0.01},
  };
  for (const MomentCase& c : cases) {
    const auto m = linearExpMoments(c.a, c.d, c.w);
    const double got[3] = {m.j0, m.j1, m.j2};
    for (int k = 0; k < 3; ++k) {
      const double want = simpson(c.a, c.d, c.w, k);
      EXPECT_NEAR(got[k], want, 1e-10 * std::fabs(want))
          << "a=" << c.a << " d=" << c.d << " w=" << c.w << " k=" << k;
    }
  }
}

TEST(NewtonSegment, NoOverflowWhenTheLogDensityFallsSteeply) {
  // phi from 0 down to -1000 across the segment: the rising branch would
  // form exp(1000) without factoring.
  const auto piece = segmentPiece(-1000.0, 0.0, 1.0, 0.0, 1.0);
  EXPECT_TRUE(std::isfinite(piece.mass));
  EXPECT_NEAR(piece.mass, 1.0 / 1000.0, 1e-12);
  EXPECT_NEAR(piece.db, (1.0 / 1000.0) * (1.0 - 1.0 / 1000.0), 1e-9);  // int u exp(phi) du
}

TEST(NewtonSegment, PieceDerivativesMatchDifferencesOfItsMass) {
  const double h = 1e-5;
  const double cases[][5] = {
      // a, b, width, lambda1, lambda2
      {-1.0, -0.2, 1.5, 0.0, 1.0}, {-1.0, -0.2, 1.5, 0.3, 0.8},  {0.5, 0.5, 2.0, 0.1, 0.9},
      {0.5, 0.500001, 2.0, 0.9, 1.0}, {-3.0, 4.0, 0.5, 0.0, 0.2}, {2.0, -9.0, 1.0, 0.95, 1.0},
  };
  for (const auto& c : cases) {
    auto mass = [&](double a, double b) { return segmentPiece(a, b, c[2], c[3], c[4]).mass; };
    const auto p = segmentPiece(c[0], c[1], c[2], c[3], c[4]);
    const double da = (mass(c[0] + h, c[1]) - mass(c[0] - h, c[1])) / (2 * h);
    const double db = (mass(c[0], c[1] + h) - mass(c[0], c[1] - h)) / (2 * h);
    EXPECT_NEAR(p.da, da, 1e-8 * (1 + std::fabs(da)));
    EXPECT_NEAR(p.db, db, 1e-8 * (1 + std::fabs(db)));
    auto sa = [&](double a, double b) { return segmentPiece(a, b, c[2], c[3], c[4]).da; };
    auto sb = [&](double a, double b) { return segmentPiece(a, b, c[2], c[3], c[4]).db; };
    EXPECT_NEAR(p.daa, (sa(c[0] + h, c[1]) - sa(c[0] - h, c[1])) / (2 * h), 1e-7 * (1 + p.daa));
    EXPECT_NEAR(p.dab, (sa(c[0], c[1] + h) - sa(c[0], c[1] - h)) / (2 * h), 1e-7 * (1 + p.dab));
    EXPECT_NEAR(p.dbb, (sb(c[0], c[1] + h) - sb(c[0], c[1] - h)) / (2 * h), 1e-7 * (1 + p.dbb));
    // The first moment about the piece's start, by quadrature in position.
    const double x1 = c[3] * c[2];
    const double w = (c[4] - c[3]) * c[2];
    const double slope = (c[1] - c[0]) / c[2];
    EXPECT_NEAR(p.momentFromStart, simpson(c[0] + slope * x1, slope, w, 1),
                1e-9 * (1 + p.momentFromStart));
    EXPECT_NEAR(p.mass, simpson(c[0] + slope * x1, slope, w, 0), 1e-10 * p.mass);
    EXPECT_NEAR(p.mass, tarvemix::newton::segmentPieceMass(c[0], c[1], c[2], c[3], c[4]),
                1e-13 * p.mass);
  }
}

}  // namespace
