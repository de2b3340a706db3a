/*
 * Prints prefixed one-line messages, passed as arguments so percent signs stay literal.
 */
#include "common/console.h"

namespace tarvemix {

void report(const char* origin, const char* message) { Rprintf("%s: %s\n", origin, message); }

void warn(const char* message) { Rprintf("Warning: %s\n", message); }

}  // namespace tarvemix
