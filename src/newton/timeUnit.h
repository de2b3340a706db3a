// The time unit a fit works in. Times enter the engine divided by the
// spread of the data's informative ends (informativeSpread below), so that
// the engine sees the same numbers (up to rounding) whatever the caller's
// unit (seconds or years, 1e-10 or 1e10): the fit takes the same path and reaches the same verdict. The
// result is mapped back to the caller's unit; a knot at an observation's end,
// a support bound or a caller's candidate gets that position exactly (a
// division and a multiplication may round it off by a unit in the last
// place, which would put an exact time outside the support).
#pragma once

#include <utility>
#include <vector>

#include "newton/fitControl.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

// The range of times the likelihood depends on. Let m be the smallest end
// of the rows with a finite right end: every such row lies in [m, Inf), so
// the density truncated to [m, Inf) gives each row at least its probability
// (in the proportional-hazards model too: S becomes S / S(m)), and a row
// right-censored below m then has probability 1. Such rows say nothing about
// the maximum. Without covariates the same holds at the top: M, the largest
// end of the rows with a finite left end, and rows left-censored above it.
// The range is [m, M], or (-Inf, Inf) where fewer than two distinct finite
// ends lie inside it. Rows without weight take no part.
struct TimeRange {
  double lo;
  double hi;
};
TimeRange informativeRange(const Observations& data);
// The spread of the finite ends inside that range (1 when there are no two
// distinct ones).
double informativeSpread(const Observations& data);

class TimeUnit {
 public:
  // The unit of the observations with positive weight: their informative
  // spread.
  explicit TimeUnit(const Observations& data);

  double factor() const { return factor_; }  // caller's time = engine's time x factor
  // Log-likelihoods in the engine's unit exceed the caller's by this much
  // (log(factor) per unit of exact weight: densities change with the unit).
  double loglikShift() const;

  // Times, support bounds and candidate positions into the engine's unit;
  // remembers the finite ones to map knots back exactly.
  void toEngine(Observations& data, double& lower, double& upper, std::vector<double>& candidates);
  // A result in the engine's unit into the caller's: knots and tail slopes,
  // the log-density and log-likelihoods, and the Hessian's rows of free tail
  // slopes. Coefficients and the certificate's figures carry no time unit.
  void toCaller(FitResult& result) const;

 private:
  double toCallerTime(double t) const;

  double factor_ = 1.0;
  double exactWeight_ = 0.0;
  // (engine position, caller position), sorted by engine position.
  std::vector<std::pair<double, double>> positions_;
};

}  // namespace newton
}  // namespace tarvemix
