// The text forms shared by ZyCmdPacket and the Dict functions (FORMATS.md):
// escaping of keys and values and the one parser that reads both forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel {

using CmdPairs = std::vector<std::pair<std::string, std::string>>;

// Appends `text` with '%', '=', ';', CR, LF and NUL written as %XX.
void AppendEscaped(std::string& out, std::string_view text);

// Parses at most `length` bytes of `text`, stopping at the first NUL. Pairs are
// appended in text order (a repeated key appears again; the caller keeps the
// first place and the last value). False when the text does not parse; `out` is
// then left empty.
bool ParseCmdText(const char* text, std::size_t length, CmdPairs& out);

}  // namespace tamsel
