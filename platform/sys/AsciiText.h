#pragma once
// Text helpers for the keywords of files and protocols (profile sections and
// keys, charset and column names, header names): case and blanks are ASCII's
// alone, never the locale's, and every byte above 0x7F (UTF-8 included) is
// left as it is.
#include <string>
#include <string_view>

namespace platform::sys {

// The text without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);
// The text without ASCII's white space at either end: spaces, tabs and the
// line, page and carriage controls ('\n', '\v', '\f', '\r').
std::string_view TrimAsciiSpace(std::string_view text);

// 'A'..'Z' as 'a'..'z'; every other byte as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);

// The same bytes but for the case of 'A'..'Z'.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform::sys
