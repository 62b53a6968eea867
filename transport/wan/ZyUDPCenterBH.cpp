/*
 * Keeps two tables for the WAN transport, the peer records by address (with an index from id to
 * address) and the requests still waiting for an answer, and acts on peers that fall silent. A
 * timer thread resends requests and probes quiet peers, while queued commands reach DowithUDPCmd,
 * which refreshes or ends a peer's session. Datagrams and status reports go out through the owner.
 * `m_tableLock` guards both tables and the STUN address; methods that hold it call others that
 * take it again, so it has to be re-entrant. The FindUDPNode forms that return a pointer take no
 * lock: their callers hold it for as long as they use the record.
 */
#include "transport/wan/ZyUDPCenterBH.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "outside/tamsel/ZyTick.h"
#include "transport/ControlMessage.h"
#include "transport/socket/LanAddress.h"
#include "quorix/NodeIds.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "transport/QuorixSettings.h"
#include "transport/socket/ZySocket.h"
#include "transport/QuorixLog.h"
#include "transport/wan/WanAddress.h"

// ---- records ------------------------------------------------------------------

_WANEPInfo::_WANEPInfo() : tick(ZyMSGetTick()), heardTick(tick) {}

// `heardTick` is set from `tick`, so `tick` has to be declared ahead of it in the class. A new
// record thus counts as heard from at its creation, and its silence is measured from there.
_WANEPInfo::_WANEPInfo(uint16_t index, uint8_t acceptedFlag, const std::string& address, uint16_t peerPort)
    : ip(address), port(peerPort), accepted(acceptedFlag), connIndex(index), tick(ZyMSGetTick()), heardTick(tick) {}

// Assignment does not copy `tick`: the target gets the current time, while `heardTick` keeps the
// source's value, so a copy does not make a silent peer look alive. A field added to the record
// has to be added here too, or assigned copies miss it.
_WANEPInfo& _WANEPInfo::operator=(const _WANEPInfo& other) {
  ip = other.ip;
  port = other.port;
  count = other.count;
  zyid = other.zyid;
  accepted = other.accepted;
  connIndex = other.connIndex;
  isLan = other.isLan;
  state = other.state;
  tick = ZyMSGetTick();
  heardTick = other.heardTick;
  return *this;
}

// ---- timer --------------------------------------------------------------------

ZyUDPCenterBHTime::ZyUDPCenterBHTime(ZyUDPCenterBH* worker) : m_worker(worker) {
  // The thread starts in the body, once `m_worker` is set, because ThreadMain uses it at once.
  if (!StartZyThread()) QX_LOG(LOG_ERROR, "ZyUDPCenterBHTime", "UDPCenter Timer Run Fail.");
}

// The order matters: the flag is cleared first so that the woken thread sees it, the event cuts
// its wait short, and the join comes before the members the thread uses go away.
ZyUDPCenterBHTime::~ZyUDPCenterBHTime() {
  m_run.store(false);
  m_event.SetZyEvent();
  WaitForZyThread();
}

// The timings are read anew on each turn, so a changed setting takes effect without a restart.
// Both periods start at thread start, so neither pass is forced on the first turn.
void ZyUDPCenterBHTime::ThreadMain() {
  uint32_t resendTick = ZyMSGetTick();
  uint32_t keepAliveTick = resendTick;
  while (m_run.load()) {
    const ZyUDPTimings timings = GetUDPTimings();
    uint32_t now = ZyMSGetTick();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x00000100 it gives 0x200, that is 512 ms.
    if (now - resendTick >= timings.wanResendMs) {
      resendTick = now;
      m_worker->CheckLeqPacket();
      m_worker->CheckSilentPeers(now);
    }
    // The clock is read again because the passes above may have waited for the table lock.
    now = ZyMSGetTick();
    // For a period of 5000 this is due from 5000 ms on, as `>=` would be. With a 32-bit period of
    // 0 the subtraction gives 0xFFFFFFFF, so the pass does not run at all instead of running every
    // turn.
    if (now - keepAliveTick > timings.wanKeepAliveMs - 1) {
      keepAliveTick = now;
      m_worker->CheckChildren(2);
    }
    // The passes can take a while; a stop requested meanwhile ends the loop here without entering
    // another wait.
    if (!m_run.load()) break;
    m_event.WaitZyEvent(timings.wanTimerWaitMs == 0 ? 1 : timings.wanTimerWaitMs);
  }
}

