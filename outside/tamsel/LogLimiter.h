// Log lines on paths that a caller or a peer can drive in a loop (a write
// refused again and again, a send to a neighbour that is gone): the first
// occurrence of each key (a pipe, a peer, a destination) is written at once,
// later ones of the same key at most once an interval, and that line says how
// many were held back since the key's line before. A loop of a million
// refused writes leaves a few lines, and the first one still names its pipe
// and why.
//
// A limiter keeps at most kKeys keys; a key beyond them takes the place of
// one whose line is an interval old, else all such keys share one more entry,
// so however many keys a loop runs through, a limiter writes at most
// kKeys + 1 lines an interval. Time is Tamsel's tick (ZyMSGetTick), which
// tests can move. Thread-safe: `m_lock` guards the entries and is a leaf lock
// (the line itself is written after it is released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class ZyLogLimiter {
 public:
  static constexpr uint32_t kDefaultIntervalMs = 10000;
  static constexpr std::size_t kKeys = 64;

  explicit ZyLogLimiter(uint32_t intervalMs = kDefaultIntervalMs) : m_intervalMs(intervalMs) {}
  ZyLogLimiter(const ZyLogLimiter&) = delete;
  ZyLogLimiter& operator=(const ZyLogLimiter&) = delete;

  // Whether this occurrence of `key` is to be written now; when it is,
  // `*held` is the number of occurrences of the key held back since its last
  // written line and `*heldMs` the time since that line (both 0 on a key's
  // first line).
  bool Admit(uint64_t key, uint32_t* held, uint32_t* heldMs);

 private:
  struct Entry {
    uint64_t key = 0;
    uint32_t writtenAt = 0;
    uint32_t held = 0;
  };
  bool AdmitEntry(Entry& entry, uint32_t now, uint32_t* held, uint32_t* heldMs);

  const uint32_t m_intervalMs;
  std::mutex m_lock;
  std::vector<Entry> m_entries;
  bool m_overflowUsed = false;
  Entry m_overflow;
};

// LOG_Print through a limiter: written when the level is enabled and the
// limiter admits the occurrence of `key`; a line that follows held-back
// occurrences ends with their count ("; 41 more like it in 10 s").
void LOG_PrintLimited(ZyLogLimiter& limiter, uint64_t key, int level, const char* file, const char* function,
                      int line, const char* format, ...) __attribute__((format(printf, 7, 8)));
