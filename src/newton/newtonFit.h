// A log-concave fit by the Newton engine: the univariate fit without
// covariates, the proportional-hazards fit with them.
//
// Outer iterations alternate a Newton solve on the current knots with a knot
// search over the candidates (distinct finite ends, a point inside each gap
// between them for censored data, the caller's extra positions, and
// midpoints refined towards the knots). Then the support's ends: moved
// where that rises (continued, cut, shifted, a short ramp added), and other
// shapes of them (an end knot dropped, a tail cut off or grown, a ramp to a
// data end) fitted on their own and kept when they end higher. A
// proportional-hazards fit starts from the baseline-only fit of its own
// family. The fit ends when its certificate holds: projected gradient, every
// candidate's gain and every end move's rate below tolerance, every interior
// knot a positive kink, and no density concentrating beyond what the data
// can hold (the likelihood growing without bound). The fit works in a time
// unit of the data's own (timeUnit.h): its path and verdict are the same in
// any unit of the caller's.
#pragma once

#include <string>
#include <vector>

#include "newton/fitControl.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newton {

// `data` ends must already lie inside [lower, upper] (exact times) or meet it
// (intervals); `candidates` sorted. Returns false with a one-line reason when
// the data determine no density (fewer than two distinct finite ends, no
// weight, no start with a finite likelihood).
bool fitNewton(const Observations& data, double lower, double upper,
               const std::vector<double>& candidates, const Control& control, FitResult& result,
               std::string& error);

}  // namespace newton
}  // namespace tarvemix