// ---- worker -------------------------------------------------------------------

ZyUDPCenterBH::ZyUDPCenterBH(ZyUDPCenterBHOwner* owner) : UDPControlWorker("ZyUDPCenterBH", "Wan"), m_owner(owner) {}

// The worker is stopped here and not left to the base destructor: by then the overrides and
// members of this class, which the threads use, would be gone.
ZyUDPCenterBH::~ZyUDPCenterBH() { StopBH(); }

// An existing timer is kept, so a second call does not start a second timer thread.
void ZyUDPCenterBH::BeforeStart() {
  if (!m_timer) m_timer = std::make_unique<ZyUDPCenterBHTime>(this);
}

// Destroying the timer joins its thread, and that thread's passes take `m_tableLock`; calling this
// with the lock held would deadlock.
void ZyUDPCenterBH::AfterRunCleared() { m_timer.reset(); }

void ZyUDPCenterBH::ClearTables() {
  ClearNodeMap();
  ClearLeqMap();
}

void ZyUDPCenterBH::ThreadMain() {
  while (m_running.load()) PumpQueue(0);
}

void ZyUDPCenterBH::PushStreamFrameBH(const char* frame, std::size_t len, const std::string& ip, uint16_t port) {
  m_queue.PushMessage(frame, len, ip, port, ZYUDP_STREAM_FRAME);
}

// ---- sending and reporting ------------------------------------------------------

void ZyUDPCenterBH::SendA(const _WANEPInfo& rec, uint8_t msgClass, const char* payload, std::size_t n) {
  // Carries the record's `connIndex`. SendB sends index 0 instead and needs no record, only an
  // address.
  m_owner->SendControlMessage(rec.ip, rec.port, msgClass, rec.connIndex, payload, n);
}

void ZyUDPCenterBH::SendA(const _WANEPInfo& rec, uint8_t msgClass, const ZyCmdPacket& text) {
  const std::string bytes = text.PacketToString();
  SendA(rec, msgClass, bytes.data(), bytes.size());
}

void ZyUDPCenterBH::SendB(const std::string& ip, uint16_t port, uint8_t msgClass, const char* payload,
                          std::size_t n) {
  m_owner->SendControlMessage(ip, port, msgClass, 0, payload, n);
}

void ZyUDPCenterBH::SendB(const std::string& ip, uint16_t port, uint8_t msgClass, const ZyCmdPacket& text) {
  const std::string bytes = text.PacketToString();
  SendB(ip, port, msgClass, bytes.data(), bytes.size());
}

void ZyUDPCenterBH::SendQuit(const _WANEPInfo& rec) { SendA(rec, RTS_QUIT); }

// Several callers, CheckLeqPacket and DowithUDPCmd among them, hold `m_tableLock` here, so the
// owner's StatusUpdate must not wait for a thread that needs the table.
void ZyUDPCenterBH::Report(const _WANEPInfo& rec, uint16_t status, uint32_t id, uint32_t version) {
  m_owner->StatusUpdate(1, id, status, rec.ip, rec.port, version);
}

// Resets both measures of silence: `count`, which CheckChildren raises on each pass, and
// `heardTick`, which CheckSilentPeers compares with the clock. The record lives in the table, so
// the caller holds the lock.
void ZyUDPCenterBH::Refresh(_WANEPInfo& rec) {
  rec.count = 0;
  rec.heardTick = ZyMSGetTick();
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH", "Keep Live [%d].", rec.zyid);
}

