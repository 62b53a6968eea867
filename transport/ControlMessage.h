// The one classification of a received 4-byte prefix, and the one set of
// encoders of control messages and commands, for every receive and send path
// of the transports.
//
// A control message is the prefix (sequence 0, word (13 + n) << 4), a head
// (byte 0 = class << 4 | version 2, index, length 9 + n, sender's id) and n
// payload bytes; at most 4095 bytes in all. A command of class 2 or 3 puts its
// u16 code right after the head and counts it in n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorix/DatagramPrefix.h"
#include "quorix/NetOptions.h"
#include "quorix/RTSHead.h"

enum class ZyPrefixKind : uint8_t {
  Control,     // sequence 0, word >= 208: `length` bytes from the prefix on
  StreamData,  // a stream datagram of `length` bytes
  WrongData,   // substream bits above 4, or a word below 16 ("Some woring Data...")
  Truncated,   // the word claims more bytes than arrived
  TooShort,    // fewer than the 4 prefix bytes
};

struct ZyPrefixInfo {
  ZyPrefixKind kind;
  uint16_t length;  // the message's length by its word (prefix included)
};

// Classifies `received` bytes that begin with a prefix. `testSubstream`
// applies the WAN transport's test for stream data (substream above 4 or a
// word below 16 is wrong data); without it every non-control message is
// stream data. A message whose word claims more bytes than `received` is
// Truncated whatever its kind.
ZyPrefixInfo ClassifyPrefix(const char* data, std::size_t received, bool testSubstream);

// Where a control message's payload begins: after the prefix and the head
// (byte 13).
constexpr std::size_t kControlPayloadAt = DatagramPrefix::kSize + _RTSHead::kSize;
// The largest payload a control message can carry (4095 - 13).
constexpr std::size_t kMaxControlPayload = kMaxControlMessage - kControlPayloadAt;
// A command from its head on: the head and the u16 code (11 bytes), then the
// command's text.
constexpr std::size_t kCommandHead = _RTSHead::kSize + 2;

// The head byte 0 of everything this system sends: class, level, version 2.
constexpr uint8_t ControlHeadByte(uint8_t msgClass, uint8_t level = RTS_LEVEL_NORMAL) {
  return static_cast<uint8_t>(((msgClass & 0xF) << 4) | ((level & 0x3) << 2) | kRTSProtocolVersion);
}

// A head of a control message of `payload` bytes.
_RTSHead MakeControlHead(uint8_t msgClass, uint16_t index, uint32_t senderId, std::size_t payload);

// Prefix, a fresh head and the payload. Empty when the message would exceed
// 4095 bytes.
std::vector<char> BuildControlMessage(uint8_t msgClass, uint16_t index, uint32_t senderId, const char* payload,
                                      std::size_t n);
// Prefix (word (13 + n) << 4), the caller's head unchanged and n data bytes.
// Empty when the message would exceed 4095 bytes.
std::vector<char> BuildControlMessageWithHead(const _RTSHead& head, const char* data, std::size_t n);
// A command: prefix (word (15 + n) << 4), head (length 11 + n), the u16 code,
// then n bytes of `text`. Empty when the message would exceed 4095 bytes.
std::vector<char> BuildCommandMessage(uint8_t msgClass, uint16_t code, uint16_t index, uint32_t senderId,
                                      std::string_view text);

// The u16 code of a command message given from its head on (0 when the
// message has no room for one).
uint16_t CommandCode(const char* fromHead, std::size_t length);
