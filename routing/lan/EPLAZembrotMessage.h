// What the LAN manager hands to its host: the statuses of LAN peers and the
// messages they send. Called on the manager's thread (statuses, class 3 and
// announcements) and on its dispatch thread (pipe media and data, classes 4
// and 5), so two calls may run at once. `data` is valid only during the call
// and, except for announcements, begins with the 9-byte head.
#pragma once

#include "outside/tamsel/RTSHead.h"

class EPLAZembrotMessage {
 public:
  virtual ~EPLAZembrotMessage() = default;
  // `id` is the peer's LAN id.
  virtual void OnUpdateLANPipeStatus(unsigned short id, unsigned short status) { (void)id, (void)status; }
  // `id` is the sending peer's LAN id (0 for a control message that came
  // through no stream session). An announcement (class 11) arrives as its
  // command text without head.
  virtual void OnReceiveLANPipeData(unsigned short id, _RTSHead& head, char* data, unsigned short len) {
    (void)id, (void)head, (void)data, (void)len;
  }
};
