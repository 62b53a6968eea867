/*
 * Relays datagrams between two UDP endpoints and disturbs them on the way. A single thread does
 * all receiving, queueing and sending; side A talks only to `m_fromA` and side B only to
 * `m_fromB`, so a datagram from A leaves through B's socket. Each arrival is counted, tested
 * against the drop rules, then subjected to random loss, duplication and delay. The public methods
 * share counters, rules and the switch request with the thread under `m_lock`.
 */
#include "stream/testing/UdpRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <queue>
#include <random>

#include "quorix/DatagramPrefix.h"

namespace {

using Clock = std::chrono::steady_clock;

// The inverted comparison makes the priority queue yield the earliest due time first; the serial
// keeps arrival order between equal times.
struct Pending {
  Clock::time_point due;
  uint64_t serial;
  bool toB;
  std::vector<char> bytes;
  bool operator>(const Pending& o) const { return due != o.due ? due > o.due : serial > o.serial; }
};

// The class of a control message (sequence 0, word of at least 208), or -1.
int ControlClass(const std::vector<char>& bytes) {
  // The class is in the upper four bits of the first byte after the prefix, so that byte must
  // exist. The unsigned cast keeps the result in 0 to 15: 0x95 gives 9, not a negative number.
  if (bytes.size() < DatagramPrefix::kSize + 1) return -1;
  const DatagramPrefix prefix = DatagramPrefix::FromBytes(bytes.data());
  if (prefix.GetSeq() != 0 || prefix.GetWord() < kMinControlWord) return -1;
  return static_cast<uint8_t>(bytes[DatagramPrefix::kSize]) >> 4;
}

int Sequence(const std::vector<char>& bytes) {
  if (bytes.size() < 2) return -1;
  return DatagramPrefix::FromBytes(bytes.data()).GetSeq();
}

}  // namespace

// Half of the round trip each way, kept in microseconds (half of 1 ms is
// not 0).
UdpRelay::UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, double loss, uint32_t roundTripMs,
                   uint64_t seed, uint32_t bindAddress)
    : UdpRelay(sideA, sideB, LinkProfile{loss, 0, 0, 0, 20}, LinkProfile{loss, 0, 0, 0, 20}, seed,
               roundTripMs * 500, bindAddress) {}

// `UINT32_MAX` tells the private constructor to take each direction's delay from its profile.
UdpRelay::UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, const LinkProfile& aToB,
                   const LinkProfile& bToA, uint64_t seed)
    : UdpRelay(sideA, sideB, aToB, bToA, seed, UINT32_MAX, INADDR_LOOPBACK) {}

UdpRelay::UdpRelay(const sockaddr_in& sideA, const sockaddr_in& sideB, const LinkProfile& aToB,
                   const LinkProfile& bToA, uint64_t seed, uint32_t oneWayUs, uint32_t bindAddress)
    : m_sideA(sideA), m_sideB(sideB), m_profiles{aToB, bToA}, m_seed(seed), m_bindAddress(bindAddress),
      m_fromA(std::make_unique<UdpSocket>(bindAddress)), m_fromB(std::make_unique<UdpSocket>(bindAddress)) {
  // Index 0 is A to B here, as in `m_profiles` and the generators in `Run`; `m_seen` uses index 1
  // for that direction.
  m_delayUs[0] = oneWayUs != UINT32_MAX ? oneWayUs : aToB.delayMs * 1000;
  m_delayUs[1] = oneWayUs != UINT32_MAX ? oneWayUs : bToA.delayMs * 1000;
  m_portA.store(m_fromA->Port());
  m_portB.store(m_fromB->Port());
  // Started last, because `Run` uses the fields set above.
  m_thread = std::thread([this] { Run(); });
}

// `Run` waits at most 5 ms in a poll, so it soon sees the flag. Datagrams still queued are
// discarded.
UdpRelay::~UdpRelay() {
  m_running = false;
  m_switched.notify_all();
  m_thread.join();
}

// Counts bytes as they arrive from both sides, so dropped datagrams are included and duplicates
// count once.
uint64_t UdpRelay::BytesSent() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bytes;
}

void UdpRelay::AddDropRule(const RelayDropRule& rule) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_rules.push_back(Rule{rule, 0, 0});
}

void UdpRelay::ClearDropRules() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_rules.clear();
}

uint64_t UdpRelay::Seen(bool toB, int msgClass) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Slot 0 holds datagrams that are not control messages (-1), so class 9 is in slot 10.
  if (msgClass < -1 || msgClass > 15) return 0;
  return m_seen[toB ? 1 : 0][static_cast<std::size_t>(msgClass + 1)];
}

uint64_t UdpRelay::DroppedByRules() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_ruleDrops;
}

uint64_t UdpRelay::DroppedByLoss() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lossDrops;
}

