/*
 * Moves a fit's state along a proposed step, no further than concavity of the log-density allows.
 * makeTrial starts from a full step, alpha = 1, and lets the interior kinks, the left tail and the
 * right tail lower it in turn; a test that lowers it also overwrites `block`, so the tightest
 * constraint is the one recorded. Coefficients, phi and free tail scales then all move by that one
 * alpha. applyBlock comes afterwards, because it reads the recorded block and the scales already
 * moved.
 */
#include "newton/stepTrial.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvemix {
namespace newton {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

double firstRoot(double a, double b, double c, double upTo) {
  // With no room left at 0 the direction decides: a value that starts to fall (b < 0, or b = 0 and
  // a < 0) gives 0, otherwise the answer is `upTo`.
  if (c <= 0.0) return (b < 0.0 || (b == 0.0 && a < 0.0)) ? 0.0 : upTo;
  double best = upTo;
  if (std::fabs(a) < 1e-300) {
    if (b < 0.0) best = std::min(best, -c / b);
    return best;
  }
  const double disc = b * b - 4.0 * a * c;
  if (disc < 0.0) return best;
  // b and the root of disc are added with the same sign, so nothing cancels; the other root
  // follows from the product of the roots, c / a. For a = 1, b = -3, c = 2: disc = 1, q = 2, the
  // roots are 2 and 1, and 1 is returned if upTo is at least 1.
  const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
  const double r1 = q / a;
  const double r2 = q != 0.0 ? c / q : kInf;
  if (r1 > 0.0) best = std::min(best, r1);
  if (r2 > 0.0) best = std::min(best, r2);
  return best;
}


// A tail in slope coordinates (when the data need its mass) steps its slope
// a (left a = 1 / u, right a = -1 / u); otherwise its scale u steps.
Trial makeTrial(const Baseline& base, const std::vector<double>& beta,
                const std::vector<double>& delta, int p, bool leftSlope, bool rightSlope) {
  Trial trial{base, beta};
  const int k = base.size();
  const std::vector<double>& t = base.knots();
  const std::vector<double>& phi = base.phi();
  // Layout of `delta`: p coefficients, k phi values, then the left and the right tail's entry at p
  // + k and p + k + 1. Both tail entries must be present, since they are read whatever the tail
  // modes.
  auto dphi = [&](int j) { return delta[static_cast<std::size_t>(p + j)]; };
  auto dslope = [&](int j) {
    return (dphi(j + 1) - dphi(j)) / (t[static_cast<std::size_t>(j + 1)] - t[static_cast<std::size_t>(j)]);
  };
  double alpha = 1.0;
  for (int j = 1; j + 1 < k; ++j) {
    const double kink = base.kink(j);
    const double dk = dslope(j - 1) - dslope(j);
    // The kink is linear in the step, kink + alpha dk, so it closes at -kink / dk: 0.3 with dk =
    // -0.6 gives alpha = 0.5. The strict comparison keeps the earlier constraint on a tie and
    // records no block when the limit is exactly the full step.
    if (dk < 0.0 && -kink / dk < alpha) {
      // A kink that is slightly negative from rounding would give a negative alpha, hence the
      // floor at 0.
      alpha = std::max(0.0, -kink / dk);
      trial.block = Block::Kink;
      trial.blockIndex = j;
    }
  }
  const Baseline& b = base;
  const double duL = delta[static_cast<std::size_t>(p + k)];
  const double duR = delta[static_cast<std::size_t>(p + k + 1)];
  if (base.leftMode() == TailMode::Free && leftSlope) {
    // Margin a - s_0 >= 0 (the tail is the steepest rise), linear in the
    // step; a > 0 is kept by the likelihood.
    if (k >= 2) {
      const double margin = 1.0 / b.freeLeftScale() - base.slope(0);
      const double dm = duL - dslope(0);
      if (dm < 0.0 && -margin / dm < alpha) {
        alpha = std::max(0.0, -margin / dm);
        trial.block = Block::LeftMargin;
      }
    }
  } else if (base.leftMode() == TailMode::Free) {
    const double u = b.freeLeftScale();
    if (duL < 0.0 && -u / duL < alpha) {
      alpha = std::max(0.0, -u / duL);
      trial.block = Block::LeftScale;
    }
    if (k >= 2) {
      const double s = base.slope(0);
      const double ds = dslope(0);
      // The condition 1 / u >= s is tested as 1 - u s >= 0, which needs no division by a scale
      // that may reach 0. Both factors move, so 1 - (u + alpha duL)(s + alpha ds) is quadratic in
      // alpha, and its expansion gives these three coefficients.
      const double root = firstRoot(-duL * ds, -(u * ds + s * duL), 1.0 - u * s, alpha);
      if (root < alpha) {
        alpha = root;
        trial.block = Block::LeftMargin;
      }
    }
  }
  if (base.rightMode() == TailMode::Free && rightSlope) {
    // Margin s_{K-2} - a >= 0.
    if (k >= 2) {
      const double margin = base.slope(k - 2) + 1.0 / b.freeRightScale();
      const double dm = dslope(k - 2) - duR;
      if (dm < 0.0 && -margin / dm < alpha) {
        alpha = std::max(0.0, -margin / dm);
        trial.block = Block::RightMargin;
      }
    }
  } else if (base.rightMode() == TailMode::Free) {
    const double u = b.freeRightScale();
    if (duR < 0.0 && -u / duR < alpha) {
      alpha = std::max(0.0, -u / duR);
      trial.block = Block::RightScale;
    }
    if (k >= 2) {
      const double s = base.slope(k - 2);
      const double ds = dslope(k - 2);
      // The right tail falls with slope -1 / u, so the margin is 1 + u s and the coefficients have
      // the opposite signs to those on the left.
      const double root = firstRoot(duR * ds, u * ds + s * duR, 1.0 + u * s, alpha);
      if (root < alpha) {
        alpha = root;
        trial.block = Block::RightMargin;
      }
    }
  }
  trial.alpha = alpha;
  for (int i = 0; i < p; ++i)
    trial.beta[static_cast<std::size_t>(i)] += alpha * delta[static_cast<std::size_t>(i)];
  for (int j = 0; j < k; ++j)
    trial.base.phi()[static_cast<std::size_t>(j)] = phi[static_cast<std::size_t>(j)] + alpha * dphi(j);
  const double inf = std::numeric_limits<double>::infinity();
  if (base.leftMode() == TailMode::Free) {
    if (leftSlope) {
      const double a = 1.0 / b.freeLeftScale() + alpha * duL;
      // A slope stepped to 0 or beyond has no finite scale; infinity stands for a flat tail.
      trial.base.freeLeftScale() = a > 0.0 ? 1.0 / a : inf;
    } else {
      // When the scale itself stopped the step it is set to exactly 0, because u + alpha duL may
      // leave a tiny remainder that would still count as a tail.
      trial.base.freeLeftScale() =
          trial.block == Block::LeftScale ? 0.0 : std::max(0.0, b.freeLeftScale() + alpha * duL);
    }
  }
  if (base.rightMode() == TailMode::Free) {
    if (rightSlope) {
      const double a = -1.0 / b.freeRightScale() + alpha * duR;
      trial.base.freeRightScale() = a < 0.0 ? -1.0 / a : inf;
    } else {
      trial.base.freeRightScale() =
          trial.block == Block::RightScale ? 0.0 : std::max(0.0, b.freeRightScale() + alpha * duR);
    }
  }
  return trial;
}

// Acts on the constraint a step stopped at; the density does not change.
void applyBlock(Trial& trial) {
  const int k = trial.base.size();
  switch (trial.block) {
    case Block::Kink:
      trial.base.removeKnot(trial.blockIndex);
      break;
    case Block::LeftMargin:
      // The end knot goes only if a tail is there to continue the segment's line and another knot
      // remains. A LeftScale or RightScale block needs no work here, as makeTrial has already
      // written the 0.
      if (k >= 2 && trial.base.freeLeftScale() > 0.0) trial.base.removeKnot(0);
      break;
    case Block::RightMargin:
      if (k >= 2 && trial.base.freeRightScale() > 0.0) trial.base.removeKnot(k - 1);
      break;
    default:
      break;
  }
}

}  // namespace newton
}  // namespace tarvemix
