// A reader-writer lock with time-outs.
//
// RLock(ms) takes it shared, WLock(ms) exclusive; 0 waits without limit, and a
// lock that is not had within ms milliseconds (monotonic clock) reports false.
// Re-entry: a thread that holds it shared may take it shared again at once, even
// while a writer waits (so a nested reader never deadlocks against a waiting
// writer); the writer may take it exclusive or shared again. A thread that holds
// it only shared cannot upgrade: WLock then reports false at once, since two
// upgrading readers would wait for each other for ever. New readers wait while
// a writer waits, so writers are not starved.
//
// Lock: `m_lock` guards every field below; `m_changed` is signalled whenever a
// holder leaves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class ZyCritSectionEX {
 public:
  ZyCritSectionEX() = default;
  ZyCritSectionEX(const ZyCritSectionEX&) = delete;
  ZyCritSectionEX& operator=(const ZyCritSectionEX&) = delete;

  bool RLock(uint32_t ms);
  void UNRLock();
  bool WLock(uint32_t ms);
  void UNWLock();

 private:
  template <typename Ready>
  bool WaitUntil(std::unique_lock<std::mutex>& hold, uint32_t ms, Ready ready);

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::thread::id m_writer;               // the exclusive holder, or none
  int m_writerDepth = 0;                  // its exclusive re-entries
  int m_writersWaiting = 0;
  std::map<std::thread::id, int> m_readers;  // shared holders and their depth
};

// Holds a ZyCritSectionEX for its lifetime, without time limit: mode 0
// exclusive, 1 shared. IsLocked() is false only for a refused upgrade.
class ZyAutoRWLock {
 public:
  ZyAutoRWLock(ZyCritSectionEX* section, short mode);
  ~ZyAutoRWLock();
  ZyAutoRWLock(const ZyAutoRWLock&) = delete;
  ZyAutoRWLock& operator=(const ZyAutoRWLock&) = delete;

  bool IsLocked() const { return m_locked; }

 private:
  ZyCritSectionEX* m_section;
  bool m_shared;
  bool m_locked = false;
};
