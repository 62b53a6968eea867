#include "client/devices/model/NodeUid.h"

#include <atomic>
#include <cstdint>

namespace {
// Process-wide counters. They are taken on the user-interface thread, but a
// cloud event may serialise with it rather than run on it, so they are atomic.
std::atomic<std::uint32_t> g_nodeCounter{0};
std::atomic<std::uint32_t> g_cloudCounter{0};
}  // namespace

int NextNodeUID() { return static_cast<int>(++g_nodeCounter); }

int NextCloudNodeUID() { return static_cast<int>((++g_cloudCounter) | 0x80000000u); }

void ResetNodeUIDsForTest() {
  g_nodeCounter = 0;
  g_cloudCounter = 0;
}
