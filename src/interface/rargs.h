// Argument checks and copies shared by the .Call entry points.
//
// The entry points never read outside the vectors R hands them: every check
// below prints one line "<entry>: <what is wrong>" through Rprintf and
// returns false, and the entry then returns R_NilValue.
#pragma once

#include <Rinternals.h>

#include <vector>

namespace tarvemix {
namespace rargs {

// arg has R type `type` (REALSXP, INTSXP or LGLSXP) and fewer than 2^31
// elements. Only the storage type is checked: attributes such as a class do
// not matter to the entry points.
bool requireKind(SEXP arg, SEXPTYPE type, const char* entry, const char* name);
// arg holds at least `atLeast` elements.
bool requireLength(SEXP arg, R_xlen_t atLeast, const char* entry, const char* name);
// Both of the above.
bool requireVector(SEXP arg, SEXPTYPE type, R_xlen_t atLeast, const char* entry,
                   const char* name);

// 1-based grid indices in [1, n]; `what` names them in the message.
bool requireIndicesInGrid(SEXP arg, R_xlen_t count, int n, const char* entry,
                          const char* name);
// Knot indices: at least two, strictly ascending, inside [1, n].
bool requireKnots(SEXP arg, int n, const char* entry, const char* name);

std::vector<double> copyDoubles(SEXP arg, R_xlen_t count);
// Copies 1-based indices and converts them to 0-based.
std::vector<int> copyIndicesZeroBased(SEXP arg, R_xlen_t count);

// Prints "<entry>: <message>\n".
void report(const char* entry, const char* message);

}  // namespace rargs
}  // namespace tarvemix
