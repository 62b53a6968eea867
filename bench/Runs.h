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

RunResult RunFaldris(const Workload& workload, const LinkSetting& link);
RunResult RunEnet(const Workload& workload, const LinkSetting& link);
