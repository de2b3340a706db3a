// The inner loop of a fit: damped Newton steps on (beta, phi, free tail
// scales) with the knot set fixed, inside the concavity constraints.
//
// Each step solves (-H + lambda S) delta = g over the free coordinates
// (Levenberg-Marquardt, S the diagonal of -H), stops at the first constraint
// it would break (ratio test) and is taken only if the log-likelihood rises.
// A constraint reached is acted on: a kink at zero removes its knot, a tail
// whose slope meets its segment's removes the end knot, a tail scale at zero
// leaves no tail. phi is renormalised after every step.
#pragma once

#include <limits>
#include <vector>

#include "newton/baseline.h"
#include "newton/fitControl.h"
#include "newton/loglik.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

enum class InnerEnd { Converged, Stalled, StepLimit, Interrupted };

struct InnerOutcome {
  InnerEnd end = InnerEnd::Converged;
  int steps = 0;
  double gradNorm = 0.0;
  double loglik = 0.0;
};

// How far the data reach: a tail is needed beyond a knot when some exact
// time lies past it or some censored interval starts at or past it.
struct DataReach {
  double maxExact = -std::numeric_limits<double>::infinity();
  double minExact = std::numeric_limits<double>::infinity();
  double maxCensoredLeft = -std::numeric_limits<double>::infinity();
  double minCensoredRight = std::numeric_limits<double>::infinity();
  bool needsRightTail(double lastKnot) const;
  bool needsLeftTail(double firstKnot) const;
};
DataReach dataReach(const Observations& data);

// Largest |gradient| over the coordinates free to move (a tail scale at zero
// only when its gradient points inwards). Every coordinate is measured in
// units free of the time unit: a tail with mass in the log of its slope (the
// scale's gradient times u), a tail at zero in its mass.
double projectedGradient(const Baseline& base, const Evaluation& eval, int p);

// The figures of a state (p coefficients, with its Hessian) carried over to
// the same density with interior knot j of `before` removed, where the
// log-density is straight through j (its kink zero).
Evaluation withoutStraightKnot(const Evaluation& from, const Baseline& before, int j, int p);

InnerOutcome newtonSolve(const Observations& data, Baseline& base, std::vector<double>& beta,
                         double tolGrad, int maxSteps, InterruptPoll& poll);

}  // namespace newton
}  // namespace tarvemix
