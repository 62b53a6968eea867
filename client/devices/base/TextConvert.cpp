/*
 * Converts between UTF-8 and UTF-16 through a temporary string, and copies to the caller's buffer
 * only once the whole result is known to fit.
 */
#include "client/devices/base/TextConvert.h"

#include <cstring>
#include <string>

#include "platform/sys/Encoding.h"

char* AnsiFromWide(char* buffer, std::size_t size, const char16_t* wide) {
  if (buffer == nullptr || wide == nullptr) return nullptr;
  const std::string text = platform::sys::Utf8FromUtf16(std::u16string_view(wide));
  // The terminator needs room too: a text of four bytes fits a size of 5, not 4.
  if (text.size() + 1 > size) return nullptr;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

char16_t* WideFromAnsi(char16_t* buffer, std::size_t size, const char* ansi) {
  if (buffer == nullptr || ansi == nullptr) return nullptr;
  const std::u16string text = platform::sys::Utf16FromUtf8(std::string_view(ansi));
  if (text.size() + 1 > size) return nullptr;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return buffer;
}
