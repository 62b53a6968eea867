// One direction of an in-memory datagram link with seeded loss, duplication,
// reordering and delay, driven by the caller's clock. Not thread-safe: one
// thread sends and delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

struct LinkProfile {
  double loss = 0;        // chance that a datagram is dropped
  double duplicate = 0;   // chance that a datagram arrives twice
  double reorder = 0;     // chance that a datagram is held back by up to reorderMs
  uint32_t delayMs = 0;   // one-way delay of every datagram
  uint32_t reorderMs = 20;
};

class LossyLink {
 public:
  LossyLink(const LinkProfile& profile, uint64_t seed);

  void Send(const char* data, std::size_t length, uint32_t now);
  // Hands every datagram due by `now` to `deliver`, earliest first.
  void DeliverDue(uint32_t now, const std::function<void(std::vector<char>&)>& deliver);
  bool IsEmpty() const { return m_queue.empty(); }

  uint64_t Sent() const { return m_sent; }
  uint64_t SentBytes() const { return m_sentBytes; }
  uint64_t Dropped() const { return m_dropped; }

 private:
  struct InFlight {
    uint32_t due;
    uint64_t serial;
    std::vector<char> bytes;
    bool operator>(const InFlight& other) const {
      return due != other.due ? static_cast<int32_t>(due - other.due) > 0 : serial > other.serial;
    }
  };
  void Enqueue(const char* data, std::size_t length, uint32_t now);

  LinkProfile m_profile;
  std::mt19937_64 m_rng;
  std::uniform_real_distribution<double> m_chance{0.0, 1.0};
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<InFlight>> m_queue;
  uint64_t m_serial = 0;
  uint64_t m_sent = 0;
  uint64_t m_sentBytes = 0;
  uint64_t m_dropped = 0;
};
