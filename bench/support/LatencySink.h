#pragma once
// What the receiving side of a benchmark counts: messages, bytes and the
// one-way latency of each, from a send time (steady clock, nanoseconds) in
// the first 8 bytes of every payload. Thread-safe.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace bench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class LatencySink {
 public:
  void Take(const char* payload, std::size_t length) {
    if (length < 8) return;
    int64_t stamp = 0;
    std::memcpy(&stamp, payload, 8);
    const int64_t latency = NowNs() - stamp;
    std::lock_guard<std::mutex> hold(m_lock);
    m_latencies.push_back(latency);
    m_bytes += length;
    m_frames.fetch_add(1);
  }
  uint64_t Frames() const { return m_frames.load(); }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
  }
  double PercentileMs(double p) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_latencies.empty()) return 0;
    std::vector<int64_t> sorted = m_latencies;
    std::sort(sorted.begin(), sorted.end());
    return static_cast<double>(sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))]) / 1e6;
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_latencies.clear();
    m_bytes = 0;
    m_frames.store(0);
  }

 private:
  std::mutex m_lock;
  std::vector<int64_t> m_latencies;
  uint64_t m_bytes = 0;
  std::atomic<uint64_t> m_frames{0};
};

}  // namespace bench
