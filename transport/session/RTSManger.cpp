/*
 * Keeps a transport's stream sessions by address and by node id, and drives them with three
 * threads. Received items wait in a queue until the manager thread hands each to the session at
 * its address, while outgoing frames go to a session on the caller's own thread. One pump then
 * works off frames still queued in the sessions, and the other runs their timed steps; both sleep
 * when nothing is due, so code that creates work has to wake them. The session lock guards both
 * maps: mode 0 where they change, mode 1 where they are only read.
 */
#include "transport/session/RTSManger.h"

#include <algorithm>
#include <chrono>

#include "outside/tamsel/ZyTick.h"
#include "transport/QuorixSettings.h"
#include "transport/session/ZyRTSSession.h"
#include "stream/FaldrisOut.h"
#include "transport/QuorixLog.h"

// ---- pumps -------------------------------------------------------------------

void RTSPump::Wake() {
  // The flag is set under the lock, so a wake that arrives while a pass is still running is not
  // lost: the next wait sees it and returns at once.
  std::lock_guard<std::mutex> hold(m_wakeLock);
  m_pending = true;
  m_woken.notify_one();
}

// The flag goes up before the thread starts, since a pump that found it false after its first pass
// would end there.
bool RTSPump::StartPump() {
  {
    std::lock_guard<std::mutex> hold(m_wakeLock);
    m_running = true;
  }
  return StartZyThread();
}

// Only asks the pump to end: a pass under way still finishes, and the caller has to join with
// WaitForZyThread.
void RTSPump::StopPump() {
  std::lock_guard<std::mutex> hold(m_wakeLock);
  m_running = false;
  m_woken.notify_one();
}

bool RTSPump::WaitForWork(uint32_t next) {
  // While there is work the pace stays one step a millisecond, whatever
  // wakes come meanwhile: the next pass sees their work anyway.
  if (next == kPace) ZySleep(1);
  // Taken after the pacing sleep, so Wake and StopPump callers are not held up for that
  // millisecond.
  std::unique_lock<std::mutex> hold(m_wakeLock);
  const auto woken = [this] { return m_pending || !m_running; };
  if (next == kUntilWoken) {
    m_woken.wait(hold, woken);
  } else if (next != kPace) {
    m_woken.wait_for(hold, std::chrono::milliseconds(next), woken);
  }
  // Cleared before the pass reads the sessions: a wake from here on is kept
  // for the next wait.
  m_pending = false;
  return m_running;
}

void RTSPump::ThreadMain() {
  uint32_t next = kPace;
  do {
    next = Pass();
  } while (WaitForWork(next));
}

// The join happens here and not in a base destructor, because the thread calls this class's Pass,
// which must not run on a half-destroyed pump.
RTSMangerHelpr::~RTSMangerHelpr() {
  StopHelpr();
  WaitForZyThread();
}

bool RTSMangerHelpr::RunHelpr() { return StartPump(); }

void RTSMangerHelpr::StopHelpr() { StopPump(); }

// With no frames left the pump sleeps without a time limit, so a sender that queues a frame has to
// call Wake.
uint32_t RTSMangerHelpr::Pass() { return m_manager->CheckRTSSession() ? kPace : kUntilWoken; }

RTSMangerHelprEx::~RTSMangerHelprEx() {
  StopHelprEx();
  WaitForZyThread();
}

bool RTSMangerHelprEx::RunHelprEx() { return StartPump(); }

void RTSMangerHelprEx::StopHelprEx() { StopPump(); }

uint32_t RTSMangerHelprEx::Pass() {
  const uint32_t due = m_manager->CheckRTSSessionEx();
  if (due == 0) return kPace;
  if (due == FaldrisOut::kNoStepDue) return kUntilWoken;
  // A deadline is read on Tamsel's tick and slept on the real clock; the
  // bound keeps a tick that runs faster (or jumps) from being overslept.
  return std::clamp<uint32_t>(due, 1, std::max<uint32_t>(1, GetUDPTimings().streamWaitMs));
}

// ---- manager -----------------------------------------------------------------

