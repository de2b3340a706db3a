// Segment masses, tail masses and the cumulative mass of a piecewise-linear
// log-density, against numerical integration and the normalisation of the
// model base.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "logconcenTestUtil.h"
#include "model/segmentMass.h"

using tarvemix::model::LogConCen;

namespace {
const double kInf = tarvemix::kPosInf;

std::vector<double> spacings(const std::vector<double>& x) {
  std::vector<double> dx(x.size(), 0.0);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) dx[i] = x[i + 1] - x[i];
  return dx;
}
}  // namespace

TEST(SegmentMass, FiniteSegmentsMatchNumericalIntegration) {
  struct Case {
    double width, u, v;
  };
  const Case cases[] = {{2.0, 0.0, 1.0},   {0.5, -3.0, -7.0}, {1.0, 2.0, 2.0 + 1e-5},
                        {1.0, 2.0, 2.0 - 1e-5}, {3.0, 1.0, 1.0 + 9e-6}, {3.0, 1.0, 1.0 - 9e-6},
                        {1.0, 4.0, 4.0}};
  for (const Case& c : cases) {
    const double reference = lcctest::simpsonSegment(0.0, c.u, c.width, c.v);
    EXPECT_NEAR(tarvemix::segmass::segmentMass(c.width, c.u, c.v, c.u), reference, 1e-10 * reference)
        << c.width << " " << c.u << " " << c.v;
  }
  EXPECT_EQ(tarvemix::segmass::segmentMass(1.0, -kInf, 0.0, -kInf), 0.0);
  EXPECT_EQ(tarvemix::segmass::segmentMass(1.0, 0.0, -kInf, 0.0), 0.0);
}

TEST(SegmentMass, NearFlatBandIsStrictAndExpandsAroundTheBase) {
  // Inside the band the series gives the exact mass to rounding, expanded
  // around either value, for rises of both signs.
  for (double rise : {8e-6, -8e-6, 3e-9, -1e-13}) {
    const double exact = 2.0 * std::expm1(rise) / rise;
    EXPECT_NEAR(tarvemix::segmass::segmentMass(2.0, 0.0, rise, 0.0), exact, 1e-15) << rise;
    EXPECT_NEAR(tarvemix::segmass::segmentMass(2.0, 0.0, rise, rise), exact, 1e-15) << rise;
    EXPECT_NEAR(tarvemix::segmass::segmentMassFromExps(2.0, 0.0, rise, 1.0, std::exp(rise)), exact, 1e-15)
        << rise;
  }
  // A rise of exactly 1e-5 takes the exact formula, whatever the base.
  const double exact = 2.0 / 1e-5 * (std::exp(1e-5) - 1.0);
  EXPECT_EQ(tarvemix::segmass::segmentMass(2.0, 0.0, 1e-5, 1e-5), exact);
  EXPECT_TRUE(tarvemix::segmass::nearFlat(-9.999e-6));
  EXPECT_FALSE(tarvemix::segmass::nearFlat(-1e-5));
}

TEST(TailMass, DecayingAndNonDecayingTails) {
  // Left tail of slope 2 from value 1: e / 2. Right tail of slope -0.5: 2e.
  EXPECT_DOUBLE_EQ(tarvemix::segmass::leftTailMass(1.0, 3.0, 1.0), std::exp(1.0) / 2.0);
  EXPECT_DOUBLE_EQ(tarvemix::segmass::rightTailMass(1.5, 1.0, 1.0), 2.0 * std::exp(1.0));
  EXPECT_EQ(tarvemix::segmass::leftTailMass(-kInf, 0.0, 1.0), 0.0);
  EXPECT_EQ(tarvemix::segmass::rightTailMass(0.0, -kInf, 1.0), 0.0);

  struct Case {
    double inner, outer;  // value next to the tail, value one segment in
    bool decays;
  };
  const Case cases[] = {{0.0, 1.0, true}, {0.0, 0.0, false}, {1.0, 0.0, false}, {-kInf, 0.0, true}};
  for (const Case& c : cases) {
    // For the left tail the value next to it is b[1]; for the right tail b[n-2].
    EXPECT_EQ(tarvemix::segmass::leftTailDecays(c.inner, c.outer, 1.0), c.decays) << c.inner << " " << c.outer;
    EXPECT_EQ(tarvemix::segmass::rightTailDecays(c.outer, c.inner, 1.0), c.decays) << c.inner << " " << c.outer;
  }
}

