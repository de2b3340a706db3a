// The log-likelihood of the many states that a scan of one support end
// tries, each equal to the scanned state beyond a point (up to the constant
// that normalising adds to the log-density).
//
// An observation whose ends all lie where a trial equals the state keeps its
// masses up to that constant, so its term changes only through the total
// mass: by c (log Z + delta - log Z'), with c its weight (times nu for the
// proportional-hazards model), Z and Z' the two totals and delta the shift
// of the log-density. The terms of those observations under the state are
// summed once per scan, in bands between the points the trials are
// unchanged from; each trial evaluates only the others. That covers the
// left end of every model (an upper mass above the point is the same up to
// the constant) and the right end of the univariate one (a lower mass is).
// At the proportional-hazards right end every upper mass below the point
// changes by the same amount D (the change of the mass above it), so the
// terms are recomputed from the state's upper masses plus D, without
// locating the ends again, and so are those of rows right-censored at Inf
// from below the point; observations whose upper mass is too close to the
// point's for that sum to keep its digits are evaluated in full.
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/fitControl.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

class EndScanLikelihood {
 public:
  // `right` picks the end the trials move; `points` the positions the
  // trials will say they are unchanged from (any order). The set-up takes a
  // few passes over the rows; a `poll` is asked between them, and after an
  // interrupt the set-up stops and every trial gets a full evaluation.
  EndScanLikelihood(const Observations& data, const Baseline& base,
                    const std::vector<double>& beta, bool right, std::vector<double> points,
                    InterruptPoll* poll = nullptr);

  // The log-likelihood of `trial`, which equals the state on
  // [unchangedFrom, Inf) for the left end and on (-Inf, unchangedFrom] for
  // the right end, up to a constant in phi. -Inf where the trial gives some
  // observation no probability. A point not given to the constructor gets a
  // full evaluation.
  double operator()(const Baseline& trial, double unchangedFrom) const;

 private:
  const Observations& data_;
  const Baseline& base_;
  const std::vector<double> beta_;  // (a copy: callers may pass a temporary)
  bool right_;
  bool enabled_ = false;
  double logTotal_ = 0.0;
  // The observations ordered by their left end (left scans) or right end
  // (right scans): the data's own sorted copy (Observations::sortedByEnd).
  const Observations& sorted_;
  std::vector<double> points_;  // ascending, distinct
  // Per point: where it splits the sorted observations, and the unchanged
  // observations' log-likelihood under the state and weight (false
  // `usable` where that log-likelihood is not finite).
  std::vector<int> split_;
  std::vector<double> farLoglik_;
  std::vector<double> farWeight_;
  std::vector<bool> usable_;
  // Proportional-hazards right end: per sorted observation its linear
  // predictor, nu, the state's upper masses at its ends (the total for an
  // open left end) and, for an exact time, the log-density there; per point
  // the state's upper mass at it.
  bool upperShift_ = false;
  double total_ = 0.0;
  std::vector<double> eta_, nu_, upperLeft_, upperRight_, logDensity_;
  std::vector<bool> leftOpen_;
  std::vector<double> upperAt_;
  // Rows right-censored at Inf: from censoredFrom_ on (by their left end);
  // per point, the end of those taken from shifted upper masses.
  int censoredFrom_ = 0;
  std::vector<int> censoredSplit_;
  double shiftedTerms(const Baseline& trial, std::size_t j, bool& ok) const;
};

}  // namespace newton
}  // namespace tarvemix
