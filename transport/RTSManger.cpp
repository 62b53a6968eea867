/*
 * Keeps sessions in a table by peer address, with a second index by peer id, and routes data
 * between them and the callers. `m_byAddress` owns the sessions while `m_byId` holds plain
 * pointers to them, so a session that goes must leave both maps under one hold of `m_sessionLock`.
 * Received data is queued by PushInRTSData and reaches its session on the manager's own thread;
 * sends run straight through on the caller's thread. Two pump threads call the sessions' periodic
 * checks. The lock is taken with mode 0 where a map changes and with mode 1 where the maps are
 * only read.
 */
#include "quorix/RTSManger.h"

#include "outside/tamsel/ZyTick.h"
#include "quorix/ZyRTSSession.h"
#include "transport/QuorixLog.h"

// ---- pumps -------------------------------------------------------------------

RTSMangerHelpr::~RTSMangerHelpr() {
  // The thread is joined while the object still exists, because ThreadMain reads `m_running` and
  // `m_manager` on each turn. The flag has to fall first, or the join would not end.
  StopHelpr();
  WaitForZyThread();
}

bool RTSMangerHelpr::RunHelpr() {
  // Set before the thread starts: ThreadMain tests the flag first and would return at once on
  // false.
  m_running.store(true);
  return StartZyThread();
}

void RTSMangerHelpr::StopHelpr() { m_running.store(false); }

void RTSMangerHelpr::ThreadMain() {
  while (m_running.load()) {
    m_manager->CheckRTSSession();
    ZySleep(1);
  }
}

RTSMangerHelprEx::~RTSMangerHelprEx() {
  StopHelprEx();
  WaitForZyThread();
}

bool RTSMangerHelprEx::RunHelprEx() {
  m_running.store(true);
  return StartZyThread();
}

void RTSMangerHelprEx::StopHelprEx() { m_running.store(false); }

void RTSMangerHelprEx::ThreadMain() {
  while (m_running.load()) {
    m_manager->CheckRTSSessionEx();
    ZySleep(1);
  }
}

// ---- manager -----------------------------------------------------------------

RTSManger::RTSManger(ZyNetInter* owner, uint32_t ownZYID, uint16_t index, bool useDstId)
    : m_owner(owner), m_useDstId(useDstId), m_ownZYID(ownZYID), m_index(index) {
  m_sendPump = std::make_unique<RTSMangerHelpr>(this);
  m_resendPump = std::make_unique<RTSMangerHelprEx>(this);
  // A pump may call back into the manager before this constructor returns. The maps and the lock
  // are members, built before this body runs, so an early pass simply finds no sessions.
  m_sendPump->RunHelpr();
  m_resendPump->RunHelprEx();
  StartZyThread();
}

RTSManger::~RTSManger() {
  // The order matters: the flag falls, the queue is emptied, each pump is joined by its own
  // destructor, then the manager's thread is woken and joined.
  m_running.store(false);
  ClearRTSPool();
  m_sendPump.reset();
  m_resendPump.reset();
  // The thread may be waiting on an empty queue; without this signal it would not get back to its
  // test of `m_running`.
  m_inbound.SetZyEvent();
  WaitForZyThread();
  // The sessions go last, when neither the pumps nor the manager's thread can still be using them.
  ClearRTSession();
}

void RTSManger::ThreadMain() {
  while (m_running.load()) {
    // PushInRTSData queues the item before it signals, so a thread woken by that signal finds the
    // size above zero here.
    if (GetRTSPoolRealSize() == 0) {
      m_inbound.WaitZyEvent(0);
      continue;
    }
    std::unique_ptr<RTSData> item = PopRTSUDPData();
    if (!item) {
      QX_LOG(LOG_INFO, "RTSManger::ThreadMain", "PLS Check RTSData NULL.");
      continue;
    }
    DoRTSData(*item);
  }
}

