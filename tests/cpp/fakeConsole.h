// Test-side stand-in for the R console: Rprintf appends to a buffer that the
// tests read and clear.
#pragma once

#include <string>

namespace testconsole {
// Everything printed through Rprintf since the last clear().
const std::string& output();
void clear();
}  // namespace testconsole
