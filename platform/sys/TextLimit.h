// The one helper for byte limits: fields and buffers keep their limits in
// bytes, and a text is cut so that no UTF-8 character is split.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::sys {

// The longest prefix of at most maxBytes bytes that does not end inside a
// UTF-8 character. A text that is not valid UTF-8 is cut at maxBytes, but never
// inside one of its well-formed sequences.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// For fixed-size records: copies CutUtf8(text, fieldSize - 1), NUL-terminates
// and zero-fills the rest of the field. fieldSize 0 does nothing.
void CopyToField(char* field, std::size_t fieldSize, std::string_view text);

// The text of a field up to its first NUL, never reading past fieldSize (for
// records from files or the wire, which need not be terminated).
std::string_view FieldText(const char* field, std::size_t fieldSize);

}  // namespace platform::sys
