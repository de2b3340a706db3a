/*
 * Turns raw R vectors into the engine's input in four stages: observations, support, candidates,
 * control. The stages share one Call and run in that order, because the support check looks at the
 * observations already copied and the candidate check at the bounds already stored. A stage reads
 * a vector's elements after checking its type and length, and the first failure ends the run.
 * Failure is passed back as false, so no R error is raised from these checks.
 */
#include "interface/newtonArgs.h"

#include <cmath>
#include <cstring>
#include <string>

#include "interface/rargs.h"

namespace tarvemix {
namespace newtonargs {

namespace {

constexpr const char* kEntry = "lc_newton_fit";

// Returns false in every case, so a check can report and leave in one return statement.
bool fail(const char* name, const char* what) {
  const std::string message = std::string("argument '") + name + "' " + what;
  rargs::report(kEntry, message.c_str());
  return false;
}

// Accepts zero observations when the other vectors and the matrix rows are empty too, and a matrix
// with 0 columns.
bool readObservations(SEXP left, SEXP right, SEXP weights, SEXP x, Call& call) {
  if (TYPEOF(left) != REALSXP) return fail("left", "must be a numeric (double) vector");
  const R_xlen_t n = XLENGTH(left);
  // The type is tested first, so the length is taken of a double vector and nothing else.
  if (TYPEOF(right) != REALSXP || XLENGTH(right) != n)
    return fail("right", "must be a numeric (double) vector as long as 'left'");
  if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n)
    return fail("weights", "must be a numeric (double) vector as long as 'left'");
  if (TYPEOF(x) != REALSXP) return fail("x", "must be a numeric (double) matrix");
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    return fail("x", "must be a matrix (with a dim attribute of length 2)");
  const int rows = INTEGER(dim)[0];
  const int cols = INTEGER(dim)[1];
  if (rows != n) return fail("x", "must have one row per observation");
  // The product is formed in R_xlen_t because rows * cols can exceed the int range.
  if (cols < 0 || static_cast<R_xlen_t>(rows) * cols != XLENGTH(x))
    return fail("x", "has a dim attribute that does not match its length");
  const double* l = REAL(left);
  const double* r = REAL(right);
  const double* w = REAL(weights);
  const double* xs = REAL(x);
  // A left of -Inf and a right of Inf pass as open ends, and equal ends pass too. NaN is tested
  // before the order, since l > r is false for NaN and would let it through.
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::isnan(l[i]) || l[i] == R_PosInf) return fail("left", "holds NA, NaN or Inf");
    if (std::isnan(r[i]) || r[i] == R_NegInf) return fail("right", "holds NA, NaN or -Inf");
    if (l[i] > r[i]) return fail("right", "holds a value below its 'left'");
    if (!std::isfinite(w[i]) || w[i] < 0.0) return fail("weights", "must be finite and >= 0");
  }
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i)
    if (!std::isfinite(xs[i])) return fail("x", "holds a value that is not finite");

  // Copying starts after the last check, so a rejected call leaves call.data as it was.
  tarvemix::newton::Observations& data = call.data;
  data.columns = cols;
  data.left.assign(l, l + n);
  data.right.assign(r, r + n);
  data.weight.assign(w, w + n);
  data.covariates.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(cols));
  // R stores the matrix by column, the engine's copy is by row. With n = 3 and cols = 2, row 1 of
  // column 1 moves from xs[4] to covariates[3].
  for (R_xlen_t i = 0; i < n; ++i)
    for (int k = 0; k < cols; ++k)
      data.covariates[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
                      static_cast<std::size_t>(k)] = xs[i + static_cast<R_xlen_t>(k) * n];
  return true;
}

bool readSupport(SEXP support, Call& call) {
  if (TYPEOF(support) != REALSXP || XLENGTH(support) != 2)
    return fail("support", "must be a numeric (double) vector of length 2");
  const double lo = REAL(support)[0];
  const double hi = REAL(support)[1];
  // Infinite bounds are allowed, so (-Inf, Inf) is a valid support, while equal bounds are not.
  if (std::isnan(lo) || std::isnan(hi) || !(lo < hi) || lo == R_PosInf || hi == R_NegInf)
    return fail("support", "must hold lower < upper, neither NA");
  call.lower = lo;
  call.upper = hi;
  const tarvemix::newton::Observations& data = call.data;
  // Exact times alone are held to the support, whose ends count as inside; an interval may reach
  // beyond it.
  for (int i = 0; i < data.size(); ++i) {
    const double t = data.left[static_cast<std::size_t>(i)];
    if (data.exact(i) && (t < lo || t > hi))
      return fail("left", "holds an exact time outside the support");
  }
  return true;
}

