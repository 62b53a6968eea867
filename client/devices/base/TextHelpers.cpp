/*
 * Parses and builds short texts: addresses, colours, separated lists, numbers, request paths and
 * day-folder names. The functions keep no state between calls, and malformed input is answered
 * with a return value, not an exception. The two address functions differ on purpose in
 * strictness: CheckIPv4Text rejects a wrong number of dots or a part that is too large, while
 * IPStringToDWord makes a number of whatever it gets through TextToInt.
 */
#include "client/devices/base/TextHelpers.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The value of a part's leading decimal digits; values above 255 stop at 256,
// which is all a caller needs to know.
int LeadingNumber(std::string_view part, int cap) {
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stopping here also keeps a long run of digits from overflowing int: with cap 255,
    // "99999999999" ends at 999 and gives 256.
    if (value > cap) return cap + 1;
  }
  return value;
}

std::vector<std::string_view> SplitAtDots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      // The rest is added even when empty, so there is one part more than there are dots: "1.2.3."
      // gives four parts, the last one empty.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

int CheckIPv4Text(std::string_view text) {
  // This must come first, because each part is within 255 and the checks below would answer 0.
  if (text == "255.255.255.255") return -1;
  const std::vector<std::string_view> parts = SplitAtDots(text);
  if (parts.size() != 4) return -2;
  // Four parts mean three dots, so the text is not empty and back() is valid.
  if (text.back() == '.') return -3;
  for (std::string_view part : parts) {
    if (LeadingNumber(part, 255) > 255) return -2;
  }
  return 0;
}

std::uint32_t ColorFromHexText(std::string_view text) {
  if (text.size() > 7 || text.empty()) return 0;
  // The first character is dropped without being looked at. "#FF8000" leaves "FF8000", which the
  // loop turns into "0080FF".
  std::string_view digits = text.substr(1);
  // Byte pairs from the left, in reverse order: RRGGBB becomes BBGGRR.
  std::string reversed;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    reversed.insert(0, std::string(digits.substr(i, 2)));
  }
  unsigned value = 0;
  if (std::sscanf(reversed.c_str(), "%x", &value) != 1) return 0;
  return value;
}

bool GetTextAfterKey(std::string_view text, std::string_view separators, std::string_view key, std::string& value) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  // The search starts at the key's first character, so a separator inside the key itself counts as
  // the one found.
  const std::size_t separator = text.find_first_of(separators, at);
  if (separator == std::string_view::npos) return false;
  value.assign(text.substr(separator + 1));
  return true;
}

int SplitString(std::string_view text, std::vector<std::string>& pieces, std::string_view separators, int maximum) {
  pieces.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    // Text beyond the maximum is dropped, not joined to the last piece.
    if (maximum > 0 && static_cast<int>(pieces.size()) >= maximum) break;
    const std::size_t end = text.find_first_of(separators, start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return static_cast<int>(pieces.size());
}

void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  // An empty pattern is found at every position, so the loop below would not end.
  if (pattern.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(pattern, at)) != std::string::npos) {
    text.replace(at, pattern.size(), replacement);
    at += replacement.size();
  }
}

int TextToInt(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Holding the value one above INT_MAX keeps the next multiplication within long long, and
    // still lets a minus sign reach INT_MIN exactly.
    value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::uint32_t IPStringToDWord(std::string_view text) {
  // Positions as the dialog's algorithm has them: -1 when a dot is missing,
  // and each search starts one past the previous position (so from the start
  // of the text after a missing dot).
  const auto find = [&](long from) {
    const std::size_t at = text.find('.', static_cast<std::size_t>(from));
    return at == std::string_view::npos ? -1L : static_cast<long>(at);
  };
  const auto part = [&](long begin, long end) {
    return TextToInt(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  };
  const long p1 = find(0);
  const int octet1 = p1 < 0 ? 0 : part(0, p1);
  // A missing dot leaves -1, so the next search starts at 0 and may find an earlier dot again.
  // "10.5" has p1 = 2, p2 = -1 and p3 = 2, which gives 10.0.10.5.
  const long p2 = find(p1 + 1);
  const int octet2 = p2 < 0 ? 0 : part(p1 + 1, p2);
  const long p3 = find(p2 + 1);
  const int octet3 = p3 < 0 ? 0 : part(p2 + 1, p3);
  const int octet4 = p3 < 0 ? TextToInt(text) : TextToInt(text.substr(static_cast<std::size_t>(p3 + 1)));
  const auto low = [](int value) { return static_cast<std::uint32_t>(value) & 0xFFu; };
  return (low(octet1) << 24) | (low(octet2) << 16) | (low(octet3) << 8) | low(octet4);
}

int FormatHttpPath(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, kHttpPathBufferSize, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, so 512 or more means it was cut; a cut path
  // is emptied rather than used.
  if (length < 0 || length >= kHttpPathBufferSize) {
    buffer[0] = '\0';
    return -1;
  }
  return length;
}

int DateFolderToInt(std::string_view name) {
  if (name.size() != std::string_view("2005_04_28").size()) return 0;
  std::string digits;
  for (char c : name) {
    if (c != '_') digits.push_back(c);
  }
  return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}
