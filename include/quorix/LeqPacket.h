// One pending request of a UDP control worker: a control message that is
// resent until a fitting answer comes or its resends run out. At most one
// per peer address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _LeqPacket {
  uint16_t cmd = 0;        // the message class sent
  std::vector<char> data;  // the payload text and a zero byte; empty without payload
  std::string ip;          // where it goes
  uint16_t port = 0;
  uint16_t sent = 0;       // resends so far
  uint16_t maxSends = 8;   // resends allowed
  uint8_t viaRecord = 0;   // 1: resent to the peer record there (its index); 0: to the bare address

  // The payload length with its zero byte (0 without payload).
  uint16_t GetLength() const { return static_cast<uint16_t>(data.size()); }
};
