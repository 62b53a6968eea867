// What an endpoint hands up to its manager: status codes and received data,
// tagged with the endpoint's id. The WAN manager and the LAN manager implement
// it. Calls arrive on the transports' own threads, several at once; the data
// is valid only during the call.
#pragma once

#include <cstdint>

#include "quorix/RTSHead.h"

class EPNodeMessage {
 public:
  virtual void OnUpdateEPStatus(uint32_t dstZYID, uint32_t epid, uint16_t status) {
    (void)dstZYID, (void)epid, (void)status;
  }
  virtual void OnReceiveData(uint32_t epid, uint16_t level, _RTSHead& head, char* data, uint16_t length) {
    (void)epid, (void)level, (void)head, (void)data, (void)length;
  }

 protected:
  // Managers are never deleted through this interface.
  ~EPNodeMessage() = default;
};
