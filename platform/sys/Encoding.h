// Text encodings. Text inside the program is UTF-8; the system's "ANSI" and
// "wide" pair is UTF-8 and UTF-16; files of earlier installations and XML
// configuration use GB18030, converted through glibc iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::sys {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Each ill-formed subpart of the input becomes one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

// A lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

// Converts between two charsets known to iconv ("UTF-8", "GB18030", ...).
// nullopt on an invalid or incomplete sequence, a character the target cannot
// hold, or an unknown charset.
std::optional<std::string> ConvertEncoding(std::string_view text, const char* fromCharset, const char* toCharset);

std::optional<std::string> Utf8FromGb18030(std::string_view text);

// Text that comes from outside the program in an unknown encoding (a file of
// an earlier installation, a camera's reply) as UTF-8: strict UTF-8 stays as
// it is, also when only a character cut at its end spoils it (the end is
// dropped); other bytes are read as GB18030, the cameras' and the earlier
// files' code page; what is neither keeps its valid parts, each ill-formed
// subpart becoming U+FFFD.
std::string Utf8FromOutsideText(std::string_view bytes);

// nullopt when the input is not strict UTF-8.
std::optional<std::string> Gb18030FromUtf8(std::string_view text);

}  // namespace platform::sys