RTSManger::RTSManger(ZyNetInter* owner, uint32_t ownZYID, uint16_t index, bool useDstId)
    : m_owner(owner), m_useDstId(useDstId), m_ownZYID(ownZYID), m_index(index) {
  // Both pumps exist before any thread starts, because the send pump's pass and the manager thread
  // each wake the resend pump.
  m_sendPump = std::make_unique<RTSMangerHelpr>(this);
  m_resendPump = std::make_unique<RTSMangerHelprEx>(this);
  m_sendPump->RunHelpr();
  m_resendPump->RunHelprEx();
  StartZyThread();
}

RTSManger::~RTSManger() {
  m_running.store(false);
  ClearRTSPool();
  // The pumps stop here but live on until the members go: the manager
  // thread, still running, may wake them.
  m_sendPump->StopHelpr();
  m_resendPump->StopHelprEx();
  m_sendPump->WaitForZyThread();
  m_resendPump->WaitForZyThread();
  // Set after m_running was cleared, so a manager thread woken from its wait sees the flag and
  // leaves its loop. The sessions are closed only once all three threads are joined.
  m_inbound.SetZyEvent();
  WaitForZyThread();
  ClearRTSession();
}

void RTSManger::ThreadMain() {
  while (m_running.load()) {
    if (GetRTSPoolRealSize() == 0) {
      m_inbound.WaitZyEvent(0);
      continue;
    }
    std::unique_ptr<RTSData> item = PopRTSUDPData();
    // The pool can be emptied between the size check and the pop, as the destructor does with
    // ClearRTSPool.
    if (!item) {
      QX_LOG(LOG_INFO, "RTSManger::ThreadMain", "PLS Check RTSData NULL.");
      continue;
    }
    DoRTSData(*item);
  }
}

void RTSManger::DoRTSData(RTSData& item) {
  // Held until the item is handled: mode 1 keeps NewRTSession and DelRTSession from taking the
  // session away, so the plain pointer below stays valid.
  ZyAutoRWLock hold(&m_sessionLock, 1);
  auto found = m_byAddress.find({item.GetIP(), item.GetPort()});
  ZyRTSSession* session = found == m_byAddress.end() ? nullptr : found->second.get();
  if (item.GetKind() == RTSData::kControlText) {
    if (session == nullptr) {
      QX_LOG_FROM(m_arrivalLines, item.GetIP(), item.GetPort(), LOG_INFO, "RTSManger::DoRTSData",
                  "stream text from <%s:%d> dropped: its stream session went", item.GetIP().c_str(), item.GetPort());
      return;
    }
    session->DoEventMessage(item.GetDataBuf(), item.GetDataLen());
    // An acknowledgement or loss report changes what the sending half has
    // to do (resends armed, a window opened).
    m_resendPump->Wake();
  } else if (item.GetKind() == RTSData::kDatagram) {
    if (session == nullptr) {
      QX_LOG_FROM(m_arrivalLines, item.GetIP(), item.GetPort(), LOG_INFO, "RTSManger::DoRTSData",
                  "stream datagram from <%s:%d> dropped: its stream session went", item.GetIP().c_str(),
                  item.GetPort());
      return;
    }
    session->ReceNetData(item.GetDataBuf(), item.GetDataLen());
  }
}

// The caller holds the session lock in mode 0. The session is returned, not dropped, so that the
// caller can let go of it after unlocking. Ids are matched by session and not by number, so an id
// that has since passed to a newer session keeps its entry.
std::shared_ptr<ZyRTSSession> RTSManger::TakeSessionLocked(const Address& address) {
  auto found = m_byAddress.find(address);
  if (found == m_byAddress.end()) return nullptr;
  std::shared_ptr<ZyRTSSession> session = std::move(found->second);
  m_byAddress.erase(found);
  // Every id entry that names this session goes with it.
  std::erase_if(m_byId, [&session](const auto& entry) { return entry.second == session; });
  session->Close();
  return session;
}

