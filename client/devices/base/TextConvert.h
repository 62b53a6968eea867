#pragma once
// The program's "ANSI" and "wide" texts: UTF-8 inside the program, UTF-16
// where a caller works in wide characters.
#include <cstddef>

// Converts to UTF-8 into `buffer` of `size` bytes. When the result with its
// terminator does not fit, nothing is written and null is returned.
char* AnsiFromWide(char* buffer, std::size_t size, const char16_t* wide);

// Converts to UTF-16 into `buffer` of `size` units, with the same rule.
char16_t* WideFromAnsi(char16_t* buffer, std::size_t size, const char* ansi);
