/*
 * Looks up values in INI text. The file readers all load through ReadProfileFile, and the string
 * and integer forms go through ReadProfileValue to FindProfileValue, which decodes the bytes to
 * UTF-8 and scans line by line until the key turns up or its section ends. The string and integer
 * forms then fall back to the caller's default.
 */
#include "platform/sys/Profile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <system_error>

#include "platform/sys/AsciiText.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/TextLimit.h"

namespace platform::sys {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The file as UTF-8 text, without its byte order mark.
std::string DecodeProfile(std::string_view bytes) {
  // A mark left in place would stand before the '[' of a first-line section header and hide that
  // section.
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  return Utf8FromOutsideText(bytes);
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view fileBytes, std::string_view section,
                                            std::string_view key) {
  const std::string text = DecodeProfile(fileBytes);
  const std::string_view all = text;
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = TrimBlanks(all.substr(pos, end - pos));
    // Steps over one line-end byte; the LF of a CR LF pair then yields an empty line, which is
    // skipped.
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // not a section line
      // Only the first section of the name counts.
      if (inSection) return std::nullopt;
      // The last ']' closes the name: for "[abc]" close is 4, and the three characters after '['
      // are compared.
      inSection = EqualsIgnoringAsciiCase(TrimBlanks(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(line.substr(0, equals));
    if (name.empty() || !EqualsIgnoringAsciiCase(name, key)) continue;
    // Blanks go before the quotes do, so blanks inside quotes survive: key = " a " gives a value
    // with both inner spaces.
    return std::string(StripQuotes(TrimBlanks(line.substr(equals + 1))));
  }
  return std::nullopt;
}

std::optional<std::string> ReadProfileFile(const std::filesystem::path& file, std::string* problem) {
  std::string error;
  std::optional<std::string> bytes = ReadRegularFile(file, kProfileMaxBytes, &error);
  if (problem != nullptr) {
    std::error_code ec;
    problem->clear();
    // The error is passed on only if the file exists, so a missing file leaves *problem empty.
    if (!bytes && std::filesystem::exists(file, ec)) *problem = error;
  }
  return bytes;
}

std::optional<std::string> ReadProfileValue(const std::filesystem::path& file, std::string_view section,
                                            std::string_view key) {
  const std::optional<std::string> bytes = ReadProfileFile(file);
  if (!bytes) return std::nullopt;
  return FindProfileValue(*bytes, section, key);
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultText, std::size_t bufferSize) {
  // Also keeps bufferSize - 1 below from wrapping round to a huge limit.
  if (bufferSize == 0) return {};
  const std::optional<std::string> value = ReadProfileValue(file, section, key);
  if (value) return std::string(CutUtf8(*value, bufferSize - 1));
  while (!defaultText.empty() && defaultText.back() == ' ') defaultText.remove_suffix(1);
  return std::string(CutUtf8(defaultText, bufferSize - 1));
}

int ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   int defaultValue) {
  const std::optional<std::string> value = ReadProfileValue(file, section, key);
  if (!value) return defaultValue;
  std::string_view digits = *value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Accumulated as a magnitude that stops growing past INT_MAX + 1.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT_MAX) + 1;
  std::int64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    // Capping at every digit keeps the next multiplication far inside 64 bits, however long the
    // number is. With "99999999999" the magnitude stops at 2147483648.
    magnitude = std::min(kLimit, magnitude * 10 + (c - '0'));
  }
  // The cap is one above INT_MAX, so its negation is exactly INT_MIN; a positive number needs the
  // further cut to INT_MAX below.
  if (negative) return static_cast<int>(-magnitude);
  return static_cast<int>(std::min<std::int64_t>(magnitude, INT_MAX));
}

}  // namespace platform::sys
