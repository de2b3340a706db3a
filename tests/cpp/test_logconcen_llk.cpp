// Log-likelihood of the univariate censored model: agreement with numerical
// integration, invariance to shifts of b, the impossible states, and that an
// evaluation allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "logconcenTestUtil.h"
#include "model/LogConCen.h"

using tarvemix::model::LogConCen;

namespace {

const double kInf = tarvemix::kPosInf;

// Counts every allocation through operator new made while `counting` is set.
struct AllocationCounter {
  bool counting = false;
  long count = 0;
};
// The counter is a function-local static of plain members, so reaching it allocates nothing and
// operator new can call this without recursing into itself.
AllocationCounter& allocations() {
  static AllocationCounter counter;
  return counter;
}

}  // namespace

// Replaces the global allocation functions of the test binary (malloc and
// free underneath, as the defaults do).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (allocations().counting) ++allocations().count;
  // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
  // zero bytes asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Must stay paired with the malloc in operator new above: memory from one allocator may not be
// released by another.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

TEST(LogConCenLlk, MatchesNumericalIntegration) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 16; ++trial) {
    // The trial number picks the shape: its lowest bit sets the left tail and the next bit the
    // right one, so four consecutive trials cover none, left, right and both. Trial 6, for
    // example, has 6 + 6 % 5 = 7 points and a right tail only.
    const lcctest::Problem p =
        lcctest::randomProblem(rng, 6 + trial % 5, trial % 2 == 1, (trial / 2) % 2 == 1, 25);
    LogConCen m = p.model();
    const double reference = lcctest::referenceLlk(p);
    EXPECT_NEAR(m.llk(), reference, 1e-8 * std::fabs(reference)) << "trial " << trial;
  }
}

TEST(LogConCenLlk, UnchangedByAConstantShift) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 12; ++trial) {
    const lcctest::Problem p =
        lcctest::randomProblem(rng, 9, trial % 2 == 1, (trial / 2) % 2 == 1, 30);
    LogConCen m = p.model();
    const double before = m.llk();
    for (double shift : {-7.5, 0.3, 12.0}) {
      for (double& v : m.b) v += shift;
      EXPECT_NEAR(m.llk(), before, 1e-10 * std::fabs(before)) << trial << " shift " << shift;
      // Undone before the next shift, so each one is measured from the starting values, up to
      // rounding.
      for (double& v : m.b) v -= shift;
    }
  }
}

TEST(LogConCenLlk, ImpossibleStatesAreMinusInfinity) {
  struct Case {
    const char* what;
    std::vector<double> x, b;
    std::vector<int> l, r;
    std::vector<double> w;
  };
  const std::vector<double> tails = {-kInf, 0, 1, 2, kInf};
  const std::vector<double> grid = {0, 1, 2, 3, 4};
  // In the four tail cases the one observation is exact at x = 1, where the density is positive,
  // so only the tail's slope can make the state impossible.
  const Case cases[] = {
      {"left tail flat", tails, {0, 0, 0, -1, 0}, {2}, {2}, {1}},
      {"left tail falling", tails, {0, 0.5, 0, -1, 0}, {2}, {2}, {1}},
      {"right tail flat", tails, {0, -1, 0, 0, 0}, {2}, {2}, {1}},
      {"right tail rising", tails, {0, -1, 0, 0.5, 0}, {2}, {2}, {1}},
      {"interval without mass, positive weight", grid, {0, 0, -kInf, -kInf, -kInf}, {1, 2}, {1, 4}, {1, 0.5}},
      {"exact observation at zero density", grid, {0, 0, -kInf, -kInf, -kInf}, {1, 3}, {1, 3}, {1, 1}},
      {"interval with its ends reversed", grid, {0, 1, 0, -1, -2}, {3}, {1}, {1}},
  };
  for (const Case& c : cases) {
    LogConCen m(c.x, c.b, c.l, c.r, {1, 3}, c.w);
    // An exact comparison also rejects NaN, which a mishandled log of zero or infinite mass could
    // produce.
    EXPECT_EQ(m.llk(), -kInf) << c.what;
  }
}

TEST(LogConCenLlk, MasslessIntervalOfWeightZeroAddsNothing) {
  const std::vector<double> grid = {0, 1, 2, 3, 4};
  const std::vector<double> b = {0, 0, -kInf, -kInf, -kInf};
  // The third observation covers [2, 4], where the density is zero. Multiplying its weight 0 by
  // log 0 would give NaN, so the term has to be skipped.
  LogConCen with(grid, b, {0, 1, 2}, {1, 1, 4}, {0, 1}, {2, 1, 0});
  LogConCen without(grid, b, {0, 1}, {1, 1}, {0, 1}, {2, 1});
  const double value = with.llk();
  ASSERT_TRUE(std::isfinite(value));
  EXPECT_EQ(value, without.llk());
  // Mass 1 on [0, 1], none beyond: log 1 * 2 + 0 * 1 - 3 * log 1.
  EXPECT_NEAR(value, 0.0, 1e-15);
}

TEST(LogConCenLlk, EvaluationAllocatesNothing) {
  std::mt19937 rng(1);
  const lcctest::Problem p = lcctest::randomProblem(rng, 40, true, true, 200);
  LogConCen m = p.model();
  // Reset only after the problem and model are built, since their vectors allocate. The first
  // evaluation is counted too, so buffers set up lazily inside llk would fail the test.
  allocations().count = 0;
  allocations().counting = true;
  double sum = 0.0;
  for (int i = 0; i < 10; ++i) sum += m.llk();
  // Switched off before the expectations, whose own allocations must not count.
  allocations().counting = false;
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_EQ(allocations().count, 0);
}
