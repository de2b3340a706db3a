// Moves of the support's ends, which no kink direction can make: an end
// without a tail moved to another position (its segment continued straight
// beyond it, or the density cut inside it), an end knot dropped, a tail cut
// off at a position beyond its knot or grown where there is none.
//
// Near an end the likelihood need not be smooth in these moves (a
// proportional-hazards interval that ends at the last knot loses like
// h^nu when the support grows by h), and it may have a second local
// maximum (a density that starts at the support bound with a steep ramp
// where the better one starts at a data end with a jump). So the moves are
// judged by likelihood at finite steps, not by a derivative.
#pragma once

#include <vector>

#include "newton/baseline.h"
#include "newton/fitControl.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

// `right` picks the end. Extends the end segment straight to c beyond the
// end knot (a free tail there is cut off at c), or cuts the density at c
// inside the support (knots past c dropped). False when the move does not
// apply (a tied tail, or fewer than two knots would remain).
bool movedEnd(const Baseline& base, bool right, double c, Baseline& out);

struct EndMove {
  Baseline base;
  double loglik = 0.0;
  // The move's secant rise per unit of |c - end| / spread: comparable with a
  // knot's directional derivative (the certificate's figure for the ends).
  double rate = 0.0;
  bool found = false;
};

// Which moves a scan tries: the end continued or cut (`Direct`, the
// cheapest: one likelihood pass per position), the end knot shifted and
// ramps beyond it (`Reshaped`, up to four passes per position), or both.
enum class EndScope { Direct, Reshaped, All };

// The best direct move of either end, over the candidates
// near that end and a geometric ladder of steps on both sides of it, within
// the support [lower, upper]. `loglik` is the state's value.
// A scan takes a likelihood pass per trial (seconds on a few hundred
// thousand rows): with a `poll` it asks it between trials and stops early
// once it reports an interrupt; the caller, which sees poll->hit(), then
// discards the result.
EndMove bestEndMove(const Observations& data, const Baseline& base,
                    const std::vector<double>& beta, double loglik,
                    const std::vector<double>& candidates, double lower, double upper,
                    double spread, EndScope scope = EndScope::All,
                    InterruptPoll* poll = nullptr);

// Starting states of other shapes of the ends, each to be fitted on its own
// and kept if it ends higher: an end knot dropped where the end segment
// rises steeply from it (a ramp standing in for a jump), a steep ramp added
// beyond an end to the nearest data ends, a free tail cut off at its best
// position, a tail grown where a free one is absent.
// `ends`: the data's distinct finite ends, ascending. Shapes that grow the
// support below a left end where no observation but a right-censored one
// reaches are left out (their fits, conditioned on that end, are no better
// than fits that keep it) and counted in `leftOut`. A `poll` is asked as by
// bestEndMove(); after an interrupt the shapes returned are incomplete.
std::vector<Baseline> endAlternatives(const Observations& data, const Baseline& base,
                                      const std::vector<double>& beta,
                                      const std::vector<double>& candidates,
                                      const std::vector<double>& ends, double lower,
                                      double upper, double spread, int& leftOut,
                                      InterruptPoll* poll = nullptr);

// An end that moved from `before` to `now` (one end knot at a new position,
// every other knot where it was, the log-density refitted) carried on the
// same way: knots, log-density values and free tail scales now + factor
// (now - before). A long run of small end moves, each followed by a refit,
// is a crawl along a curved ridge that this extrapolation can cut short.
// False when the two states differ otherwise, the end would leave
// [lower, upper] or pass its neighbour, or the result is not log-concave.
bool continuedEndDrift(const Baseline& before, const Baseline& now, double factor, double lower,
                       double upper, Baseline& out);

}  // namespace newton
}  // namespace tarvemix
