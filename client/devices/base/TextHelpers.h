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

// The C library's atoi: white space skipped, an optional sign, the decimal
// digits up to the first other character; 0 without digits. A number beyond
// int is held at its bound (where atoi is undefined).
int TextToInt(std::string_view text);

// The dotted text as a 32-bit number, first part highest. Part 1 is atoi of
// the text before the first dot, part 2 of the text between the first and the
// second dot, part 3 between the second and the third, part 4 of the rest
// after the third; a missing dot gives 0 for the part that ends at it, and
// the next search starts again at the text's beginning, so with the third dot
// missing part 4 reads the whole text ("10.0.1" is 10.0.0.10). Each part keeps
// the low 8 bits of its atoi value (300 is 44, -1 is 255). Never fails.
std::uint32_t IPStringToDWord(std::string_view text);

// Formats like snprintf into the caller's 512-byte buffer; returns the length
// written, or -1 (and an empty buffer) when the text does not fit in 511
// characters.
inline constexpr int kHttpPathBufferSize = 512;
int FormatHttpPath(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A day-folder name "YYYY_MM_DD" (exactly that length) to YYYYMMDD; any other
// length gives 0.
int DateFolderToInt(std::string_view name);
