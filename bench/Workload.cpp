/*
 * Draws a repeatable list of frame sizes from a seed, and writes and reads the stamp that turns a
 * payload into a latency. Stamp and reading use the steady clock, so both ends must run on one
 * machine.
 */
#include "bench/Workload.h"

#include <time.h>

#include <cstring>
#include <random>

Workload MakeWorkload(uint64_t seed, uint64_t totalBytes) {
  Workload w;
  std::mt19937_64 rng(seed);
  while (w.totalBytes < totalBytes) {
    // Mostly small messages, some large ones, as a media stream mixes them.
    uint32_t size = (rng() % 4 == 0) ? 2000 + static_cast<uint32_t>(rng() % 2000) : 64 + static_cast<uint32_t>(rng() % 900);
    w.sizes.push_back(size);
    w.totalBytes += size;
  }
  return w;
}

// Needs 12 bytes: the time in bytes 0 to 7, the index in 8 to 11. The smallest frame MakeWorkload
// draws has 64.
void StampPayload(std::vector<char>& payload, uint32_t index) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::memcpy(payload.data(), &now, sizeof now);
  std::memcpy(payload.data() + 8, &index, sizeof index);
}

double PayloadLatencyUs(const char* payload, std::size_t length) {
  if (length < 12) return 0;
  int64_t sent;
  std::memcpy(&sent, payload, sizeof sent);
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return static_cast<double>(now - sent) / 1000.0;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