void RTSManger::DoRTSData(RTSData& item) {
  // Held until the session has taken the data, so that DelRTSession or NewRTSession cannot destroy
  // it in between. Data from an address without a session is logged and dropped; it does not
  // create one. An item of another kind is ignored.
  ZyAutoRWLock hold(&m_sessionLock, 1);
  auto found = m_byAddress.find({item.GetIP(), item.GetPort()});
  ZyRTSSession* session = found == m_byAddress.end() ? nullptr : found->second.get();
  if (item.GetKind() == RTSData::kControlText) {
    if (session == nullptr) {
      QX_LOG(LOG_INFO, "RTSManger::DoRTSData", "Receive Event Data No found RTS.<%s:%d>", item.GetIP().c_str(),
             item.GetPort());
      return;
    }
    session->DoEventMessage(item.GetDataBuf(), item.GetDataLen());
  } else if (item.GetKind() == RTSData::kDatagram) {
    if (session == nullptr) {
      QX_LOG(LOG_INFO, "RTSManger::DoRTSData", "Lan Send Error.<%s:%d>", item.GetIP().c_str(), item.GetPort());
      return;
    }
    session->ReceNetData(item.GetDataBuf(), item.GetDataLen());
  }
}

std::unique_ptr<ZyRTSSession> RTSManger::TakeSessionLocked(const Address& address) {
  // The caller holds `m_sessionLock` in mode 0. Ownership passes to the caller, who can then
  // destroy the session after releasing the lock; null means the address had none.
  auto found = m_byAddress.find(address);
  if (found == m_byAddress.end()) return nullptr;
  std::unique_ptr<ZyRTSSession> session = std::move(found->second);
  m_byAddress.erase(found);
  // Every id entry that names this session goes with it.
  std::erase_if(m_byId, [&session](const auto& entry) { return entry.second == session.get(); });
  return session;
}

bool RTSManger::NewRTSession(const std::string& ip, uint16_t port, uint32_t dstZYID, uint16_t protoVer) {
  if (dstZYID == 0) {
    QX_LOG(LOG_INFO, "RTSManger::NewRTSession", "ADD zyid =0 ep.");
    return false;
  }
  // Declared outside the locked block, so a replaced session is destroyed only after the lock is
  // released.
  std::unique_ptr<ZyRTSSession> old;
  {
    ZyAutoRWLock hold(&m_sessionLock, 0);
    old = TakeSessionLocked({ip, port});
    if (old) QX_LOG(LOG_INFO, "RTSManger::NewRTSession", "clear rtsession.");
    QX_LOG(LOG_INFO, "RTSManger::NewRTSession", "Add RTSSession [%d]<%s:%d>", dstZYID, ip.c_str(), port);
    auto session = std::make_unique<ZyRTSSession>(m_owner, dstZYID, m_ownZYID.load(), ip.c_str(), port, m_useDstId);
    session->SetDstProtoVer(protoVer);
    session->Run(4, 0, false);
    // Id 1 is accepted but not indexed: such a session is found by address only, until
    // BindIDtoIPANDPort gives it an id. If id 500 is already held by address A and now comes with
    // address B, the entry moves to B. Removing A later leaves it alone, since entries are erased
    // by session pointer and not by id. The pointer is taken before the move below, which empties
    // `session`.
    if (dstZYID > 1) m_byId[dstZYID] = session.get();
    m_byAddress[{ip, port}] = std::move(session);
  }
  return true;
}

void RTSManger::DelRTSession(const std::string& ip, uint16_t port) {
  // Destroyed after the locked block, as in NewRTSession. An unknown address leaves this null, and
  // the log line is written all the same.
  std::unique_ptr<ZyRTSSession> gone;
  {
    ZyAutoRWLock hold(&m_sessionLock, 0);
    gone = TakeSessionLocked({ip, port});
    QX_LOG(LOG_INFO, "RTSManger::DelRTSession", "clear rtsession.<%s:%d>", ip.c_str(), port);
  }
}

bool RTSManger::BindIDtoIPANDPort(uint32_t dstZYID, const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_sessionLock, 0);
  auto found = m_byAddress.find({ip, port});
  if (found == m_byAddress.end()) {
    QX_LOG(LOG_INFO, "RTSManger::BindIDtoIPANDPort", "Bind ID to IPAND Port Fail.");
    return false;
  }
  ZyRTSSession* session = found->second.get();
  // The session's old id goes: it must not outlive the session.
  std::erase_if(m_byId, [session](const auto& entry) { return entry.second == session; });
  session->SetDstID(dstZYID);
  // Replaces the entry if another session had this id; that session stays reachable by address. As
  // the old entries were erased above, a session has at most one id.
  m_byId[dstZYID] = session;
  return true;
}

