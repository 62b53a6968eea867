/*
 * Formats text into a string sized to fit, and pads text out to a minimum buffer size.
 */
#include "cloud/Text.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>

namespace drovane {

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    // The extra byte takes the terminator and is then cut off: for n 5 the string goes to 6 and
    // back to 5.
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

std::string InBuffer(const std::string& text, int minSize, int* size) {
  std::string buffer = text;
  // "abc" gives 16 for minSize 16 and 4 for minSize 2, terminator included.
  const std::size_t total = std::max<std::size_t>(static_cast<std::size_t>(minSize), text.size() + 1);
  buffer.resize(total, '\0');
  if (size) *size = static_cast<int>(total);
  return buffer;
}

}  // namespace drovane
