#pragma once
// Texts the library builds from what it received: printf formatting into a
// string that grows to fit, and the fixed-size event buffers.
#include <string>

namespace drovane {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text in a zero-filled buffer of at least `minSize` bytes (longer texts
// get the room they need); the buffer's size is `*size`.
std::string InBuffer(const std::string& text, int minSize, int* size);

}  // namespace drovane