void ZyUDPCenterBH::PassUpTestText(const ZyCmdPacket& text) {
  const std::string bytes = text.PacketToString();
  // Laid out as head, text and one zero byte, the form DoSelfMsg expects, with its length counting
  // the zero. A text of 20 bytes gives kSize + 21.
  std::vector<char> message(_RTSHead::kSize + bytes.size() + 1, '\0');
  // The limit applies to head and text without the closing zero; a larger text is dropped with a
  // log line and nothing is passed up.
  if (_RTSHead::kSize + bytes.size() > 0xFFFF) {
    QX_LOG(LOG_WARN, "ZyUDPCenterBH", "error 1265593.");
    return;
  }
  _RTSHead head = MakeControlHead(RTS_SRVCMD, 0, 0, bytes.size());
  head.ToBytes(message.data());
  std::memcpy(message.data() + _RTSHead::kSize, bytes.data(), bytes.size());
  // The text is handed up locally and not on behalf of a sender, hence the zero address and port.
  m_owner->DoSelfMsg(head, message.data(), static_cast<int>(message.size()), "0.0.0.0", 0);
}

// ---- peer table ---------------------------------------------------------------

uint32_t ZyUDPCenterBH::AddUDPNode(_WANEPInfo& rec) {
  // Port 0 is refused with 0xFFFFFFFF. Otherwise the result is the record's id, which may be 0 for
  // a peer whose id is not known yet, so 0 does not mean failure.
  if (rec.port == 0) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::AddUDPNode", "Port = 0");
    return 0xFFFFFFFFu;
  }
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::AddUDPNode", "AddUDPNode [%d](%s:%d)", rec.zyid, rec.ip.c_str(), rec.port);
  ZyAutoLock hold(&m_tableLock);
  const Address address{rec.ip, rec.port};
  auto old = m_nodes.find(address);
  if (old != m_nodes.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::AddUDPNode", "[%s:%d][%d:%d] already!", rec.ip.c_str(), rec.port,
           old->second.connIndex, rec.connIndex);
    // The old record has to go first, since emplace leaves an existing key untouched and the new
    // record would be lost.
    m_nodes.erase(old);
  }
  if (m_ids.count(rec.zyid) != 0) QX_LOG(LOG_TRACE, "ZyUDPCenterBH::AddUDPNode", "so crzy!!!.");
  // An id already in the index moves to the new address. If node 7 is known at A and is added at
  // B, the index then says B, while the record at A stays until it is removed by address. Id 0 is
  // not indexed, as many peers may share it.
  if (rec.zyid != 0) m_ids[rec.zyid] = address;
  // Written into the caller's record as well, since `rec` is a reference.
  rec.isLan = IsLanIP(rec.ip);
  m_nodes.emplace(address, rec);
  return rec.zyid;
}

// The pointer leads into `m_nodes`, so it holds only while the lock is held and the record is not
// erased. A lookup can also change the index: it deletes a stale entry it runs into.
_WANEPInfo* ZyUDPCenterBH::FindUDPNode(uint32_t zyid) {
  if (zyid == 0) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::FindUDPNode", "node = 0.");
    return nullptr;
  }
  auto entry = m_ids.find(zyid);
  if (entry == m_ids.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::FindUDPNode", "find [%d] fail.", zyid);
    return nullptr;
  }
  auto found = m_nodes.find(entry->second);
  // An entry is stale once its address has no record, or a record of
  // another peer since (removals by address leave entries behind).
  if (found == m_nodes.end() || found->second.zyid != zyid) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::FindUDPNode", "find [%d] fail.", zyid);
    m_ids.erase(entry);
    return nullptr;
  }
  return &found->second;
}

_WANEPInfo* ZyUDPCenterBH::FindUDPNode(const std::string& ip, uint16_t port) {
  if (port == 0) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::FindUDPNode", "port = 0.");
    return nullptr;
  }
  auto found = m_nodes.find({ip, port});
  if (found == m_nodes.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::FindUDPNode", "Find UDP Node Null<%s:%d>", ip.c_str(), port);
    return nullptr;
  }
  return &found->second;
}