// Blocks until the thread has replaced the socket or the relay stops. The swap is left to the
// thread because it uses the sockets without a lock.
void UdpRelay::SwitchSourcePort(bool towardB) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_switchRequest = towardB ? 1 : 2;
  m_switched.wait(hold, [this] { return m_switchRequest == 0 || !m_running; });
}

bool UdpRelay::DroppedByRule(bool toB, const std::vector<char>& bytes) {
  const int msgClass = ControlClass(bytes);
  const int sequence = Sequence(bytes);
  std::lock_guard<std::mutex> hold(m_lock);
  // Counted before the rules are tried, so `Seen` includes datagrams that are then dropped.
  ++m_seen[toB ? 1 : 0][static_cast<std::size_t>(msgClass + 1)];
  for (Rule& r : m_rules) {
    const RelayDropRule& rule = r.rule;
    if (rule.direction == RelayDirection::AToB && !toB) continue;
    if (rule.direction == RelayDirection::BToA && toB) continue;
    if (rule.msgClass >= 0 && rule.msgClass != msgClass) continue;
    if (rule.sequence >= 0 && rule.sequence != sequence) continue;
    // With skip 2 and count 3, the first two matches pass, the next three are dropped and later
    // ones pass. A rule that is skipping or used up does not end the search; a later rule may
    // still drop the datagram.
    if (r.skipped < rule.skip) {
      ++r.skipped;
      continue;
    }
    if (rule.count >= 0 && r.dropped >= rule.count) continue;
    ++r.dropped;
    ++m_ruleDrops;
    return true;
  }
  return false;
}

void UdpRelay::Run() {
  // One generator per direction, so traffic one way does not shift the random draws of the other.
  std::mt19937_64 rngs[2] = {std::mt19937_64(m_seed), std::mt19937_64(m_seed ^ 0x5bd1e995u)};
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
  uint64_t serial = 0;
  std::vector<char> buffer(65536);
  while (m_running) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_switchRequest != 0) {
        std::unique_ptr<UdpSocket>& socket = m_switchRequest == 1 ? m_fromB : m_fromA;
        // The new socket is opened while the old one still exists, so the two cannot share a port.
        auto fresh = std::make_unique<UdpSocket>(m_bindAddress);
        socket.swap(fresh);
        (m_switchRequest == 1 ? m_portB : m_portA).store(socket->Port());
        m_switchRequest = 0;
        m_switched.notify_all();
      }
    }
    const auto now = Clock::now();
    while (!queue.empty() && queue.top().due <= now) {
      // `p` refers into the queue, so the entry is popped only after it has been sent.
      const Pending& p = queue.top();
      if (p.toB) {
        m_fromB->SendTo(m_sideB, p.bytes.data(), p.bytes.size());
      } else {
        m_fromA->SendTo(m_sideA, p.bytes.data(), p.bytes.size());
      }
      queue.pop();
    }
    int waitMs = 5;
    if (!queue.empty()) {
      // Rounded down to whole milliseconds: 2.7 ms left waits 2, and less than 1 ms polls without
      // waiting. The cap of 5 lets the loop notice a stop or switch request.
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(queue.top().due - Clock::now()).count();
      waitMs = static_cast<int>(std::max<long>(0, std::min<long>(until, 5)));
    }
    pollfd fds[2] = {{m_fromA->Fd(), POLLIN, 0}, {m_fromB->Fd(), POLLIN, 0}};
    if (::poll(fds, 2, waitMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // Empties the socket; `recv` returns a negative value once nothing is waiting.
      for (;;) {
        const long n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) break;
        {
          std::lock_guard<std::mutex> hold(m_lock);
          m_bytes += static_cast<uint64_t>(n);
        }
        const bool toB = i == 0;
        std::vector<char> bytes(buffer.begin(), buffer.begin() + n);
        if (DroppedByRule(toB, bytes)) continue;
        const LinkProfile& profile = m_profiles[toB ? 0 : 1];
        std::mt19937_64& rng = rngs[toB ? 0 : 1];
        if (profile.loss > 0 && chance(rng) < profile.loss) {
          std::lock_guard<std::mutex> hold(m_lock);
          ++m_lossDrops;
          continue;
        }
        const int copies = profile.duplicate > 0 && chance(rng) < profile.duplicate ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
          // Each copy gets its own due time and hold-back, so duplicates can arrive apart. With
          // `reorderMs` 20 the extra delay is 1 to 20 ms.
          auto due = Clock::now() + std::chrono::microseconds(m_delayUs[toB ? 0 : 1]);
          if (profile.reorder > 0 && profile.reorderMs > 0 && chance(rng) < profile.reorder) {
            due += std::chrono::milliseconds(1 + rng() % profile.reorderMs);
          }
          queue.push(Pending{due, serial++, toB, bytes});
        }
      }
    }
  }
}
