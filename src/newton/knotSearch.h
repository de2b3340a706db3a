// The search for new knots: for every candidate position c at once, the
// directional derivative of the log-likelihood in the direction that adds a
// kink at c, -(t - c)_+ / s (s the spread of the data, so that the figure does
// not depend on the time unit). One pass over the sorted observation ends and
// the sorted candidates, with cumulative sums of each end's share.
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

class UpperTable;

class KnotSearch {
 public:
  // Sorts the observations' ends once; `spread` is the unit of the direction.
  KnotSearch(const Observations& data, double spread);

  // Directional derivatives at the sorted candidates (one per candidate).
  std::vector<double> gains(const Baseline& base, const std::vector<double>& beta,
                            const std::vector<double>& candidates) const;

  double spread() const { return spread_; }

 private:
  // The same derivatives from log masses and mean excesses: exact where the
  // masses above the ends underflow.
  std::vector<double> gainsScaled(const Baseline& base, const std::vector<double>& beta,
                                  const std::vector<double>& candidates) const;
  struct End {
    double position;
    int observation;
    bool left;
  };
  // What gains() computes per observation for one state (baseline and
  // coefficients), kept for the next call: the knot search is asked again
  // about the same state with more candidates while the candidates are
  // refined, and each candidate's figures depend only on the state and its
  // own position. Holds the last state asked about.
  struct StateMemo {
    bool valid = false;
    Baseline base;
    std::vector<double> beta;
    std::vector<double> gammaLeft, gammaRight;
    std::vector<Baseline::Upper> upperLeft, upperRight;
    double below = 0.0;
    // The last call's candidates (ascending) and the first moment above each.
    std::vector<double> candidates;
    std::vector<double> momentAbove;
    bool holds(const Baseline& b, const std::vector<double>& be) const;
  };
  // Fills `memo_` for the state; false where the masses above some end
  // underflow (the log-space sums are needed).
  bool observationShares(const Baseline& base, const std::vector<double>& beta,
                         const UpperTable& table) const;
  const Observations& data_;
  double spread_;
  std::vector<End> ends_;          // finite ends of censored and exact observations, ascending
  mutable StateMemo memo_;
};

// Mass above x and its first moment about x, from suffix sums over the
// knots: O(log K) per query after an O(K) set-up. A deterministic function of
// x: two queries at one point give the same figures to the bit.
class UpperTable {
 public:
  explicit UpperTable(const Baseline& base);
  Baseline::Upper at(double x) const;

 private:
  const Baseline& base_;
  std::vector<double> mass_;    // above each knot
  std::vector<double> moment_;  // about each knot
};

}  // namespace newton
}  // namespace tarvemix
