// Stream sequence numbers: 1, 2, ..., 65500, then 1 again (0 marks a control
// datagram and never numbers data).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "outside/tamsel/Log.h"

constexpr uint16_t kMaxStreamSeq = 65500;

constexpr bool IsStreamSeq(uint32_t seq) { return seq >= 1 && seq <= kMaxStreamSeq; }

// The successor: 65500 (and anything beyond, which is no sequence number) is
// followed by 1.
constexpr uint16_t NextSeq(uint16_t seq) { return seq >= kMaxStreamSeq ? 1 : static_cast<uint16_t>(seq + 1); }

// Successor steps from `from` to `to` (0 counts as the seq before 1).
constexpr int SeqDistance(uint16_t from, uint16_t to) {
  if (from == 0) return to;
  return ((static_cast<int>(to) - static_cast<int>(from)) % kMaxStreamSeq + kMaxStreamSeq) % kMaxStreamSeq;
}

// 0 when equal; within 10000 of each other the plain order (+1 when x > y,
// else -1); further apart the numbers lie across the wrap and the order is
// reversed.
inline int CompareSeq(uint16_t x, uint16_t y) {
  if (x == y) return 0;
  const int diff = std::abs(static_cast<int>(x) - static_cast<int>(y));
  if (diff <= 10000) return x > y ? 1 : -1;
  LOG_Print(LOG_TRACE, __FILE__, "CompareSeq", __LINE__, "Compare x=%d,y=%d", x, y);
  return x > y ? -1 : 1;
}
