// A log-concave fit by the Newton engine: the univariate fit without
// covariates, the proportional-hazards fit with them.
//
// Outer iterations alternate a Newton solve on the current knots with a knot
// search over the candidates (distinct finite ends, a point inside each gap
// between them for censored data, the caller's extra positions, and
// midpoints refined towards the knots). The fit ends when its certificate
// holds: projected gradient and every candidate's gain below tolerance,
// every interior knot a positive kink.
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