bool readCandidates(SEXP candidates, Call& call) {
  if (TYPEOF(candidates) != REALSXP) return fail("candidates", "must be a numeric (double) vector");
  const double* c = REAL(candidates);
  const R_xlen_t n = XLENGTH(candidates);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!std::isfinite(c[i])) return fail("candidates", "holds a value that is not finite");
    // Repeats fail as well: 1, 2, 2 stops at the third value.
    if (i > 0 && !(c[i] > c[i - 1])) return fail("candidates", "must be strictly increasing");
    if (c[i] < call.lower || c[i] > call.upper)
      return fail("candidates", "holds a position outside the support");
  }
  call.candidates.assign(c, c + n);
  return true;
}

// A scalar control value: numeric (or logical for trace), length 1, finite.
bool scalar(SEXP value, double& out) {
  // The type first: a length of NULL, a function or an environment is an R error.
  const int type = TYPEOF(value);
  if (type != REALSXP && type != INTSXP && type != LGLSXP) return false;
  if (XLENGTH(value) != 1) return false;
  switch (type) {
    case REALSXP:
      out = REAL(value)[0];
      break;
    case INTSXP:
      // R's integer NA is an ordinary int in C, so the finiteness test at the end would not catch
      // it.
      if (INTEGER(value)[0] == NA_INTEGER) return false;
      out = INTEGER(value)[0];
      break;
    case LGLSXP:
      if (LOGICAL(value)[0] == NA_LOGICAL) return false;
      out = LOGICAL(value)[0];
      break;
    default:
      return false;
  }
  return std::isfinite(out);
}

bool wholeIn(double v, double lo, double hi) { return v == std::floor(v) && v >= lo && v <= hi; }

bool readControl(SEXP control, Call& call) {
  if (TYPEOF(control) != VECSXP) return fail("control", "must be a list");
  const R_xlen_t n = XLENGTH(control);
  SEXP names = Rf_getAttrib(control, R_NamesSymbol);
  if (n > 0 && (TYPEOF(names) != STRSXP || XLENGTH(names) != n))
    return fail("control", "must be a named list");
  tarvemix::newton::Control& ctl = call.control;
  // Settings missing from the list keep the values already in call.control, and an empty list
  // needs no names. If a name occurs twice, the later value wins.
  for (R_xlen_t i = 0; i < n; ++i) {
    const char* name = CHAR(STRING_ELT(names, i));
    double v = 0.0;
    if (!scalar(VECTOR_ELT(control, i), v)) {
      const std::string what = std::string("element '") + name + "' must be one finite number";
      return fail("control", what.c_str());
    }
    bool ok = true;
    if (std::strcmp(name, "max_iter") == 0) {
      ok = wholeIn(v, 1, 1e7);
      ctl.maxIter = static_cast<int>(v);
    } else if (std::strcmp(name, "tol_grad") == 0) {
      ok = v > 0.0 && v < 1.0;
      ctl.tolGrad = v;
    } else if (std::strcmp(name, "tol_add") == 0) {
      ok = v > 0.0 && v < 1.0;
      ctl.tolAdd = v;
    } else if (std::strcmp(name, "max_refine") == 0) {
      ok = wholeIn(v, 0, 1000);
      ctl.maxRefine = static_cast<int>(v);
    } else if (std::strcmp(name, "tie_exact_top") == 0) {
      ok = v == 0.0 || v == 1.0;
      ctl.tieExactTop = v == 1.0;
    } else if (std::strcmp(name, "trace") == 0) {
      ok = v == 0.0 || v == 1.0;
      ctl.trace = v == 1.0;
    } else {
      const std::string what = std::string("has an unknown element '") + name + "'";
      return fail("control", what.c_str());
    }
    if (!ok) {
      const std::string what = std::string("element '") + name + "' is out of range";
      return fail("control", what.c_str());
    }
  }
  return true;
}

}  // namespace

bool read(SEXP left, SEXP right, SEXP weights, SEXP x, SEXP support, SEXP candidates,
          SEXP control, Call& call) {
  // The && chain stops at the first failing stage, which may leave call partly filled; use it only
  // after a true result.
  return readObservations(left, right, weights, x, call) && readSupport(support, call) &&
         readCandidates(candidates, call) && readControl(control, call);
}

}  // namespace newtonargs
}  // namespace tarvemix
