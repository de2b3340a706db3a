// All diagnostics go to the R console through Rprintf, as whole lines. The
// C++ unit tests link a stand-in for Rprintf that records what is printed.
#pragma once

#include <R_ext/Print.h>

namespace tarvemix {

// "<origin>: <message>" on a line of its own: how an entry point says why it
// returns NULL, or what stopped a fit.
void report(const char* origin, const char* message);

// "Warning: <message>" on a line of its own: something went wrong and the
// computation goes on.
void warn(const char* message);

}  // namespace tarvemix