bool RTSManger::NewRTSession(const std::string& ip, uint16_t port, uint32_t dstZYID, uint16_t protoVer) {
  if (dstZYID == 0) {
    QX_LOG(LOG_INFO, "RTSManger::NewRTSession", "ADD zyid =0 ep.");
    return false;
  }
  // Declared outside the locked block, so if this is the last reference the old session is
  // destroyed after the lock is released.
  std::shared_ptr<ZyRTSSession> old;
  {
    ZyAutoRWLock hold(&m_sessionLock, 0);
    old = TakeSessionLocked({ip, port});
    if (old) QX_LOG(LOG_TRACE, "RTSManger::NewRTSession", "clear rtsession.");
    QX_LOG(LOG_TRACE, "RTSManger::NewRTSession", "Add RTSSession [%d]<%s:%d>", dstZYID, ip.c_str(), port);
    auto session = std::make_shared<ZyRTSSession>(m_owner, dstZYID, m_ownZYID.load(), ip.c_str(), port, m_useDstId);
    session->SetDstProtoVer(protoVer);
    session->Run(4, 0, false);
    // A session made with id 1 gets no id entry and is reached by address until BindIDtoIPANDPort
    // gives it another id. A larger id already in use moves to the new session, while the earlier
    // one stays in the address map.
    if (dstZYID > 1) m_byId[dstZYID] = session;
    m_byAddress[{ip, port}] = std::move(session);
  }
  return true;
}

void RTSManger::DelRTSession(const std::string& ip, uint16_t port) {
  std::shared_ptr<ZyRTSSession> gone;
  {
    ZyAutoRWLock hold(&m_sessionLock, 0);
    gone = TakeSessionLocked({ip, port});
    QX_LOG(LOG_TRACE, "RTSManger::DelRTSession", "clear rtsession.<%s:%d>", ip.c_str(), port);
  }
}

// Gives the session at an address a new id: one created with 1 and bound to 42 is found by
// RefOfId(42) from then on. Fails when no session has that address.
bool RTSManger::BindIDtoIPANDPort(uint32_t dstZYID, const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_sessionLock, 0);
  auto found = m_byAddress.find({ip, port});
  if (found == m_byAddress.end()) {
    QX_LOG(LOG_WARN, "RTSManger::BindIDtoIPANDPort", "Bind ID to IPAND Port Fail.");
    return false;
  }
  const std::shared_ptr<ZyRTSSession> session = found->second;
  // The session's old id goes: it must not outlive the session.
  std::erase_if(m_byId, [&session](const auto& entry) { return entry.second == session; });
  session->SetDstID(dstZYID);
  m_byId[dstZYID] = session;
  return true;
}

// Takes no lock itself; the caller must hold the session lock.
std::shared_ptr<ZyRTSSession> RTSManger::SessionOfId(uint32_t dstZYID) {
  auto found = m_byId.find(dstZYID);
  return found == m_byId.end() ? nullptr : found->second;
}

// The returned reference keeps the session alive after the lock is released, even if it is removed
// from the maps meanwhile.
std::shared_ptr<ZyRTSSession> RTSManger::RefOfId(uint32_t dstZYID) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  return SessionOfId(dstZYID);
}

bool RTSManger::GetIPAndPortByDstID(uint32_t dstZYID, std::string& ip, uint16_t& port) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  const std::shared_ptr<ZyRTSSession> session = SessionOfId(dstZYID);
  if (session == nullptr) return false;
  return session->GetDstAddrInfo(ip, port);
}

// Returns 0 when no session has the address; NewRTSession refuses 0 as an id.
uint32_t RTSManger::GetDstIDByIPAndPort(const std::string& ip, uint16_t port) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  auto found = m_byAddress.find({ip, port});
  return found == m_byAddress.end() ? 0 : found->second->GetDstID();
}

int RTSManger::AddPipeToDstID(uint32_t dstZYID, uint32_t pipe) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  const std::shared_ptr<ZyRTSSession> session = SessionOfId(dstZYID);
  if (session == nullptr) return -1;
  session->AddPipe(pipe);
  return 0;
}

int RTSManger::RemovePipeFormDstID(uint32_t dstZYID, uint32_t pipe) {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  const std::shared_ptr<ZyRTSSession> session = SessionOfId(dstZYID);
  if (session == nullptr) return -1;
  session->RemPipe(pipe);
  return 0;
}

