// The UTF-8 decoder shared by the encoding helpers and the byte-limit helper,
// so that "valid", "replaced" and "cut" all agree on what one character is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::sys {

// One step of decoding at a position of a text.
struct Utf8Step {
  char32_t codePoint = 0;  // the character; meaningful only when valid
  std::size_t length = 1;  // bytes taken: the whole character, or the maximal
                           // ill-formed subpart (at least 1) when not valid
  bool valid = false;
};

// Decodes the character that starts at `pos` (pos < text.size()). Strict:
// no overlong forms, no surrogates, nothing above U+10FFFF. An ill-formed
// sequence takes its lead byte and the continuation bytes that could still
// have belonged to it, so that each such subpart becomes one U+FFFD.
Utf8Step DecodeUtf8At(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (the caller passes a valid one).
void AppendUtf8(std::string& out, char32_t cp);

inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace platform::sys
