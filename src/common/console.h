// All diagnostics go to the R console through Rprintf. The C++ unit tests
// link a stand-in that records what is printed.
#pragma once

#include <R_ext/Print.h>
