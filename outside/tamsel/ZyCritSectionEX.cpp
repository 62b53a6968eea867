/*
 * Both lock calls first settle re-entry by the calling thread, then wait on one shared condition
 * variable until their own condition on the writer and the readers holds. Holders are recorded by
 * thread id, so an unlock must come from the thread that locked; a mismatched one is logged and
 * changes nothing. ZyAutoRWLock pairs the calls and unlocks only what it got.
 */
#include "outside/tamsel/ZyCritSectionEX.h"

#include <chrono>

#include "outside/tamsel/Log.h"

// The condition is tested with m_lock held, before sleeping and once more at the time-out, so a
// lock freed just then is still taken.
template <typename Ready>
bool ZyCritSectionEX::WaitUntil(std::unique_lock<std::mutex>& hold, uint32_t ms, Ready ready) {
  if (ms == 0) {
    m_changed.wait(hold, ready);
    return true;
  }
  return m_changed.wait_for(hold, std::chrono::milliseconds(ms), ready);
}

bool ZyCritSectionEX::RLock(uint32_t ms) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(m_lock);
  auto mine = m_readers.find(me);
  // A writer's shared locks are counted in m_readers too, so they outlast its UNWLock and keep
  // other writers out until UNRLock.
  if (mine != m_readers.end() || m_writer == me) {
    ++m_readers[me];
    return true;
  }
  if (!WaitUntil(hold, ms, [this] { return m_writer == std::thread::id() && m_writersWaiting == 0; })) {
    return false;
  }
  ++m_readers[me];
  return true;
}

void ZyCritSectionEX::UNRLock() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(m_lock);
  auto mine = m_readers.find(me);
  if (mine == m_readers.end()) {
    LOG_Print(LOG_ERROR, __FILE__, "ZyCritSectionEX::UNRLock", __LINE__, "shared unlock without a shared lock");
    return;
  }
  if (--mine->second == 0) {
    m_readers.erase(mine);
    m_changed.notify_all();
  }
}

bool ZyCritSectionEX::WLock(uint32_t ms) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(m_lock);
  // Comes before the m_readers test, so a writer that also holds it shared can still re-enter.
  if (m_writer == me) {
    ++m_writerDepth;
    return true;
  }
  if (m_readers.count(me) != 0) {
    LOG_Print(LOG_ERROR, __FILE__, "ZyCritSectionEX::WLock", __LINE__, "exclusive lock refused to a shared holder");
    return false;
  }
  ++m_writersWaiting;
  bool had = WaitUntil(hold, ms, [this] { return m_writer == std::thread::id() && m_readers.empty(); });
  --m_writersWaiting;
  if (!had) {
    m_changed.notify_all();  // readers held back by this writer may go on
    return false;
  }
  m_writer = me;
  m_writerDepth = 1;
  return true;
}

void ZyCritSectionEX::UNWLock() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_writer != std::this_thread::get_id()) {
    LOG_Print(LOG_ERROR, __FILE__, "ZyCritSectionEX::UNWLock", __LINE__, "exclusive unlock by a non-holder");
    return;
  }
  if (--m_writerDepth == 0) {
    m_writer = std::thread::id();
    m_changed.notify_all();
  }
}

ZyAutoRWLock::ZyAutoRWLock(ZyCritSectionEX* section, short mode) : m_section(section), m_shared(mode != 0) {
  if (m_section == nullptr) return;
  m_locked = m_shared ? m_section->RLock(0) : m_section->WLock(0);
}

ZyAutoRWLock::~ZyAutoRWLock() {
  if (m_section == nullptr || !m_locked) return;
  if (m_shared) {
    m_section->UNRLock();
  } else {
    m_section->UNWLock();
  }
}