TEST(CumulativeMass, MatchesNumericalIntegrationWithAndWithoutTails) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    const bool leftTail = trial % 2 == 1, rightTail = (trial / 2) % 2 == 1;
    const lcctest::Problem p = lcctest::randomProblem(rng, 7 + trial % 4, leftTail, rightTail, 0);
    std::vector<double> cum(p.x.size());
    ASSERT_TRUE(tarvemix::segmass::fillCumMass(p.x, spacings(p.x), p.b, cum, tarvemix::segmass::TailRule::kUnbounded));
    const std::vector<double> reference = lcctest::referenceCumMass(p.x, p.b);
    for (std::size_t k = 0; k < cum.size(); ++k)
      EXPECT_NEAR(cum[k], reference[k], 1e-9 * reference.back()) << "trial " << trial << " k " << k;
  }
}

TEST(CumulativeMass, TwoPointGridIsItsOnlySegment) {
  std::vector<double> cum(2);
  ASSERT_TRUE(tarvemix::segmass::fillCumMass({0.0, 2.0}, {2.0, 0.0}, {0.0, 1.0}, cum,
                                   tarvemix::segmass::TailRule::kUnbounded));
  EXPECT_EQ(cum[0], 0.0);
  EXPECT_DOUBLE_EQ(cum[1], 2.0 * (std::exp(1.0) - 1.0));
}

TEST(CumulativeMass, TailThatDoesNotDecayDependsOnTheRule) {
  // Left tail flat (slope 0), right tail decaying.
  const std::vector<double> x = {-kInf, 0.0, 1.0, 2.0, kInf};
  const std::vector<double> b = {0.0, 0.0, 0.0, -1.0, 0.0};
  std::vector<double> cum(5);
  EXPECT_FALSE(tarvemix::segmass::fillCumMass(x, spacings(x), b, cum, tarvemix::segmass::TailRule::kUnbounded));
  EXPECT_EQ(cum[1], kInf);
  EXPECT_EQ(cum[4], kInf);
  EXPECT_TRUE(tarvemix::segmass::fillCumMass(x, spacings(x), b, cum, tarvemix::segmass::TailRule::kAsComputed));
  EXPECT_EQ(cum[1], kInf);  // exp(0) / 0

  // Right tail rising: the formula as it stands gives a negative tail mass.
  const std::vector<double> rising = {-kInf, 0.0, 1.0, 2.0, kInf};
  const std::vector<double> up = {0.0, 0.0, 1.0, 1.5, 0.0};
  EXPECT_FALSE(tarvemix::segmass::fillCumMass(rising, spacings(rising), up, cum, tarvemix::segmass::TailRule::kUnbounded));
  EXPECT_EQ(cum[4], kInf);
  EXPECT_TRUE(tarvemix::segmass::fillCumMass(rising, spacings(rising), up, cum, tarvemix::segmass::TailRule::kAsComputed));
  EXPECT_LT(cum[4], cum[3]);
  EXPECT_DOUBLE_EQ(cum[4] - cum[3], -std::exp(1.5) / 0.5);
}

TEST(CumulativeMass, AgreesWithTheModelNormalisation) {
  // The model base normalises with its own copy of these rules; the two must
  // agree on every state, near-flat segments and tails included.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 8; ++trial) {
    lcctest::Problem p = lcctest::randomProblem(rng, 8, trial % 2 == 1, trial % 4 >= 2, 0);
    p.b[3] = p.b[2] + 3e-6;  // a near-flat segment in the middle
    const int n = static_cast<int>(p.x.size());
    if (p.x[n - 1] != kInf) p.b[n - 1] = p.b[n - 2] - 4e-6;  // and a near-flat last one
    std::vector<double> cum(p.x.size());
    tarvemix::segmass::fillCumMass(p.x, spacings(p.x), p.b, cum, tarvemix::segmass::TailRule::kAsComputed);
    LogConCen m = p.model();
    m.makePropDist();
    for (std::size_t k = 0; k < cum.size(); ++k) EXPECT_EQ(m.cumMass[k], cum[k]) << trial << " " << k;
  }
}
