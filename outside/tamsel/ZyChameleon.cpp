/*
 * Reads the text in one pass over its digits; the getters cut their narrower types from the 64-bit
 * result.
 */
#include "outside/tamsel/ZyChameleon.h"

uint64_t ZyChameleon::AsNumber() const {
  const std::string& t = m_text;
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return 0;
  uint64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(t[i] - '0');
    // Tested before multiplying: after 1844674407370955161 a digit 5 still fits, while a 6 makes
    // the result 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return negative ? (~value + 1) : value;
}
