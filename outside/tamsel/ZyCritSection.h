// A re-entrant lock: the thread that holds it may lock it again and must
// unlock it as often. ZyAutoLock holds one for its own lifetime.
#pragma once

#include <mutex>

class ZyCritSection {
 public:
  ZyCritSection() = default;
  ZyCritSection(const ZyCritSection&) = delete;
  ZyCritSection& operator=(const ZyCritSection&) = delete;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

  // For std::lock_guard, std::unique_lock and condition_variable_any.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class ZyAutoLock {
 public:
  explicit ZyAutoLock(ZyCritSection* section) : m_section(section) {
    if (m_section != nullptr) m_section->Lock();
  }
  ~ZyAutoLock() {
    if (m_section != nullptr) m_section->Unlock();
  }
  ZyAutoLock(const ZyAutoLock&) = delete;
  ZyAutoLock& operator=(const ZyAutoLock&) = delete;

 private:
  ZyCritSection* m_section;
};
