// Changes of a fit's knot set between Newton solves, each leaving the
// log-likelihood no lower: a new knot bent along its kink direction, an end
// knot without mass dropped, flat knots dropped; and the questions the outer
// loop asks about candidates (which gap, the largest gain, refinement).
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

class InterruptPoll;

// The density moved by eps along the kink direction -(t - c)_+ (a free
// right tail bends with it).
Baseline bent(const Baseline& base, double c, double eps);

// Gives the new knot at c a kink; `rate` is the directional derivative per
// unit of eps, `current` the log-likelihood now. Returns the new value.
double bendAtNewKnot(const Observations& data, Baseline& base, const std::vector<double>& beta,
                     double c, double spread, double rate, double current);

// Gives the new knots at `cs` (already in `base`) kinks together: one search
// along the sum of their kink directions, each weighted by its rate (the
// steepest ascent within their span), then, where that does not rise, each
// knot on its own as bendAtNewKnot does. Returns the new value. With a
// `poll` the knots on their own stop early once it reports an interrupt (a
// few dozen bends take over a second on the largest data); the bends made
// so far are kept, each having raised the log-likelihood.
double bendAtNewKnots(const Observations& data, Baseline& base, const std::vector<double>& beta,
                      const std::vector<double>& cs, double spread,
                      const std::vector<double>& rates, double current,
                      InterruptPoll* poll = nullptr);

// 0 .. K-2 between knots, -1 the left tail, K-1 the right tail; -2 where no
// knot can be added.
int gapOf(const Baseline& base, double c);
// gapOf() of every candidate, the knots walked along instead of searched
// (one pass over ascending candidates; any order gives the same answers).
std::vector<int> gapsOf(const Baseline& base, const std::vector<double>& candidates);

bool applyEndRule(const Observations& data, Baseline& base, const std::vector<double>& beta);
void dropFlatKnots(const Observations& data, Baseline& base, const std::vector<double>& beta,
                   double spread);
bool sameState(const Baseline& a, const std::vector<double>& betaA, const Baseline& b,
               const std::vector<double>& betaB);
std::vector<double> refineNearKnots(const Baseline& base, const std::vector<double>& candidates,
                                    double ceiling);
double maxGainOver(const std::vector<double>& gains, const Baseline& base,
                   const std::vector<double>& candidates);
// Every interior knot a positive kink, every free tail strictly steeper.
bool kinksPositive(const Baseline& base);

}  // namespace newton
}  // namespace tarvemix