// Copies the record under the lock, so the caller can go on using it after the table has changed.
// The copy's `tick` is the time of this call, as the assignment sets it.
bool ZyUDPCenterBH::FindUDPNode(uint32_t zyid, _WANEPInfo& out) {
  ZyAutoLock hold(&m_tableLock);
  const _WANEPInfo* rec = FindUDPNode(zyid);
  if (rec == nullptr) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::FindUDPNode", "Find UDP Node Null<%d>", zyid);
    return false;
  }
  out = *rec;
  return true;
}

bool ZyUDPCenterBH::FindUDPNode(const std::string& ip, uint16_t port, _WANEPInfo& out) {
  ZyAutoLock hold(&m_tableLock);
  const _WANEPInfo* rec = FindUDPNode(ip, port);
  if (rec == nullptr) return false;
  out = *rec;
  return true;
}

// Removes the record alone: its index entry is left for FindUDPNode to discard, and its pending
// request is left to the caller.
void ZyUDPCenterBH::RemoveUDPNodeEX(const std::string& ip, uint16_t port, bool tellPeer) {
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveUDPNodeEX", "RemoveUDPNode = %s:%d.", ip.c_str(), port);
  ZyAutoLock hold(&m_tableLock);
  auto found = m_nodes.find({ip, port});
  if (found == m_nodes.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveUDPNodeEX", "no use <%s:%d>.", ip.c_str(), port);
    return;
  }
  // Copied before the erase, because the quit still needs the address and `connIndex`.
  const _WANEPInfo rec = found->second;
  m_nodes.erase(found);
  if (tellPeer && rec.IsConnected()) SendQuit(rec);
}

void ZyUDPCenterBH::RemoveUDPNode(const std::string& ip, uint16_t port) { RemoveRecord(ip, port, true); }

// Removes the peer without sending it a quit, as DowithUDPCmd needs for a port that answers
// unreachable.
void ZyUDPCenterBH::ForgetUDPNode(const std::string& ip, uint16_t port) { RemoveRecord(ip, port, false); }

void ZyUDPCenterBH::RemoveRecord(const std::string& ip, uint16_t port, bool tellPeer) {
  ZyAutoLock hold(&m_tableLock);
  // Looked up before the removal, after which it would always be false. Without a record, a
  // pending request for the address is left alone. The lock spans all three steps, so no other
  // thread can add a record between them.
  const bool present = m_nodes.count({ip, port}) != 0;
  RemoveUDPNodeEX(ip, port, tellPeer);
  if (present) RemoveLepUDPData(ip, port, 0);
}

void ZyUDPCenterBH::RemoveUDPNode(uint32_t zyid) { RemoveRecord(zyid, true); }

void ZyUDPCenterBH::ForgetUDPNode(uint32_t zyid) { RemoveRecord(zyid, false); }

void ZyUDPCenterBH::RemoveRecord(uint32_t zyid, bool tellPeer) {
  ZyAutoLock hold(&m_tableLock);
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveUDPNode", "RemoveUDPNode ->%d.", zyid);
  auto entry = m_ids.find(zyid);
  if (entry == m_ids.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveUDPNode", "find [%d] fail.", zyid);
    return;
  }
  // Copied, since the erase on the next line destroys the entry it comes from.
  const Address address = entry->second;
  m_ids.erase(entry);
  auto found = m_nodes.find(address);
  if (found == m_nodes.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveUDPNode", "wan ep no cur.");
    return;
  }
  const _WANEPInfo rec = found->second;
  m_nodes.erase(found);
  // Answer 0 drops the pending request whatever its class, so it is not resent to a peer that is
  // gone.
  RemoveLepUDPData(address.first, address.second, 0);
  if (tellPeer && rec.IsConnected()) SendQuit(rec);
}

