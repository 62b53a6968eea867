// The 4-byte prefix in front of every datagram and TCP message: a 16-bit
// sequence number (0 for a control message, 1..65500 for stream data) and a
// 16-bit word. For a control message the word is the total length << 4; for
// stream data it is the `_ZYRedBody` word: bit 0 packed flag, bits 1-3
// substream, bits 4-15 total datagram length including the prefix.
// Little-endian, byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct DatagramPrefix {
  static constexpr std::size_t kSize = 4;

  uint8_t seq[2] = {};
  uint8_t word[2] = {};

  uint16_t GetSeq() const { return static_cast<uint16_t>(seq[0] | (seq[1] << 8)); }
  void SetSeq(uint16_t v) { seq[0] = static_cast<uint8_t>(v); seq[1] = static_cast<uint8_t>(v >> 8); }
  uint16_t GetWord() const { return static_cast<uint16_t>(word[0] | (word[1] << 8)); }
  void SetWord(uint16_t v) { word[0] = static_cast<uint8_t>(v); word[1] = static_cast<uint8_t>(v >> 8); }

  // The word's fields.
  uint16_t GetLength() const { return static_cast<uint16_t>(GetWord() >> 4); }
  uint16_t GetSubstream() const { return static_cast<uint16_t>((GetWord() >> 1) & 0x7); }
  bool IsPacked() const { return (GetWord() & 0x1) != 0; }

  static DatagramPrefix FromBytes(const void* bytes) {
    DatagramPrefix prefix;
    std::memcpy(&prefix, bytes, kSize);
    return prefix;
  }
  void ToBytes(void* out) const { std::memcpy(out, this, kSize); }
};

static_assert(sizeof(DatagramPrefix) == 4, "DatagramPrefix is a 4-byte wire record");

// The `_ZYRedBody` word of a stream datagram, and the chunk head of a packed
// datagram, which has the same layout with bit 0 always set.
constexpr uint16_t RedBodyWord(uint16_t length, uint16_t substream, bool packed) {
  return static_cast<uint16_t>((length << 4) | ((substream & 0x7) << 1) | (packed ? 1 : 0));
}

// The word of a control message of `total` bytes (prefix included).
constexpr uint16_t ControlWord(uint16_t total) { return static_cast<uint16_t>(total << 4); }

// The smallest control-message word: a head without payload (13 bytes).
constexpr uint16_t kMinControlWord = ControlWord(13);

// A control message is at most 4095 bytes (12-bit length).
constexpr std::size_t kMaxControlMessage = 4095;
