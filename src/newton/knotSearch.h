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
  // What a search takes from the state alone: per observation the
  // coefficients of its ends and the masses and moments above them, and
  // the sum over ends at -Inf; the state's raw bits (stateBits), whether it
  // took the log-space search, and the candidates of the last search at it
  // with their moments q(c).
  struct RowShares {
    std::vector<double> state;
    bool scaled = false;
    std::vector<double> gammaLeft, gammaRight;
    std::vector<Baseline::Upper> upperLeft, upperRight;
    double below = 0.0;
    std::vector<double> candidates, moments;
  };
  // Fills `out` (false where some mass above an end is too small for the
  // direct sums: the log-space search is needed).
  bool rowShares(const Baseline& base, const std::vector<double>& beta, const UpperTable& table,
                 RowShares& out) const;
  const Observations& data_;
  double spread_;
  std::vector<End> ends_;          // finite ends of censored and exact observations, ascending
  mutable RowShares memo_;         // of the last search (the data never change under it)
};

// Mass above x and its first moment about x, from suffix sums over the
// knots: O(log K) per query after an O(K) set-up.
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
