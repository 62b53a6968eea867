/*
 * Receives datagrams on two sockets, drops some by a seeded chance and holds the others in a queue
 * ordered by due time until they go out to the other side. One thread, started by the constructor
 * and joined by the destructor, does all of this; what is still queued at the end is discarded. A
 * datagram leaves from the socket its target itself sends to, so each side sees a single peer
 * address.
 */
#include "bench/UdpRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <queue>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  Clock::time_point due;
  uint64_t serial;
  bool toB;
  std::vector<char> bytes;
  // With std::greater this puts the earliest due time on top; equal times fall back to arrival
  // order.
  bool operator>(const Pending& o) const { return due != o.due ? due > o.due : serial > o.serial; }
};

}  // namespace

UdpRelay::UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, double loss, uint32_t roundTripMs,
                   uint64_t seed)
    : m_sideA(sideA), m_sideB(sideB), m_loss(loss), m_oneWayUs(roundTripMs * 500), m_seed(seed) {
  m_thread = std::thread([this] { Run(); });
}

UdpRelay::~UdpRelay() {
  m_running = false;
  m_thread.join();
}

uint64_t UdpRelay::BytesSent() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bytes;
}

void UdpRelay::Run() {
  // One generator per direction, so the traffic one way doesn't shift the drops of the other.
  std::mt19937_64 rngAB(m_seed), rngBA(m_seed ^ 0x5bd1e995u);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
  uint64_t serial = 0;
  std::vector<char> buffer(65536);
  while (m_running) {
    const auto now = Clock::now();
    while (!queue.empty() && queue.top().due <= now) {
      // `p` refers into the queue, so the pop has to come after the send.
      const Pending& p = queue.top();
      if (p.toB) {
        m_fromB.SendTo(m_sideB, p.bytes.data(), p.bytes.size());
      } else {
        m_fromA.SendTo(m_sideA, p.bytes.data(), p.bytes.size());
      }
      queue.pop();
    }
    // At most 5 ms, so that the loop soon sees `m_running` fall.
    int waitMs = 5;
    if (!queue.empty()) {
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(queue.top().due - Clock::now()).count();
      waitMs = static_cast<int>(std::max<long>(0, std::min<long>(until, 5)));
    }
    pollfd fds[2] = {{m_fromA.Fd(), POLLIN, 0}, {m_fromB.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, waitMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      for (;;) {
        long n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        {
          std::lock_guard<std::mutex> hold(m_lock);
          m_bytes += static_cast<uint64_t>(n);
        }
        const bool toB = i == 0;
        if (m_loss > 0 && chance(toB ? rngAB : rngBA) < m_loss) continue;
        queue.push(Pending{Clock::now() + std::chrono::microseconds(m_oneWayUs), serial++, toB,
                           std::vector<char>(buffer.begin(), buffer.begin() + n)});
      }
    }
  }
}
