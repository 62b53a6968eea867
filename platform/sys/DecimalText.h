#pragma once
// Whole decimal numbers from settings and command lines: the whole text must
// be the number (an optional minus sign and digits) and lie in [low, high].
#include <string_view>

namespace platform::sys {

bool ParseDecimal(std::string_view text, long long low, long long high, long long* out);

template <typename T>
bool ParseDecimalAs(std::string_view text, long long low, long long high, T* out) {
  long long value = 0;
  if (!ParseDecimal(text, low, high, &value)) return false;
  *out = static_cast<T>(value);
  return true;
}

}  // namespace platform::sys
