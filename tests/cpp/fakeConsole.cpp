/*
 * Defines Rprintf for the tests: each call is formatted and appended to one function-local string,
 * which output() returns by reference and clear() empties.
 */
#include "fakeConsole.h"

#include <R_ext/Print.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
std::string& buffer() {
  static std::string text;  // test-side only; the package has no global state
  return text;
}
}  // namespace

namespace testconsole {
const std::string& output() { return buffer(); }
void clear() { buffer().clear(); }
}  // namespace testconsole

extern "C" void Rprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring consumes a va_list, so it runs on a copy and args stays usable for the write.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    buffer().append(text.data(), static_cast<std::size_t>(length));
  }
  va_end(args);
}
