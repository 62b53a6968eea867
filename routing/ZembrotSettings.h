// Process-wide settings of the route manager library: the timed resend of
// acknowledged pipe data and the bound of the WAN manager's queue. Read when
// used; a change applies from then on. Thread-safe.
#pragma once

#include <cstdint>

struct ZembrotSettings {
  // Acknowledged (level-0) pipe data at its origin: a held message that no
  // destination acknowledged within this long of its last send goes again on
  // the pipe's route, with every message held after it (the destination
  // took those for ahead of a missing one), at most `ackedResendTries`
  // times. After that it waits for a route change; a writer waiting for room
  // behind it still gives up after the store's own wait. The interval is
  // well above what a stream takes to recover a lost datagram (its last-seq
  // request comes every 500 ms), so that a slow acknowledgement is not
  // answered with a copy.
  uint32_t ackedResendMs = 5000;
  uint16_t ackedResendTries = 30;
  // The WAN manager's queue of received messages: once it holds this many
  // bytes of pipe messages, further media and sequenced data are dropped,
  // media until the pipe's next key frame; level-0 data and acknowledgements
  // (bounded at their origin's store) and commands and statuses are always
  // queued, and what came past the bound is counted.
  uint32_t managerQueueBytes = 32u << 20;
};

ZembrotSettings GetZembrotSettings();
void SetZembrotSettings(const ZembrotSettings& settings);
