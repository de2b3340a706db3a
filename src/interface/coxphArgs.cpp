/*
 * Checks the arguments of the LC_CoxPH call and turns them into a CoxPHData that the fit can index
 * without further tests. Kinds and lengths are tested first, because every later read relies on
 * them; observation ends are then matched to the grid, followed by the grid itself, the covariate
 * matrix, the knots and the tail masses. The first failed test reports one line and returns false,
 * and the entry then gives R a NULL. By that time `out` may be partly filled, so it may be used
 * only after a return of true.
 */
#include "interface/coxphArgs.h"

#include <R_ext/Print.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "common/infinities.h"
#include "interface/rargs.h"

namespace tarvemix {
namespace coxphargs {

namespace {

constexpr const char* kEntry = "LC_CoxPH";

// Kinds and lengths that the copies below rely on.
bool shapesOK(SEXP leftVals, SEXP rightVals, SEXP gridX, SEXP gridB, SEXP actKnots,
              SEXP moveKnots, SEXP leftMass, SEXP rightMass, SEXP covarMat) {
  if (!rargs::requireKind(leftVals, REALSXP, kEntry, "leftVals")) return false;
  // The reference length for the observations; it is read only once leftVals is known to be a
  // double vector.
  const R_xlen_t nObs = XLENGTH(leftVals);
  if (!rargs::requireVector(rightVals, REALSXP, nObs, kEntry, "rightVals")) return false;
  if (!rargs::requireKind(gridX, REALSXP, kEntry, "gridX")) return false;
  if (!rargs::requireVector(gridB, REALSXP, XLENGTH(gridX), kEntry, "gridB")) return false;
  if (!rargs::requireKind(actKnots, INTSXP, kEntry, "actKnots")) return false;
  if (!rargs::requireVector(moveKnots, LGLSXP, 1, kEntry, "moveKnots")) return false;
  if (!rargs::requireVector(leftMass, REALSXP, 1, kEntry, "leftMass")) return false;
  if (!rargs::requireVector(rightMass, REALSXP, 1, kEntry, "rightMass")) return false;
  // Only the kind is tested here; the shape is compared with nObs after the grid checks.
  return rargs::requireKind(covarMat, REALSXP, kEntry, "covarMat");
}

// Lengths beyond what the fit's int indices hold.
bool lengthsFit(SEXP leftVals, SEXP gridX, SEXP actKnots, SEXP covarMat) {
  // Must run before the LENGTH calls and the casts to int. rightVals and gridB need no test, since
  // shapesOK has tied their lengths to leftVals and gridX.
  const R_xlen_t limit = std::numeric_limits<int>::max();
  if (XLENGTH(leftVals) > limit || XLENGTH(gridX) > limit || XLENGTH(actKnots) > limit ||
      XLENGTH(covarMat) > limit) {
    rargs::report(kEntry, "vectors of 2^31 or more elements are not supported");
    return false;
  }
  return true;
}

// Grid positions strictly ascending, finite except for -Inf first and +Inf
// last; starting values not NaN.
bool gridOK(const std::vector<double>& x, const std::vector<double>& b) {
  const std::size_t n = x.size();
  for (std::size_t j = 0; j < n; ++j) {
    // For {-Inf, 0, 2, Inf} both ends pass; an infinity at index 1 or 2, a +Inf in front of other
    // points or a NaN anywhere is refused.
    const bool endInf = (j == 0 && x[j] == kNegInf) || (j + 1 == n && x[j] == kPosInf);
    if (!std::isfinite(x[j]) && !endInf) {
      rargs::report(kEntry, "argument 'gridX' must be finite except for -Inf first and Inf last");
      return false;
    }
    // Equal neighbours fail too, so each position occurs once and the first match of gridIndexOf
    // is the only one.
    if (j > 0 && !(x[j] > x[j - 1])) {
      rargs::report(kEntry, "argument 'gridX' must be strictly ascending");
      return false;
    }
    // -Inf passes as a starting value; only the knots must have finite ones, which is tested with
    // the knots.
    if (std::isnan(b[j])) {
      rargs::report(kEntry, "argument 'gridB' must not hold NaN");
      return false;
    }
  }
  return true;
}

// Coefficient steps of 1e-4 change the linear predictor by 1e-4 times a
// covariate; beyond this size they are no longer small.
constexpr double kLargestCovariate = 1e3;

// First grid index holding exactly `value`, or -1.
int gridIndexOf(const std::vector<double>& x, double value) {
  // A linear scan does not need a sorted grid, which matters because it runs before gridOK. NaN
  // equals nothing and gives -1.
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
  if (!lengthsFit(leftVals, gridX, actKnots, covarMat)) return false;

  // A logical NA is stored as a value other than 1, so it counts as FALSE.
  out.moveKnots = LOGICAL(moveKnots)[0] == 1;
  const int nObs = LENGTH(leftVals);
  const int n = LENGTH(gridX);
  out.x = rargs::copyDoubles(gridX, n);
  out.b = rargs::copyDoubles(gridB, n);

  // Observation ends must be grid positions exactly (no tolerance); an
  // empty grid matches nothing.
  if (n < 1) {
    rargs::report(kEntry, "argument 'gridX' is empty: no observation end can match it");
    return false;
  }
  out.lInd.assign(nObs, 0);
  out.rInd.assign(nObs, 0);
  const double* left = REAL(leftVals);
  const double* right = REAL(rightVals);
  for (int i = 0; i < nObs; ++i) {
    const int l = gridIndexOf(out.x, left[i]);
    // The right end is looked up only when the left one was found, so the message below names the
    // left value if both are missing.
    const int r = l < 0 ? -1 : gridIndexOf(out.x, right[i]);
    if (l < 0 || r < 0) {
      char line[200];
      // Seventeen digits tell any two doubles apart, so a near miss such as 0.30000000000000004
      // against 0.3 shows in the message.
      std::snprintf(line, sizeof line,
                    "observation %d has an end (%.17g) that is no element of 'gridX': every "
                    "leftVals and rightVals value must equal a grid position exactly",
                    i + 1, l < 0 ? left[i] : right[i]);
      rargs::report(kEntry, line);
      return false;
    }
    out.lInd[i] = l;
    out.rInd[i] = r;
  }
  // Once the grid is known to ascend, comparing indices below is the same as comparing positions.
  if (!gridOK(out.x, out.b)) return false;
  for (int i = 0; i < nObs; ++i) {
    char line[200];
    if (out.lInd[i] > out.rInd[i]) {
      std::snprintf(line, sizeof line,
                    "observation %d has its left end above its right end", i + 1);
      rargs::report(kEntry, line);
      return false;
    }
    // Equal indices mean an exact time. An interval from -Inf to Inf has different indices and
    // passes.
    if (out.lInd[i] == out.rInd[i] && !std::isfinite(out.x[out.rInd[i]])) {
      std::snprintf(line, sizeof line, "observation %d is an exact time at an infinite grid end",
                    i + 1);
      rargs::report(kEntry, line);
      return false;
    }
  }

  // Without a dim attribute this is R's NULL, whose type is not INTSXP. Both ints are copied out
  // before the unprotect.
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
    char line[200];
    std::snprintf(line, sizeof line,
                  "argument 'covarMat' has %d rows for %d observations: give one row per "
                  "observation", rows, nObs);
    rargs::report(kEntry, line);
    return false;
  }
  // The product is formed in R_xlen_t, as two int dimensions can multiply to more than an int
  // holds: 100000 x 30000 is 3e9.
  if (k < 0 || XLENGTH(covarMat) < static_cast<R_xlen_t>(rows) * k) {
    rargs::report(kEntry, "argument 'covarMat' holds fewer elements than its dimensions say");
    return false;
  }
  // The loop below reads the grid at knots[m] - 1, so the 1-based knots must pass here first.
  if (!rargs::requireKnots(actKnots, n, kEntry, "actKnots")) return false;
  const int* knots = INTEGER(actKnots);
  for (R_xlen_t m = 0; m < XLENGTH(actKnots); ++m) {
    if (!std::isfinite(out.x[knots[m] - 1]) || !std::isfinite(out.b[knots[m] - 1])) {
      rargs::report(kEntry,
                    "argument 'actKnots' must point at finite grid positions with finite "
                    "starting values in 'gridB'");
      return false;
    }
  }
  // The exponential tails continue the segment next to an infinite end,
  // which needs a third grid point.
  const bool infiniteEnd = out.x[0] == kNegInf || out.x[n - 1] == kPosInf;
  if (infiniteEnd && n < 3) {
    rargs::report(kEntry, "argument 'gridX' with an infinite end must hold at least 3 positions");
    return false;
  }