// Gives the record at an address a new id. A record that is not connected yet still takes the id,
// but it is not indexed and the result is false, so a lookup by that id does not find it.
bool ZyUDPCenterBH::ModifyEPInfo(uint32_t zyid, const std::string& ip, uint16_t port) {
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = FindUDPNode(ip, port);
  if (rec == nullptr) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::ModifyEPInfo", "no cur!!!.");
    return false;
  }
  auto old = m_ids.find(rec->zyid);
  // The old id may have moved to another address since, and that entry must survive. Changing the
  // record at A from id 1 to 500 erases the entry for 1 only if it still points to A.
  if (old != m_ids.end() && old->second == Address{ip, port}) m_ids.erase(old);
  rec->zyid = zyid;
  if (rec->IsConnected()) {
    m_ids[zyid] = {ip, port};
    return true;
  }
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::ModifyEPInfo", "no login!!!.");
  return false;
}

void ZyUDPCenterBH::ClearNodeMap() {
  ZyAutoLock hold(&m_tableLock);
  std::map<Address, _WANEPInfo> gone;
  // The swap empties the table before the first quit goes out, so the loop walks a private map
  // that nothing reached from the sends can alter.
  gone.swap(m_nodes);
  m_ids.clear();
  for (const auto& [address, rec] : gone) {
    QX_LOG(LOG_INFO, "ZyUDPCenterBH::ClearNodeMap", "release <%s:%d>.", address.first.c_str(), address.second);
    if (rec.IsConnected()) SendQuit(rec);
  }
}

// ---- pending requests ---------------------------------------------------------

void ZyUDPCenterBH::AddLeq(uint16_t cmd, const std::string& ip, uint16_t port, const ZyCmdPacket* text,
                           bool viaRecord) {
  const ZyUDPTimings timings = GetUDPTimings();
  ZyAutoLock hold(&m_tableLock);
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::AddLeqUDPData", "AddLeqUDPData Cmd:(%d)<%s:%d>{%d}.", cmd, ip.c_str(), port,
         viaRecord ? 1 : 0);
  _LeqPacket request;
  request.cmd = cmd;
  request.ip = ip;
  request.port = port;
  request.maxSends = timings.wanDefaultSends;
  // The caller's `viaRecord` counts only for the classes handled below; for others it is ignored
  // and stays 0.
  request.viaRecord = 0;
  if (text != nullptr) request.SetText(*text);
  if (cmd == RTS_KEEPLIVE || cmd == RTS_CONNECT || cmd == RTS_CONNECT_ACK) {
    request.viaRecord = viaRecord ? 1 : 0;
    request.maxSends = timings.wanConnectSends;
  } else if (cmd == RTS_SRVCMD) {
    request.viaRecord = viaRecord ? 1 : 0;
    // The same class serves two uses: with a text it gets the connect limit of sends, without one
    // the test limit.
    request.maxSends = text != nullptr ? timings.wanConnectSends : timings.wanTestSends;
  }
  m_leqs.Put(std::move(request));
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::AddLeqUDPData", "AddLeqUDPData Cmd:(%d) End.", cmd);
}

void ZyUDPCenterBH::AddLeqUDPData(uint16_t cmd, const std::string& ip, uint16_t port, bool viaRecord) {
  AddLeq(cmd, ip, port, nullptr, viaRecord);
}

void ZyUDPCenterBH::AddLeqUDPData(uint16_t cmd, const std::string& ip, uint16_t port, const ZyCmdPacket& text,
                                  bool viaRecord) {
  AddLeq(cmd, ip, port, &text, viaRecord);
}

