// Base64 with the standard alphabet and "=" padding, no line breaks. It lives
// in the system layer because protected secrets are stored as Base64 text;
// client code reaches the same functions through client/devices/base/Base64.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sys {

// Encodes `length` bytes into `buffer`, NUL-terminated. The buffer holds
// 4 * ceil(length / 3) + 1 bytes. Returns the length of the text.
std::size_t Base64Encode(const void* data, std::size_t length, char* buffer);
std::string Base64Encode(const void* data, std::size_t length);

// The lenient decode the program uses for texts: ceil(length / 4) groups of
// four characters become three bytes each; "=" and characters outside the
// alphabet decode as zero bits, so padding leaves trailing zero bytes, which a
// text reader stops at. The output is NUL-terminated; the buffer holds
// 3 * ceil(length / 4) + 1 bytes. Returns the number of bytes written before
// the terminator.
std::size_t Base64Decode(const char* text, std::size_t length, void* buffer);

// The exact decode for binary values: only the alphabet, the length a
// multiple of four, at most two "=" and only at the end; the result has its
// real length (padding adds no bytes). Nothing for a malformed text.
std::optional<std::vector<std::uint8_t>> Base64DecodeExact(std::string_view text);

}  // namespace platform::sys
