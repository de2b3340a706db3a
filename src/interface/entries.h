// The .Call entry points of the package. All take and return SEXP, never
// raise an R error and never let a C++ exception escape: a bad call prints
// a one-line message through Rprintf and returns R_NilValue. They are
// defined inside namespace tarvemix::rcall; C linkage makes each definition
// the global symbol declared here, which init.cpp registers.
#pragma once

#include <Rinternals.h>

extern "C" {
SEXP p_lc(SEXP q, SEXP x, SEXP b);
SEXP d_lc(SEXP q, SEXP x, SEXP b);
SEXP uniVarLCCens(SEXP leftInds, SEXP rightInds, SEXP gridX, SEXP gridB, SEXP obsWeights,
                  SEXP actKnots, SEXP flag);
SEXP LC_CoxPH(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB, SEXP actKnots,
              SEXP moveKnots, SEXP leftMass, SEXP rightMass, SEXP covarMat);
SEXP lc_newton_fit(SEXP left, SEXP right, SEXP weights, SEXP x, SEXP support, SEXP candidates,
                   SEXP control);
}