// Returns 0 even when no session has the address, since that is found out later in DoRTSData. The
// item is queued before the event is set, so the woken thread finds it.
int RTSManger::PushInRTSData(const std::string& ip, uint16_t port, uint16_t kind, char* data, uint16_t len) {
  PushRTSData(std::make_unique<RTSData>(ip, port, kind, data, len));
  m_inbound.SetZyEvent();
  return 0;
}

int RTSManger::PushOutRTSData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len,
                              bool block) {
  // The send, which may wait for room, runs without the session lock.
  const std::shared_ptr<ZyRTSSession> session = RefOfId(dstZYID);
  if (session == nullptr) {
    QX_LOG_LIMITED(m_lostSends, dstZYID, LOG_WARN, "RTSManger::PushOutRTSData", "Lan Send Error.<%u>", dstZYID);
    return -1;
  }
  const int result = session->SendNetData(substream, head, data, len, block);
  // The pumps are woken whatever the send returned; a wake without work costs one pass.
  WakePumps();
  return result;
}

int RTSManger::PushOutRTSData(uint32_t dstZYID, uint16_t substream, char* data, uint16_t len, bool block) {
  const std::shared_ptr<ZyRTSSession> session = RefOfId(dstZYID);
  if (session == nullptr) {
    QX_LOG_LIMITED(m_lostSends, dstZYID, LOG_WARN, "RTSManger::PushOutRTSData", "error... no session of node %u",
                   dstZYID);
    return -1;
  }
  const int result = session->SendNetData(substream, data, len, block);
  WakePumps();
  return result;
}

int RTSManger::DoRTSOutData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len,
                            bool block) {
  return PushOutRTSData(dstZYID, substream, head, data, len, block);
}

void RTSManger::WakePumps() {
  m_sendPump->Wake();
  m_resendPump->Wake();
}

bool RTSManger::CheckRTSSession() {
  bool moved = false;
  bool queued = false;
  {
    ZyAutoRWLock hold(&m_sessionLock, 1);
    for (auto& [address, session] : m_byAddress) {
      if (!session->HasQueuedFrames()) continue;
      session->CheckSession();
      moved = true;
      // Asked again after CheckSession, so the result tells whether frames remain. If one session
      // empties and another keeps two, it is true and the pump runs again after a millisecond.
      queued = queued || session->HasQueuedFrames();
    }
  }
  // Frames that were moved can bring new timed steps, and the resend pump may be asleep with no
  // deadline.
  if (moved) m_resendPump->Wake();
  return queued;
}

uint32_t RTSManger::CheckRTSSessionEx() {
  uint32_t due = FaldrisOut::kNoStepDue;
  ZyAutoRWLock hold(&m_sessionLock, 1);
  for (auto& [address, session] : m_byAddress) {
    session->CheckSessionEx();
    // Read after CheckSessionEx, so it reflects the steps just run. Sessions due in 40 and 15 give
    // 15; with no sessions the result stays kNoStepDue and the pump sleeps until woken.
    due = std::min(due, session->NextOutStepDue());
  }
  return due;
}

// Both maps empty under one lock, so no lookup sees an id without its address. The sessions are
// closed and released after it.
void RTSManger::ClearRTSession() {
  std::map<Address, std::shared_ptr<ZyRTSSession>> gone;
  {
    ZyAutoRWLock hold(&m_sessionLock, 0);
    m_byId.clear();
    gone.swap(m_byAddress);
  }
  for (auto& [address, session] : gone) session->Close();
}

std::size_t RTSManger::GetSessionCount() {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  return m_byAddress.size();
}

// Can be lower than GetSessionCount, because sessions created with id 1 have no entry here.
std::size_t RTSManger::GetIdCount() {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  return m_byId.size();
}

int RTSManger::GetWaitingSendCount() {
  ZyAutoRWLock hold(&m_sessionLock, 1);
  int waiting = 0;
  // Summed over the address map, which also holds the sessions that have no id entry.
  for (const auto& [address, session] : m_byAddress) waiting += session->GetWaitingPushCount();
  return waiting;
}
