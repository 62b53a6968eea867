// The 9-byte head of control messages and stream frames, its message classes
// and levels. The record itself lives in the base library, whose queues carry
// it; this header adds what the transports and the stream share about it.
#pragma once

#include <cstdint>

#include "outside/tamsel/RTSHead.h"

// Message classes (bits 4-7 of byte 0).
enum : uint8_t {
  RTS_EVENT = 1,
  RTS_IBCMD = 2,
  RTS_OCMD = 3,
  RTS_MEDIA = 4,
  RTS_DATA = 5,
  RTS_KEEPLIVE = 6,
  RTS_KEEPLIVE_ACK = 7,
  RTS_CONNECT = 8,
  RTS_CONNECT_ACK = 9,
  RTS_CONNECT_FIN = 10,
  RTS_SRVCMD = 11,
  RTS_QUIT = 12,
  RTS_NATQUERY = 13,
  RTS_NATREPLY = 14,
};

// Frame levels (bits 2-3 of byte 0).
enum : uint8_t { RTS_LEVEL_NORMAL = 0, RTS_LEVEL_DROPPABLE = 1, RTS_LEVEL_IFRAME = 2, RTS_LEVEL_PFRAME = 3 };

// The protocol version everything this system sends carries (bits 0-1).
constexpr uint8_t kRTSProtocolVersion = 2;
