// Checks of the arguments of the univariate fit entry uniVarLCCens: kinds
// and lengths, so that the fit reads nothing outside R's vectors, and the
// data themselves, so that the fit is a well-posed problem. Each check that
// fails prints one line "uniVarLCCens: <what is wrong>".
#pragma once

#include <Rinternals.h>

namespace tarvemix {
namespace univariateargs {

// True when the seven arguments describe a fit the entry can run.
bool wellFormed(SEXP leftInds, SEXP rightInds, SEXP gridX, SEXP gridB, SEXP obsWeights,
                SEXP actKnots, SEXP flag);

}  // namespace univariateargs
}  // namespace tarvemix
