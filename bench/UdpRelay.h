// A seeded user-space UDP relay on loopback. Side A sends to PortA() and side
// B to PortB(); each datagram is dropped with the given chance (seeded, per
// direction) or forwarded to the other side after half the round trip. It
// counts every byte the two sides send.
//
// Thread: one relay thread polls both sockets and forwards due datagrams; it
// stops when the relay is destroyed. Lock: `m_lock` guards the counters read
// by other threads.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bench/UdpSocket.h"

class UdpRelay {
 public:
  UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, double loss, uint32_t roundTripMs, uint64_t seed);
  ~UdpRelay();

  uint16_t PortA() const { return m_fromA.Port(); }
  uint16_t PortB() const { return m_fromB.Port(); }
  uint64_t BytesSent();  // by both sides, dropped datagrams included

 private:
  void Run();

  sockaddr_in m_sideA;
  sockaddr_in m_sideB;
  double m_loss;
  uint32_t m_oneWayUs;
  uint64_t m_seed;
  UdpSocket m_fromA;  // side A sends here; datagrams to A leave from here
  UdpSocket m_fromB;
  std::atomic<bool> m_running{true};
  std::mutex m_lock;
  uint64_t m_bytes = 0;
  std::thread m_thread;
};
