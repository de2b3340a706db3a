// Unpacking of LC_CoxPH's nine R arguments into the plain C++ input of the
// proportional-hazards fit.
#pragma once

#include <Rinternals.h>

#include "fit/fitCoxPH.h"

namespace tarvemix {
namespace coxphargs {

using phfit::CoxPHData;

// Copies the arguments into `out` (grid indices 0-based, observation ends
// matched exactly to grid positions, covariates from R's column-major
// storage). On a bad call it prints one line through Rprintf and returns
// false; it never reads outside R's vectors.
bool unpackCoxPHArgs(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB, SEXP actKnots,
                     SEXP moveKnots, SEXP leftMass, SEXP rightMass, SEXP covarMat,
                     CoxPHData& out);

}  // namespace coxphargs
}  // namespace tarvemix
