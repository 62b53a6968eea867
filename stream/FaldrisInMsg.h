// Upcalls of the receiving half of a stream, implemented by its owner.
#pragma once

#include <cstdint>

#include "quorix/RTSHead.h"

class FaldrisInMsg {
 public:
  virtual ~FaldrisInMsg() = default;
  // NETSTATUS_KEEPLIVE after each accepted datagram outside TCP mode,
  // NETSTATUS_SUBSTREAM_ERROR for a chunk of an unknown substream, NETSTATUS_QUIT
  // when the sender has given up data this receiver still needs.
  virtual void OnInStatusUpdate(uint16_t code) = 0;
  // Send this control datagram to the peer; the buffer is freed after the call.
  virtual void OnTranslateData(char* datagram, uint16_t length) = 0;
  // One complete frame (`frame` starts with its head, `length` is the head's
  // length field), or a control datagram that reached the stream (from its
  // head on). The buffer is valid during the call only.
  virtual void OnReachOnePacket(uint16_t substream, _RTSHead& head, char* frame, uint16_t length) = 0;
};