  const double* cov = REAL(covarMat);
  for (R_xlen_t e = 0; e < static_cast<R_xlen_t>(rows) * k; ++e) {
    if (!std::isfinite(cov[e])) {
      rargs::report(kEntry, "argument 'covarMat' must hold finite values");
      return false;
    }
    if (std::fabs(cov[e]) > kLargestCovariate) {
      rargs::report(kEntry,
                    "argument 'covarMat' has values beyond 1e3 in size: scale the covariates "
                    "(to about [-1, 1]) and the coefficients back");
      return false;
    }
  }

  const double lm = REAL(leftMass)[0];
  const double rm = REAL(rightMass)[0];
  // Written as a negated conjunction so that NaN fails as well. Masses of 0.5 and 0.5 are refused,
  // as they leave nothing for the grid.
  if (!(lm >= 0.0 && rm >= 0.0 && lm + rm < 1.0)) {
    rargs::report(kEntry,
                  "arguments 'leftMass' and 'rightMass' must be non-negative with a sum below 1");
    return false;
  }
  // With no mass beyond a finite last position the survival there is 0,
  // and an exact time there has no likelihood once its multiplier differs
  // from 1 (without covariates it never does).
  if (k > 0 && out.x[n - 1] != kPosInf && rm == 0.0) {
    for (int i = 0; i < nObs; ++i) {
      // An interval that merely ends at the last position has a smaller left index and is let
      // through.
      if (out.lInd[i] == n - 1 && out.rInd[i] == n - 1) {
        char line[220];
        std::snprintf(line, sizeof line,
                      "observation %d is an exact time at the last grid position, which has no "
                      "survival beyond it: end 'gridX' with Inf or give 'rightMass' > 0",
                      i + 1);
        rargs::report(kEntry, line);
        return false;
      }
    }
  }

  out.k = k;
  // R stores the matrix by columns: with nObs = 3, row 1 of column 2 is element 1 + 2 * 3 = 7.
  // With k = 0 nothing is copied.
  out.covars.resize(nObs, k);
  for (int i = 0; i < nObs; ++i)
    for (int j = 0; j < k; ++j)
      out.covars[i][j] = cov[static_cast<R_xlen_t>(i) + static_cast<R_xlen_t>(j) * nObs];

  out.actInds = rargs::copyIndicesZeroBased(actKnots, XLENGTH(actKnots));
  out.leftMass = lm;
  out.rightMass = rm;
  return true;
}

}  // namespace coxphargs
}  // namespace tarvemix
