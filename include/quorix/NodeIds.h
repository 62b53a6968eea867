// The ranges of node ids: 0 is no id (a node not registered yet), ids below
// 0xFFFF are system nodes (the servers), and a server hands ordinary nodes
// 0xFFFF and above.
#pragma once

#include <cstdint>

constexpr uint32_t kFirstOrdinaryNodeId = 0xFFFF;

constexpr bool IsSystemNodeId(uint32_t id) { return id >= 1 && id < kFirstOrdinaryNodeId; }
