/*
 * XORs a buffer in place with a keystream computed afresh for each byte, so encoding and decoding
 * are one operation.
 */
#include "outside/tamsel/Scramble.h"

namespace {

uint8_t KeystreamByte(uint8_t key, uint32_t position) {
  // Without the + 1, key 0 at position 0 would give x = 0, which the mixing below leaves at 0.
  uint32_t x = (position + 1) * 0x9E3779B1u ^ (static_cast<uint32_t>(key) * 0x85EBCA6Bu);
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return static_cast<uint8_t>(x);
}

void Apply(char* data, int length, uint8_t key) {
  if (data == nullptr) return;
  for (int i = 0; i < length; ++i) {
    data[i] = static_cast<char>(static_cast<uint8_t>(data[i]) ^ KeystreamByte(key, static_cast<uint32_t>(i)));
  }
}

}  // namespace

void EncodeBuf(char* data, int length, uint8_t key, uint16_t /*version*/) { Apply(data, length, key); }

void DecodeBuf(char* data, int length, uint8_t key, uint16_t /*version*/) { Apply(data, length, key); }