void ZyUDPCenterBH::RemoveLepUDPData(const std::string& ip, uint16_t port, uint16_t answer) {
  ZyAutoLock hold(&m_tableLock);
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveLepUDPData", "RemoveLepUDPData Cmd:(%d)<%s:%d>.", answer, ip.c_str(), port);
  const _LeqPacket* found = m_leqs.Find({ip, port});
  if (found == nullptr) return;
  const uint16_t cmd = found->cmd;
  bool fits = false;
  // Tells which answer settles which pending request. Answer 9 removes a pending 8 but leaves a
  // pending 9, which waits for 10; 6 and 7 settle each other, and 11 is settled by 8 or 11. Answer
  // 0 fits everything and is used when the peer itself is removed. An answer that does not fit
  // leaves the request to be resent.
  switch (answer) {
    case 0: fits = true; break;
    case 6:
    case 7: fits = cmd == 6 || cmd == 7; break;
    case 8: fits = cmd == 11; break;
    case 9: fits = cmd == 8; break;
    case 10: fits = cmd == 9; break;
    case 11: fits = cmd == 11; break;
    default: fits = false; break;
  }
  if (!fits) {
    QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveLepUDPData", "Invalidate Leq <%s:%d>[%d]", ip.c_str(), port, cmd);
    return;
  }
  m_leqs.Remove({ip, port});
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::RemoveLepUDPData", "RemoveLepUDPData Cmd:(%d) End.", answer);
}

// ---- timer passes -------------------------------------------------------------

void ZyUDPCenterBH::CheckLeqPacket() {
  ZyAutoLock hold(&m_tableLock);
  // The callbacks, in order, find the peer's record, note a request whose record is gone, send a
  // datagram, and give a request up. They run under the table lock taken above, which the pointer
  // from FindUDPNode relies on.
  ResendPendingRequests(
      m_leqs, [this](const std::string& ip, uint16_t port) { return FindUDPNode(ip, port); },
      [this](const _LeqPacket& request) {
        QX_LOG_FROM(m_senderLines, request.ip, request.port, LOG_INFO, "ZyUDPCenterBH::CheckLeqPacket",
                    "request of class %u to <%s:%d> dropped: no record of it is left", request.cmd, request.ip.c_str(),
                    request.port);
      },
      [this](const std::string& ip, uint16_t port, uint8_t cmd, uint16_t index, const char* payload, std::size_t n) {
        m_owner->SendControlMessage(ip, port, cmd, index, payload, n);
      },
      [this](const _LeqPacket& gone, const _WANEPInfo& peer) {
        // Requests not tied to a record end without a status report; their record is removed below
        // all the same.
        if (gone.viaRecord) {
          if (gone.cmd == RTS_KEEPLIVE) {
            // A peer that was connected is reported as lost, one that never got that far with
            // status 6.
            Report(peer, peer.IsConnected() ? Lost(peer) : 6, peer.zyid);
          } else if (gone.cmd == RTS_CONNECT) {
            Report(peer, 6, peer.zyid);
          } else if (gone.cmd == RTS_SRVCMD && !gone.data.empty()) {
            ZyCmdPacket text(gone.data.data(), gone.data.size());
            // The waiting test gets its own text back with Status -1, so the endpoint learns that
            // no answer came. A request without a text has nothing to hand back.
            text.SetParam("Status", -1);
            PassUpTestText(text);
          }
        }
        QX_LOG_FROM(m_senderLines, gone.ip, gone.port, LOG_INFO, "ZyUDPCenterBH::CheckLeqPacket",
                    "request of class %u to <%s:%d> not answered after %u sends: its record goes", gone.cmd,
                    gone.ip.c_str(), gone.port, gone.sent);
        // Removes only the record and does not touch `m_leqs`, whose entry `gone` is still in use
        // by the resend pass. It comes last because the lines above still read `peer`.
        RemoveUDPNodeEX(gone.ip, gone.port);
      });
}

