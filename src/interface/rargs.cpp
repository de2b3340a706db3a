/*
 * Checks R vectors in stages, first type, then length, then contents, and copies them into C++
 * vectors. The content checks and the copies do not test type or length themselves: they rely on
 * the caller having done so, because they read straight through R's data pointers. A failing check
 * prints one line through report() and returns false.
 */
#include "interface/rargs.h"

#include <R_ext/Print.h>

#include <string>

namespace tarvemix {
namespace rargs {

namespace {
const char* kindName(SEXPTYPE type) {
  switch (type) {
    case REALSXP:
      return "a numeric (double) vector";
    case INTSXP:
      return "an integer vector";
    case LGLSXP:
      return "a logical vector";
    default:
      return "a vector of another kind";
  }
}
}  // namespace

// The message is passed as an argument and not as the format, so a percent sign in it prints
// literally.
void report(const char* entry, const char* message) { Rprintf("%s: %s\n", entry, message); }

// The type test comes first because XLENGTH is meant for vectors only.
bool requireKind(SEXP arg, SEXPTYPE type, const char* entry, const char* name) {
  if (static_cast<SEXPTYPE>(TYPEOF(arg)) != type) {
    const std::string message = std::string("argument '") + name + "' must be " + kindName(type);
    report(entry, message.c_str());
    return false;
  }
  // Grid and observation counts are ints inside the fits. Only the length
  // is read here, so a long vector that R has not materialised stays so.
  if (XLENGTH(arg) > R_LEN_T_MAX) {
    const std::string message = std::string("argument '") + name +
                                "' is a long vector (2^31 or more elements), which is not supported";
    report(entry, message.c_str());
    return false;
  }
  return true;
}

bool requireLength(SEXP arg, R_xlen_t atLeast, const char* entry, const char* name) {
  if (XLENGTH(arg) >= atLeast) return true;
  const std::string message = std::string("argument '") + name + "' must have at least " +
                              std::to_string(static_cast<long long>(atLeast)) +
                              (atLeast == 1 ? " element" : " elements");
  report(entry, message.c_str());
  return false;
}

// The length is looked at only once the type has passed, so a bad argument prints one line, not
// two.
bool requireVector(SEXP arg, SEXPTYPE type, R_xlen_t atLeast, const char* entry,
                   const char* name) {
  return requireKind(arg, type, entry, name) && requireLength(arg, atLeast, entry, name);
}

// Requires an integer vector with at least count elements. A count of 0 passes. With n = 5, the
// values 1 and 5 pass and 0 and 6 fail.
bool requireIndicesInGrid(SEXP arg, R_xlen_t count, int n, const char* entry,
                          const char* name) {
  const int* values = INTEGER(arg);
  for (R_xlen_t i = 0; i < count; ++i) {
    // NA_INTEGER is INT_MIN, so it fails the lower bound as well.
    if (values[i] < 1 || values[i] > n) {
      const std::string message = std::string("argument '") + name +
                                  "' holds a grid index outside 1.." + std::to_string(n);
      report(entry, message.c_str());
      return false;
    }
  }
  return true;
}

// Requires an integer vector. A grid of one point can never pass, since two strictly ascending
// indices need n of at least 2.
bool requireKnots(SEXP arg, int n, const char* entry, const char* name) {
  const R_xlen_t count = XLENGTH(arg);
  if (count < 2) {
    report(entry, (std::string("argument '") + name + "' must hold at least two knots").c_str());
    return false;
  }
  if (!requireIndicesInGrid(arg, count, n, entry, name)) return false;
  const int* values = INTEGER(arg);
  for (R_xlen_t i = 1; i < count; ++i) {
    // Comparing neighbours suffices: 2, 5, 5 fails at the last pair, and a vector that passes
    // holds no duplicates.
    if (values[i] <= values[i - 1]) {
      report(entry,
             (std::string("argument '") + name + "' must be strictly ascending").c_str());
      return false;
    }
  }
  return true;
}

// The result owns its storage, so changing it leaves R's vector alone. The count must not exceed
// the length of arg.
std::vector<double> copyDoubles(SEXP arg, R_xlen_t count) {
  const double* values = REAL(arg);
  return std::vector<double>(values, values + count);
}

// Run the range check first: NA_INTEGER is the smallest int, and subtracting 1 from it would
// overflow. Indices 1, 4, 5 become 0, 3, 4.
std::vector<int> copyIndicesZeroBased(SEXP arg, R_xlen_t count) {
  const int* values = INTEGER(arg);
  std::vector<int> out(static_cast<std::size_t>(count));
  for (R_xlen_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = values[i] - 1;
  return out;
}

}  // namespace rargs
}  // namespace tarvemix
