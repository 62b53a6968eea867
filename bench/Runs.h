// One transfer of a workload through a relay of the given loss and round trip.
#pragma once

#include <cstdint>

#include "bench/Workload.h"

struct LinkSetting {
  double loss;
  uint32_t roundTripMs;
  uint64_t seed;
  double timeLimitSeconds;
};

// How an ENet run carries the frames: straight through the relay, or through
// the relay to a forwarding ENet host in a process of its own that sends each
// frame on to the receiver (a relayed path); as fast as the backlog allows, or
// at a rate.
struct EnetPlan {
  bool forwarded = false;
  double framesPerSecond = 0;  // 0: as fast as the backlog allows
};

RunResult RunFaldris(const Workload& workload, const LinkSetting& link);
RunResult RunEnet(const Workload& workload, const LinkSetting& link, const EnetPlan& plan = {});
