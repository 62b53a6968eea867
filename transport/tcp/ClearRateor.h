// The TCP server's deferred clearing: broken connections' node ids are
// cleared and their sessions deleted on this thread, away from the threads
// that reported them (the event loop above all, which a session's deletion
// waits for).
//
// Thread: one, started at construction and stopped by the destructor (flag,
// wake, join). Lock: `m_lock` guards both lists; producers are the server's
// threads. A connection that is still up is released once its queued output
// went out (at most kFlushMs) and closed with a FIN after it, so that a
// refusal sent just before reaches the peer. Its stream session is closed
// then, so a sender still waiting in it leaves; the connection itself goes
// with the last reference (this thread's, or such a sender's).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "outside/tamsel/ZyCritSection.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"

class ZyTCPServer;
class ZyTCPSession;

class ClearRateor : public ZyThread {
 public:
  static constexpr uint32_t kFlushMs = 500;

  explicit ClearRateor(ZyTCPServer* server);
  ~ClearRateor() override;

  void AddClearSession(std::shared_ptr<ZyTCPSession> session);
  void AddClearID(uint32_t sessionId, uint32_t zyId);
  void ThreadMain() override;

 private:
  void WorkLists();

  ZyTCPServer* m_server;
  bool m_run = true;  // guarded by m_lock
  std::deque<std::shared_ptr<ZyTCPSession>> m_sessions;
  std::deque<std::pair<uint32_t, uint32_t>> m_ids;
  ZyCritSection m_lock;
  ZyEvent m_wake;
};
