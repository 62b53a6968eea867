// Status codes of the transports and streams.
#pragma once

#include <cstdint>

enum : uint16_t {
  NETSTATUS_SUBSTREAM_ERROR = 1,  // a stream chunk named a substream beyond the count
  NETSTATUS_CONNECT_FAIL = 6,
  NETSTATUS_DISCONNECT = 7,
  NETSTATUS_OUT = 8,
  NETSTATUS_ACCEPTED = 9,
  NETSTATUS_SUCCESS = 10,
  NETSTATUS_QUIT = 12,
  NETSTATUS_KEEPLIVE = 16,
};
