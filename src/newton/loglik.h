// The log-likelihood of a baseline (and coefficients, for the
// proportional-hazards model) with its exact gradient and Hessian over the
// parameter vector (beta_1 .. beta_p, then the baseline's slots: phi at the
// knots, left tail scale, right tail scale).
//
// Univariate (no covariates): w log f(t) for an exact time, w log(F(r) -
// F(l)) for a censored one. Proportional hazards, nu = exp(x'beta) and S the
// baseline survival: w (log nu + log f(t) + (nu - 1) log S(t)) and
// w log(S(l)^nu - S(r)^nu), evaluated from log S directly.
//
// A tied tail has no parameter of its own: its slot is folded into the
// neighbouring phi by the chain rule and left at zero.
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

struct Evaluation {
  double loglik = 0.0;
  std::vector<double> grad;  // dimension p + K + 2
  std::vector<double> hess;  // row-major, dimension^2
  int dimension = 0;
  // The scale of loglik's rounding error: the sum of the absolute values of
  // its terms and of the weights (1 + nu) of its log masses. With strong
  // covariates it can be far larger than |loglik|.
  double termScale = 0.0;
  // Proportional hazards without a right tail: an interval ending at or
  // beyond the last knot with nu < 1 has S(r)^nu falling like u^nu as a
  // tail of scale u grows, an infinitely steep loss; the scale's one-sided
  // derivative is then -Inf (its slot in grad holds the finite part). A free
  // tail at zero scale is also blocked when growing it by the step whose
  // first-order gain is 1e-9 of the log-likelihood already loses (1 < nu < 2:
  // unbounded curvature at u = 0): no growth then gains more than that.
  bool rightTailBlocked = false;
  double& h(int i, int j) {
    return hess[static_cast<std::size_t>(i) * static_cast<std::size_t>(dimension) +
                static_cast<std::size_t>(j)];
  }
  double h(int i, int j) const {
    return hess[static_cast<std::size_t>(i) * static_cast<std::size_t>(dimension) +
                static_cast<std::size_t>(j)];
  }
};

// How masses above points are held. Automatic: as doubles, and where a
// state would be refused only because such a mass is too small as a double
// (covariates far from 0 put the baseline's survival at the data far below
// the range of doubles), again in log space: each mass in a unit of its own
// (see SuffixTable), so that no positive mass is too small. LogScaled: in
// log space from the start (the same terms, rounded differently).
enum class MassScale { Automatic, LogScaled };

// -Inf when the state gives an observation no probability (or is invalid).
double logLikelihood(const Observations& data, const Baseline& base,
                     const std::vector<double>& beta, MassScale scale = MassScale::Automatic);
// The same over rows [from, to) of `data` alone: the log-likelihood of the
// Observations holding just those rows, in their order.
double logLikelihoodOfRows(const Observations& data, int from, int to, const Baseline& base,
                           const std::vector<double>& beta,
                           MassScale scale = MassScale::Automatic);

// Fills value, gradient and (with `hessian`) the Hessian; returns false, with
// loglik = -Inf, when the log-likelihood is not finite.
bool evaluate(const Observations& data, const Baseline& base, const std::vector<double>& beta,
              bool hessian, Evaluation& out, MassScale scale = MassScale::Automatic);

// A state (knots, log-densities, tail modes and scales, coefficients) as
// raw bits, for memos keyed by it: two states with the same bits give every
// pass the same results.
std::vector<double> stateBits(const Baseline& base, const std::vector<double>& beta);
bool sameBits(const std::vector<double>& a, const std::vector<double>& b);

// An interval (l, r] whose S(r)^nu is below exp(kNegligibleFarEnd) S(l)^nu:
// the far end changes its log-likelihood by less than 2e-22, so every
// evaluation drops it alike (its mass may underflow where the density falls
// steeply).
constexpr double kNegligibleFarEnd = -50.0;

}  // namespace newton
}  // namespace tarvemix
