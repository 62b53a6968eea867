// The u16 and u32 words of the stack's wire records, read from and written
// to a buffer the caller has checked. Every word on the wire is
// little-endian, whatever the host's order.
#pragma once

#include <cstdint>

inline uint16_t GetU16(const char* in) {
  const auto* b = reinterpret_cast<const uint8_t*>(in);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t GetU32(const char* in) {
  const auto* b = reinterpret_cast<const uint8_t*>(in);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline void PutU16(char* out, uint16_t value) {
  out[0] = static_cast<char>(value & 0xFF);
  out[1] = static_cast<char>(value >> 8);
}

inline void PutU32(char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
