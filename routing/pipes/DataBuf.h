// One message of acknowledged ("no lost") delivery on a pipe, and the 8-byte
// prefix that the stored message carries on the wire before its payload:
//
//   offset 0  u32  data id (1..255)
//   offset 4  u32  destination node id; 0 = every destination of the pipe,
//                  a targeted resend names the one destination it is for
//   offset 8  n    payload
//
// All little-endian. The stored bytes are shared between the store and the
// writer that sends them, so the store may drop a message (its last
// destination acknowledged or left) while a writer still sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorix/RTSHead.h"

using StoredMessage = std::shared_ptr<const std::vector<char>>;

struct _DataBuf {
  uint8_t dataId = 0;
  _RTSHead head;          // the frame head the message was sent with
  StoredMessage message;  // prefix + payload
  uint16_t size = 0;      // payload + 8
  uint16_t level = 0;     // the send level handed to the transport
  uint8_t ackedBySome = 0;
  uint8_t resend = 0;     // a resend pass is using it
  uint32_t sentTick = 0;  // Tamsel's tick when it was last sent
  uint16_t timedResends = 0;  // sent again for want of an acknowledgement
  uint8_t refused = 0;    // its last send was refused by this node's transport
  uint8_t unsent = 0;     // not sent yet: it waits behind a refused one
};

constexpr std::size_t kStoredPrefixSize = 8;
// The largest payload whose stored size still fits the u16 size field.
constexpr std::size_t kMaxStoredPayload = 0xFFFF - kStoredPrefixSize;

struct StoredPrefix {
  uint32_t dataId = 0;
  uint32_t dstZYID = 0;
};

// Prefix + payload; the payload must be at most kMaxStoredPayload bytes.
std::vector<char> EncodeStoredMessage(uint8_t dataId, uint32_t dstZYID, const char* payload, std::size_t length);
// The prefix of a received message; nothing when it is shorter than 8 bytes.
std::optional<StoredPrefix> DecodeStoredPrefix(const char* data, std::size_t length);
// A copy of a stored message addressed to one destination (a targeted resend).
std::vector<char> AddressStoredMessage(const std::vector<char>& message, uint32_t dstZYID);