void ZyUDPCenterBH::CheckChildren(uint16_t) {
  const ZyUDPTimings timings = GetUDPTimings();
  // Asked before the table lock is taken, so the owner's lock on its public address is not nested
  // inside it here.
  const bool natKnown = m_owner->GetMyNatPort() != 0;
  ZyAutoLock hold(&m_tableLock);
  bool stunSeen = false;
  // Requests added below go into the pending table only: the walk is safe.
  for (auto& [address, rec] : m_nodes) {
    if (rec.state < WANEP_CONNECTING) continue;
    if (rec.accepted) {
      // Equality, not `>=`, so the request is added once per silence and not on each later pass.
      // With a probe limit of 3 and a give-up limit of 5, counts 3 and 4 send a plain keep-alive,
      // and 5 adds the request that CheckLeqPacket then resends until it is answered or its sends
      // run out.
      if (rec.count == timings.wanAcceptedGiveUpAt) {
        QX_LOG_FROM(m_senderLines, rec.ip, rec.port, LOG_INFO, "ZyUDPCenterBH::CheckChildren",
                    "node %u at <%s:%d> silent: probing it until it answers or gives up", rec.zyid, rec.ip.c_str(),
                    rec.port);
        AddLeqUDPData(RTS_KEEPLIVE, address.first, address.second, true);
      } else if (rec.count >= timings.wanAcceptedProbeAt) {
        SendA(rec, RTS_KEEPLIVE);
      }
    } else if (rec.count == 0) {
      stunSeen = true;
    } else {
      if (m_stunPort != 0 && rec.ip == m_stunIp && rec.port == m_stunPort) {
        stunSeen = true;
        // The STUN server is asked for the public address until a port is known; after that a
        // keep-alive is enough.
        SendA(rec, natKnown ? RTS_KEEPLIVE : RTS_NATQUERY);
      } else {
        SendA(rec, RTS_KEEPLIVE);
      }
      // Unlike an accepted peer, an own connection is probed on every pass with a count above 0,
      // so in this pass the request comes on top of the keep-alive just sent.
      if (rec.count == timings.wanOwnGiveUpAt) {
        QX_LOG_FROM(m_senderLines, rec.ip, rec.port, LOG_INFO, "ZyUDPCenterBH::CheckChildren",
                    "node %u at <%s:%d> silent: probing it until it answers or gives up", rec.zyid, rec.ip.c_str(),
                    rec.port);
        AddLeqUDPData(RTS_KEEPLIVE, address.first, address.second, true);
      }
    }
    ++rec.count;
  }
  // Reached when the walk met neither the STUN server's record nor an own connection with count 0.
  // The query goes straight to the address, so it works without a record.
  if (!stunSeen && m_stunPort != 0) SendB(m_stunIp, m_stunPort, RTS_NATQUERY);
}

void ZyUDPCenterBH::CheckSilentPeers(uint32_t now) {
  const ZyUDPTimings timings = GetUDPTimings();
  // Runs only on a system node, and a silence limit of 0 turns it off.
  if (timings.wanServerSilenceMs == 0 || !IsSystemNodeId(m_owner->GetOwnID())) return;
  // Peers to drop are collected as copies first, since RemoveUDPNode erases from `m_nodes` and
  // would break the walk.
  std::vector<_WANEPInfo> silent;
  ZyAutoLock hold(&m_tableLock);
  for (const auto& [address, rec] : m_nodes) {
    if (!rec.accepted || !rec.IsConnected()) continue;
    // Signed: a datagram heard since the pass read its tick is no silence.
    const int64_t quiet = static_cast<int32_t>(now - rec.heardTick);
    // If a peer was heard 5 ms after `now` was read, `quiet` is -5 and not 4294967291; the 64-bit
    // type keeps it negative against an unsigned 32-bit limit. With limits of 10000 and 30000, a
    // peer quiet for 12000 ms gets a keep-alive on each pass and one at 30000 is given up.
    if (quiet >= timings.wanServerSilenceMs) {
      silent.push_back(rec);
    } else if (quiet >= timings.wanServerProbeAfterMs) {
      SendA(rec, RTS_KEEPLIVE);
    }
  }
  for (const _WANEPInfo& rec : silent) {
    QX_LOG_FROM(m_senderLines, rec.ip, rec.port, LOG_INFO, "ZyUDPCenterBH::CheckSilentPeers",
                "node %u at <%s:%d> sent nothing for %u ms: given up", rec.zyid, rec.ip.c_str(), rec.port,
                static_cast<unsigned>(now - rec.heardTick));
    Report(rec, Lost(rec), rec.zyid);
    // Also drops the peer's pending request and, since these peers are connected, sends them a
    // quit.
    RemoveUDPNode(rec.ip, rec.port);
  }
}

