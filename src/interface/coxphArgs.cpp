#include "coxphArgs.h"

#include <R_ext/Print.h>

#include <cstddef>

#include "infinities.h"
#include "rargs.h"

namespace tarvemix {

namespace {

constexpr const char* kEntry = "LC_CoxPH";

// Kinds and lengths that the copies below rely on.
bool shapesOK(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB, SEXP actKnots,
              SEXP moveKnots, SEXP leftMass, SEXP rightMass, SEXP covarMat) {
  if (!rargs::requireKind(leftVals, REALSXP, kEntry, "leftVals")) return false;
  const R_xlen_t nObs = XLENGTH(leftVals);
  if (!rargs::requireVector(rightVals, REALSXP, nObs, kEntry, "rightVals")) return false;
  if (!rargs::requireKind(gridX, REALSXP, kEntry, "gridX")) return false;
  if (!rargs::requireVector(gridB, REALSXP, XLENGTH(gridX), kEntry, "gridB")) return false;
  if (!rargs::requireKind(actKnots, INTSXP, kEntry, "actKnots")) return false;
  if (!rargs::requireVector(moveKnots, LGLSXP, 1, kEntry, "moveKnots")) return false;
  if (!rargs::requireVector(leftMass, REALSXP, 1, kEntry, "leftMass")) return false;
  if (!rargs::requireVector(rightMass, REALSXP, 1, kEntry, "rightMass")) return false;
  return rargs::requireKind(covarMat, REALSXP, kEntry, "covarMat");
}

// First grid index holding exactly `value`, or -1.
int gridIndexOf(const std::vector<double>& x, double value) {
  for (std::size_t j = 0; j < x.size(); ++j)
    if (x[j] == value) return static_cast<int>(j);
  return -1;
}

}  // namespace

bool unpackCoxPHArgs(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB, SEXP actKnots,
                     SEXP moveKnots, SEXP leftMass, SEXP rightMass, SEXP covarMat,
                     CoxPHData& out) {
  if (!shapesOK(leftVals, rightVals, gridX, gridB, actKnots, moveKnots, leftMass, rightMass,
                covarMat))
    return false;

  out.moveKnots = LOGICAL(moveKnots)[0] == 1;
  const int nObs = LENGTH(leftVals);
  const int n = LENGTH(gridX);
  out.x = rargs::copyDoubles(gridX, n);
  out.b = rargs::copyDoubles(gridB, n);

  // Observation ends must be grid positions exactly (no tolerance); an
  // empty grid matches nothing.
  const char* const gridMismatch = "problem: data does not match x! Quiting\n";
  if (n < 1) {
    Rprintf("%s", gridMismatch);
    return false;
  }
  out.lInd.assign(nObs, 0);
  out.rInd.assign(nObs, 0);
  const double* left = REAL(leftVals);
  const double* right = REAL(rightVals);
  for (int i = 0; i < nObs; ++i) {
    const int l = gridIndexOf(out.x, left[i]);
    const int r = l < 0 ? -1 : gridIndexOf(out.x, right[i]);
    if (l < 0 || r < 0) {
      Rprintf("%s", gridMismatch);
      return false;
    }
    out.lInd[i] = l;
    out.rInd[i] = r;
  }

  SEXP dim = Rf_protect(Rf_getAttrib(covarMat, R_DimSymbol));
  const bool isMatrix = TYPEOF(dim) == INTSXP && LENGTH(dim) == 2;
  const int rows = isMatrix ? INTEGER(dim)[0] : 0;
  const int k = isMatrix ? INTEGER(dim)[1] : 0;
  Rf_unprotect(1);
  if (!isMatrix) {
    rargs::report(kEntry, "argument 'covarMat' must be a numeric matrix (with a dim attribute)");
    return false;
  }
  if (rows != nObs) {
    Rprintf("Number of covariates does not match number of observations\n");
    return false;
  }
  if (k < 0 || XLENGTH(covarMat) < static_cast<R_xlen_t>(rows) * k) {
    rargs::report(kEntry, "argument 'covarMat' holds fewer elements than its dimensions say");
    return false;
  }
  if (!rargs::requireKnots(actKnots, n, kEntry, "actKnots")) return false;
  // The exponential tails continue the segment next to an infinite end,
  // which needs a third grid point.
  const bool infiniteEnd = out.x[0] == kNegInf || out.x[n - 1] == kPosInf;
  if (infiniteEnd && n < 3) {
    rargs::report(kEntry, "argument 'gridX' with an infinite end must hold at least 3 positions");
    return false;
  }

  out.k = k;
  out.covars.resize(nObs, k);
  const double* cov = REAL(covarMat);
  for (int i = 0; i < nObs; ++i)
    for (int j = 0; j < k; ++j)
      out.covars[i][j] = cov[static_cast<R_xlen_t>(i) + static_cast<R_xlen_t>(j) * nObs];

  out.actInds = rargs::copyIndicesZeroBased(actKnots, XLENGTH(actKnots));
  out.leftMass = REAL(leftMass)[0];
  out.rightMass = REAL(rightMass)[0];
  return true;
}

}  // namespace tarvemix
