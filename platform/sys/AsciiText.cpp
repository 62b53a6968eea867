/*
 * Trims, lowers and compares text byte by byte with fixed ASCII ranges. The trims return views
 * into the caller's text, which must outlive them.
 */
#include "platform/sys/AsciiText.h"

namespace platform::sys {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAsciiSpace(char c) { return IsBlank(c) || (c >= '\n' && c <= '\r'); }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  // Picks the char overload from the header, so this is no recursion.
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Lowering never changes a length, so unequal sizes settle it, and b[i] below stays in range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace platform::sys
