// The 9-byte head that opens every control message and every stream frame.
// It is a byte-exact wire record (little-endian, no padding): the fields are
// kept as bytes and read and written through accessors, so a head can be copied
// straight from and to a received or outgoing buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct _RTSHead {
  static constexpr std::size_t kSize = 9;

  uint8_t kind = 0;         // bits 4-7 message class, bits 2-3 level, bits 0-1 version
  uint8_t index[2] = {};    // connection index, route or sequence field
  uint8_t length[2] = {};   // 9 + payload bytes
  uint8_t id[4] = {};       // sender's node id or pipe id

  uint8_t GetClass() const { return static_cast<uint8_t>(kind >> 4); }
  uint8_t GetLevel() const { return static_cast<uint8_t>((kind >> 2) & 0x3); }
  uint8_t GetVersion() const { return static_cast<uint8_t>(kind & 0x3); }
  void SetKind(uint8_t msgClass, uint8_t level, uint8_t version) {
    kind = static_cast<uint8_t>(((msgClass & 0xF) << 4) | ((level & 0x3) << 2) | (version & 0x3));
  }

  uint16_t GetIndex() const { return static_cast<uint16_t>(index[0] | (index[1] << 8)); }
  void SetIndex(uint16_t v) { index[0] = static_cast<uint8_t>(v); index[1] = static_cast<uint8_t>(v >> 8); }

  uint16_t GetLength() const { return static_cast<uint16_t>(length[0] | (length[1] << 8)); }
  void SetLength(uint16_t v) { length[0] = static_cast<uint8_t>(v); length[1] = static_cast<uint8_t>(v >> 8); }

  uint32_t GetID() const {
    return static_cast<uint32_t>(id[0]) | (static_cast<uint32_t>(id[1]) << 8) |
           (static_cast<uint32_t>(id[2]) << 16) | (static_cast<uint32_t>(id[3]) << 24);
  }
  void SetID(uint32_t v) {
    for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  // Reads a head from the first 9 bytes of a buffer the caller has checked.
  static _RTSHead FromBytes(const void* bytes) {
    _RTSHead head;
    std::memcpy(&head, bytes, kSize);
    return head;
  }
  void ToBytes(void* out) const { std::memcpy(out, this, kSize); }
};

static_assert(sizeof(_RTSHead) == 9, "_RTSHead is a 9-byte wire record");
static_assert(offsetof(_RTSHead, index) == 1 && offsetof(_RTSHead, length) == 3 && offsetof(_RTSHead, id) == 5);
