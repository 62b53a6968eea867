/*
 * Runs ThreadMain on one std::thread whose handle, while joinable, marks the object as started,
 * even after ThreadMain has returned.
 */
#include "outside/tamsel/ZyThread.h"

#include <system_error>

#include "outside/tamsel/Log.h"

ZyThread::~ZyThread() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_thread.joinable()) return;
  // A thread that joined itself would wait forever, so it is detached instead.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

bool ZyThread::StartZyThread() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_thread.joinable()) return false;
  try {
    m_thread = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error& e) {
    LOG_Print(LOG_ERROR, __FILE__, "ZyThread::StartZyThread", __LINE__, "thread start failed: %s", e.what());
    return false;
  }
  return true;
}

void ZyThread::WaitForZyThread() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    // Moving the handle out lets the join run without the lock, which other calls need.
    finished = std::move(m_thread);
  }
  finished.join();
}

bool ZyThread::IsZyThreadStarted() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_thread.joinable();
}
