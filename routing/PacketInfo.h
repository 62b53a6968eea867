// The send descriptor a caller gives to WritePipeData, and the u16 field of
// the frame head that pipe messages use for sequence, kind and route.
//
// _ZYPacketInfo, 12 bytes, little-endian, no padding:
//   0 u16 reserved (0, not read)
//   2 u16 level: 0 acknowledged delivery, 1 droppable, 2 I-frame, 3 P-frame
//   4 u32 id: the pipe id of pipe data; for a message to the router the
//         destination node id, 0 = the system node
//   8 u16 type: 2 or 3 a message to the router, 4 media or 5 data of a pipe
//  10 u16 send level handed to the transport (1 marks bundles of test
//         buffers for sequenced pipe data)
//
// Pipe head index (bytes 1-2 of the frame head): bits 0-11 the sequence number
// (1..4000; 0 in acknowledged delivery), bit 12 set in data and clear in
// acknowledgements, bits 13-15 the route id (1..4; 0 = none).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct _ZYPacketInfo {
  uint16_t reserved = 0;
  uint16_t level = 0;
  uint32_t id = 0;
  uint16_t type = 0;
  uint16_t sendLevel = 0;

  static _ZYPacketInfo FromBytes(const void* bytes) {
    _ZYPacketInfo info;
    std::memcpy(&info, bytes, sizeof info);
    return info;
  }
  void ToBytes(void* out) const { std::memcpy(out, this, sizeof *this); }
};

static_assert(sizeof(_ZYPacketInfo) == 12, "_ZYPacketInfo is a 12-byte record");
static_assert(offsetof(_ZYPacketInfo, level) == 2 && offsetof(_ZYPacketInfo, id) == 4 &&
              offsetof(_ZYPacketInfo, type) == 8 && offsetof(_ZYPacketInfo, sendLevel) == 10);
static_assert(std::endian::native == std::endian::little, "_ZYPacketInfo is copied as little-endian bytes");

// Sequence numbers of sequenced pipe data run 1..4000; route ids 1..4.
constexpr uint16_t kMaxPipeSeq = 4000;
constexpr uint16_t kMaxRouteId = 4;
constexpr uint16_t kPipeDataBit = 0x1000;

constexpr uint16_t PipeIndex(uint16_t seq, bool data, uint16_t route) {
  return static_cast<uint16_t>((seq & 0x0FFF) | (data ? kPipeDataBit : 0) | (route << 13));
}
constexpr uint16_t PipeIndexSeq(uint16_t index) { return index & 0x0FFF; }
constexpr bool PipeIndexIsData(uint16_t index) { return (index & kPipeDataBit) != 0; }
constexpr uint16_t PipeIndexRoute(uint16_t index) { return static_cast<uint16_t>(index >> 13); }
