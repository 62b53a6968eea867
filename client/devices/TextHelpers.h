#pragma once
// Small text helpers shared by many windows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 0 for a plausible dotted IPv4 text; -1 for exactly "255.255.255.255"; -2
// when the text does not hold exactly three dots or a part's value (its
// leading decimal digits, none counting as 0) exceeds 255; -3 when it holds
// three dots and ends with a dot.
int CheckIPv4Text(std::string_view text);

// "#RRGGBB" (at most 7 characters) to the Windows colour value 0x00BBGGRR;
// a longer text gives 0 (black).
std::uint32_t ColorFromHexText(std::string_view text);

// Finds `key`, then the first of `separators` at or after it, and gives the
// rest of the text after that separator. False, `value` unchanged, when
// either is missing.
bool GetTextAfterKey(std::string_view text, std::string_view separators, std::string_view key, std::string& value);

// Empties `pieces`, then appends every non-empty run between separator
// characters, stopping after `maximum` pieces when it is above 0. Returns the
// number of pieces.
int SplitString(std::string_view text, std::vector<std::string>& pieces, std::string_view separators,
                int maximum = 0);

// Replaces every occurrence of `pattern`; the search goes on after each
// inserted replacement, so a replacement that holds the pattern is not
// replaced again. An empty pattern changes nothing.
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

// The dotted text as a 32-bit number, first part highest: the text is cut at
// its first three dots, each part read as a decimal number (no digits: 0) and
// cut to its low 8 bits. Never fails.
std::uint32_t IPStringToDWord(std::string_view text);

// Formats like snprintf into the caller's 512-byte buffer; returns the length
// written, or -1 (and an empty buffer) when the text does not fit in 511
// characters.
inline constexpr int kHttpPathBufferSize = 512;
int FormatHttpPath(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A day-folder name "YYYY_MM_DD" (exactly that length) to YYYYMMDD; any other
// length gives 0.
int DateFolderToInt(std::string_view name);
