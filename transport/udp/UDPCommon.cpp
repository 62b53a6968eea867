/*
 * Holds the copying constructor of a control queue item and the lock-free counters that number
 * handshakes, one for WAN and one for LAN.
 */
#include <mutex>
#include <random>

#include "transport/udp/ConnectionIndex.h"
#include "transport/udp/ZyUDPData.h"

ZyUDPData::ZyUDPData(const char* data, std::size_t len, const std::string& ip, uint16_t port, uint16_t cmd)
    : m_ip(ip), m_port(port), m_cmd(cmd) {
  if (data == nullptr || len == 0) return;
  m_buf.reserve(len + 1);
  m_buf.assign(data, data + len);
  m_buf.push_back('\0');
}

namespace {
// 1..4095 from a generator of the library's own, seeded once by the system.
uint16_t DrawIndex() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(1, ZyConnectionIndex::kLimit - 1)(generator));
}
}  // namespace

uint16_t ZyConnectionIndex::Next() {
  uint16_t current = m_counter.load();
  for (;;) {
    uint16_t value = current == 0 ? DrawIndex() : current;
    if (value >= kLimit) value = kRestart;
    // The exchange fails when another thread moved the counter first; it then reloads `current`
    // and the loop computes afresh. From 4095 the call returns 4095 and stores 4096; the next one
    // turns that into 10 and stores 11.
    if (m_counter.compare_exchange_weak(current, static_cast<uint16_t>(value + 1))) return value;
  }
}

ZyConnectionIndex& WanConnectionIndex() {
  static ZyConnectionIndex counter;
  return counter;
}

ZyConnectionIndex& LanConnectionIndex() {
  static ZyConnectionIndex counter;
  return counter;
}