ZyRTSSession* RTSManger::SessionOfId(uint32_t dstZYID) {
  // The caller holds `m_sessionLock`, and the pointer is good only for as long as it does.
  auto found = m_byId.find(dstZYID);
  return found == m_byId.end() ? nullptr : found->second;
}

bool RTSManger::GetIPAndPortByDstID(uint32_t dstZYID, std::string& ip, uint16_t& port) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  ZyRTSSession* session = SessionOfId(dstZYID);
  // `ip` and `port` stay untouched when the id is unknown.
  if (session == nullptr) return false;
  return session->GetDstAddrInfo(ip, port);
}

uint32_t RTSManger::GetDstIDByIPAndPort(const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  auto found = m_byAddress.find({ip, port});
  // 0 stands for an unknown address; NewRTSession refuses 0 as an id.
  return found == m_byAddress.end() ? 0 : found->second->GetDstID();
}

int RTSManger::AddPipeToDstID(uint32_t dstZYID, uint32_t pipe) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  ZyRTSSession* session = SessionOfId(dstZYID);
  if (session == nullptr) return -1;
  session->AddPipe(pipe);
  return 0;
}

int RTSManger::RemovePipeFormDstID(uint32_t dstZYID, uint32_t pipe) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  ZyRTSSession* session = SessionOfId(dstZYID);
  if (session == nullptr) return -1;
  session->RemPipe(pipe);
  return 0;
}

int RTSManger::PushInRTSData(const std::string& ip, uint16_t port, uint16_t kind, char* data, uint16_t len) {
  // The session is looked up later, in DoRTSData, so the 0 returned here says only that the item
  // was queued.
  PushRTSData(std::make_unique<RTSData>(ip, port, kind, data, len));
  m_inbound.SetZyEvent();
  return 0;
}

int RTSManger::PushOutRTSData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len,
                              bool block) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  ZyRTSSession* session = SessionOfId(dstZYID);
  if (session == nullptr) {
    QX_LOG(LOG_INFO, "RTSManger::PushOutRTSData", "Lan Send Error.<%d>", dstZYID);
    return -1;
  }
  // Sent under the lock, which keeps the session alive during the call. Whoever needs mode 0, such
  // as DelRTSession, waits until the send returns, which matters when `block` is set.
  return session->SendNetData(substream, head, data, len, block);
}

int RTSManger::PushOutRTSData(uint32_t dstZYID, uint16_t substream, char* data, uint16_t len, bool block) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  ZyRTSSession* session = SessionOfId(dstZYID);
  if (session == nullptr) {
    QX_LOG(LOG_INFO, "RTSManger::PushOutRTSData", "error...");
    return -1;
  }
  return session->SendNetData(substream, data, len, block);
}

int RTSManger::DoRTSOutData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len,
                            bool block) {
  // Nothing is queued here: the path is that of PushOutRTSData with a head, on the caller's
  // thread.
  ZyAutoRWLock hold(&m_sessionLock, 1);
  ZyRTSSession* session = SessionOfId(dstZYID);
  if (session == nullptr) {
    QX_LOG(LOG_INFO, "RTSManger::DoRTSOutData", "Lan Send Error.<%d>", dstZYID);
    return -1;
  }
  return session->SendNetData(substream, head, data, len, block);
}

void RTSManger::CheckRTSSession() {
  // Held for the whole pass, so a slow session check delays the adding, binding and removal of
  // sessions.
  ZyAutoRWLock hold(&m_sessionLock, 1);
  for (auto& [address, session] : m_byAddress) session->CheckSession();
}

void RTSManger::CheckRTSSessionEx() {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  for (auto& [address, session] : m_byAddress) session->CheckSessionEx();
}

void RTSManger::ClearRTSession() {
  // Declared before `hold` and therefore destroyed after it: the sessions end with the lock
  // already released.
  std::map<Address, std::unique_ptr<ZyRTSSession>> gone;
  ZyAutoRWLock hold(&m_sessionLock, 0);
  m_byId.clear();
  gone.swap(m_byAddress);
}

std::size_t RTSManger::GetSessionCount() {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  return m_byAddress.size();
}

std::size_t RTSManger::GetIdCount() {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  // Can be lower than GetSessionCount, as sessions added with id 1 or displaced from their id have
  // no entry.
  return m_byId.size();
}
