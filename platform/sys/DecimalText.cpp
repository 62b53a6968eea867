/*
 * Parses a decimal integer that must fill the whole text and lie within inclusive bounds, leaving
 * the output untouched on failure.
 */
#include "platform/sys/DecimalText.h"

#include <charconv>

namespace platform::sys {

bool ParseDecimal(std::string_view text, long long low, long long high, long long* out) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, as in "12x"; empty text and overflow show up in ec.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace platform::sys
