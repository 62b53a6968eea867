/*
 * Runs one thread that clears ids at the server and closes sessions handed over by other threads.
 * Producers append under m_lock and then signal m_wake; WorkLists pops one entry per lock hold, so
 * neither ClearIIDSession nor the flush wait runs with the lock held, and producers are not held
 * up by a slow peer. Ids are worked before sessions.
 */
#include "transport/tcp/ClearRateor.h"

#include "outside/tamsel/ZyTick.h"
#include "transport/tcp/ZyTCPServer.h"
#include "transport/tcp/ZyTCPSession.h"
#include "transport/QuorixLog.h"

ClearRateor::ClearRateor(ZyTCPServer* server) : m_server(server) { StartZyThread(); }

ClearRateor::~ClearRateor() {
  {
    ZyAutoLock hold(&m_lock);
    m_run = false;
  }
  m_wake.SetZyEvent();
  WaitForZyThread();
  // ThreadMain tests m_run before it works the lists, so it can leave with entries still queued.
  // They are worked here, after the join, when no other thread drains them.
  WorkLists();
}

void ClearRateor::AddClearSession(std::shared_ptr<ZyTCPSession> session) {
  if (session == nullptr) {
    QX_LOG(LOG_WARN, "ClearRateor::AddClearSession", "clear sessin NUll\n");
    return;
  }
  {
    ZyAutoLock hold(&m_lock);
    m_sessions.push_back(std::move(session));
  }
  m_wake.SetZyEvent();
}

void ClearRateor::AddClearID(uint32_t sessionId, uint32_t zyId) {
  {
    ZyAutoLock hold(&m_lock);
    m_ids.emplace_back(sessionId, zyId);
  }
  m_wake.SetZyEvent();
}

void ClearRateor::ThreadMain() {
  while (true) {
    {
      ZyAutoLock hold(&m_lock);
      if (!m_run) return;
    }
    m_wake.WaitZyEvent(0);
    WorkLists();
  }
}

void ClearRateor::WorkLists() {
  while (true) {
    std::pair<uint32_t, uint32_t> ids;
    {
      ZyAutoLock hold(&m_lock);
      if (m_ids.empty()) break;
      ids = m_ids.front();
      m_ids.pop_front();
    }
    m_server->ClearIIDSession(ids.first, ids.second);
  }
  while (true) {
    std::shared_ptr<ZyTCPSession> session;
    {
      ZyAutoLock hold(&m_lock);
      if (m_sessions.empty()) break;
      session = std::move(m_sessions.front());
      m_sessions.pop_front();
    }
    // A connection ended on purpose (replaced, refused) lets its last
    // messages out before it closes.
    if (!session->IsDisconnected()) {
      for (uint32_t waited = 0; waited < kFlushMs && !session->IsDisconnected() && session->HasUnsent(); ++waited) {
        ZySleep(1);
      }
      session->CloseGracefully();
    }
    session->CloseRTSSession();
  }
}
