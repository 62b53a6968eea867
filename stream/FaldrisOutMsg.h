// Upcalls of the sending half of a stream, implemented by its owner.
#pragma once

#include <cstdint>

class FaldrisOutMsg {
 public:
  virtual ~FaldrisOutMsg() = default;
  // The stream failed (NETSTATUS_QUIT).
  virtual void OnOutStatusUpdate(uint16_t code) = 0;
  // Send this datagram to the peer; the buffer is the sender's again once the
  // call returns.
  virtual void OnTranslateData(char* datagram, uint16_t length) = 0;
};
