// The 12-bit connection index that the connecting side of a UDP handshake
// chooses. One counter serves every WAN transport of the process and another
// every LAN transport: the first draw is random (1..4095, from a private
// generator), each later index is the last one + 1, and 4096 starts again at
// 10. Lock-free: two transports that connect at once get different indexes.
#pragma once

#include <atomic>
#include <cstdint>

class ZyConnectionIndex {
 public:
  static constexpr uint16_t kRestart = 10;
  static constexpr uint16_t kLimit = 4096;

  // The index for the next handshake.
  uint16_t Next();
  // The counter's value (0: not drawn yet); setting it is for tests.
  uint16_t Peek() const { return m_counter.load(); }
  void Set(uint16_t value) { m_counter.store(value); }

 private:
  std::atomic<uint16_t> m_counter{0};
};

ZyConnectionIndex& WanConnectionIndex();
ZyConnectionIndex& LanConnectionIndex();
