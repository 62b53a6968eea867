// What the WAN manager hands up to its host (the link API's router): status
// codes for the server connection (id 0), a peer or a pipe, and received
// messages. Calls come from the manager's own thread only, also for what a
// caller's call queued (the pipes a reconnect ends, a ladder that failed at
// once); the buffers are valid only during the call. The manager never holds its table
// lock while it calls here, so the host may call back into the manager.
#pragma once

#include <cstdint>

#include "outside/tamsel/RTSHead.h"

class EPZembrotMessage {
 public:
  virtual ~EPZembrotMessage() = default;
  virtual void OnUpdatePipeStatus(unsigned id, unsigned short status) { (void)id, (void)status; }
  // `head` is the message's head; `data` holds `len` bytes whose first 9 are
  // room for the head, the payload beginning at offset 9.
  virtual void OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) {
    (void)head, (void)data, (void)len;
  }
};