void ZyUDPCenterBH::SetStunAddr(const std::string& host, uint16_t port) {
  // An empty host, port 0 or an unusable address leaves the server set earlier in place.
  if (host.empty() || port == 0) {
    QX_LOG(LOG_INFO, "ZyUDPCenterBH::SetStunAddr", "STUN srv empty,port = %d", port);
    return;
  }
  // Worked out before the lock is taken, so the timer passes need not wait for it.
  const WanTarget target = FindWanTarget(host, port, false, "ZyUDPCenterBH::SetStunAddr");
  if (!ZyIsUsableAddress(target.address)) return;
  ZyAutoLock hold(&m_tableLock);
  m_stunIp = target.address;
  m_stunPort = target.port;
  SendB(m_stunIp, m_stunPort, RTS_NATQUERY);
}

// ---- local commands -------------------------------------------------------------

void ZyUDPCenterBH::DowithUDPCmd(ZyUDPData* item) {
  const std::string ip = item->GetIP();
  const uint16_t port = item->GetPort();
  const uint16_t cmd = item->GetCmd();
  // Three commands are taken: 16 is a sign of life, 12 ends the session, and `kCmdPortUnreachable`
  // ends it without a quit. Each needs a record for the address and does nothing without one.
  if (cmd != 12 && cmd != 16 && cmd != kCmdPortUnreachable) {
    QX_LOG(LOG_INFO, "ZyUDPCenterBH::DowithUDPCmd", "--- Inviatede nCmd = %d", cmd);
    return;
  }
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = FindUDPNode(ip, port);
  if (rec == nullptr) return;
  if (cmd == kCmdPortUnreachable) {
    // A peer that is not connected keeps its record, so an unreachable port does not cut short a
    // connect or test still being retried.
    if (!rec->IsConnected()) return;
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenterBH::DowithUDPCmd",
                "node %u at <%s:%d> answers port unreachable: gone", rec->zyid, ip.c_str(), port);
  }
  if (cmd == 16) {
    if (!rec->IsConnected()) return;
    Refresh(*rec);
    // The peer has shown it is alive, so a pending request of class 6 or 7 need not run on and
    // report it lost.
    RemoveLepUDPData(ip, port, 6);
    return;
  }
  // A copy, because the removal below destroys the record while its id is still wanted.
  const _WANEPInfo peer = *rec;
  if (peer.state == WANEP_TEST) {
    if (_LeqPacket* request = m_leqs.Find({ip, port})) {
      // The next resend pass gives the test up and passes its text up.
      request->sent = static_cast<uint16_t>(request->maxSends + 1);
      return;
    }
  }
  // The status depends on how far the peer got. A record in neither state, such as a test without
  // a pending request, is removed without a report.
  if (peer.IsConnected()) {
    Report(peer, Lost(peer), peer.zyid);
  } else if (peer.state == WANEP_CONNECTING) {
    Report(peer, 6, peer.zyid);
  }
  QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenterBH::DowithUDPCmd", "session of node %u at <%s:%d> ends",
              peer.zyid, ip.c_str(), port);
  // Nobody listens at a port that answers unreachable (or someone new took
  // it since): no quit goes there.
  if (cmd == kCmdPortUnreachable) {
    ForgetUDPNode(ip, port);
  } else {
    RemoveUDPNode(ip, port);
  }
}

// ---- views --------------------------------------------------------------------

std::size_t ZyUDPCenterBH::GetNodeCount() {
  // Counts records in every state, those still connecting or under test included.
  ZyAutoLock hold(&m_tableLock);
  return m_nodes.size();
}

std::pair<std::string, uint16_t> ZyUDPCenterBH::GetStunAddr() {
  // Address and port are read under one lock, so they belong to the same SetStunAddr call.
  ZyAutoLock hold(&m_tableLock);
  return {m_stunIp, m_stunPort};
}
