/*
 * Keeps the table of LAN peers and runs their handshake, keep-alive and quit on one worker thread.
 * The thread works through a queue of received messages (OnReceived) and local commands
 * (DowithUDPCmd), and between them repeats pending requests and counts silent rounds. Records lie
 * in m_nodes by address, m_ids leads from id to address, and m_addressIds remembers the id of an
 * address even after its record is gone. These maps and the pending requests share m_tableLock,
 * which nested calls take again, so it must be re-entrant. Sends and state changes leave through
 * the owner.
 */
#include "transport/lan/ZyUDPLanBH.h"

#include "outside/tamsel/ZyTick.h"
#include "transport/ControlMessage.h"
#include "transport/socket/LanAddress.h"
#include "quorix/NetStatus.h"
#include "transport/QuorixSettings.h"
#include "transport/QuorixLog.h"

_LANEPInfo::_LANEPInfo() : tick(ZyMSGetTick()) {}

// The tick is not copied but set to the time of the assignment. Declarations such as "const
// _LANEPInfo peer = *rec" are copy constructions and do not run this operator.
_LANEPInfo& _LANEPInfo::operator=(const _LANEPInfo& other) {
  ip = other.ip;
  MacIP = other.MacIP;
  port = other.port;
  count = other.count;
  lanId = other.lanId;
  accepted = other.accepted;
  connIndex = other.connIndex;
  isLan = other.isLan;
  state = other.state;
  tick = ZyMSGetTick();
  return *this;
}

ZyUDPLanBH::ZyUDPLanBH(ZyUDPLanBHOwner* owner) : UDPControlWorker("ZyUDPLanBH", "Lan"), m_owner(owner) {}

// Stops the thread here, in the derived destructor, while ThreadMain and the tables it uses still
// exist. The owner has normally stopped it earlier.
ZyUDPLanBH::~ZyUDPLanBH() { StopBH(); }

void ZyUDPLanBH::ClearTables() {
  ClearLeqMap();
  ClearLANodeMap();
}

void ZyUDPLanBH::ThreadMain() {
  // Both timers start at the present time, so the first checks come one interval after the start.
  uint32_t resendTick = ZyMSGetTick();
  uint32_t keepAliveTick = resendTick;
  while (m_running.load()) {
    // Read again in each pass, so changed timings take effect while the thread runs.
    const ZyUDPTimings timings = GetUDPTimings();
    const uint32_t now = ZyMSGetTick();
    // Unsigned subtraction stays right when the tick wraps: with resendTick 0xFFFFFFFB and now 5
    // the difference is 10.
    if (now - resendTick > timings.lanResendMs) {
      resendTick = now;
      CheckLeqPacket();
    }
    if (now - keepAliveTick > timings.lanKeepAliveMs) {
      keepAliveTick = now;
      CheckChildren();
    }
    // A configured wait of 0 is raised to 1, so PumpQueue is not called with a zero wait in a
    // tight loop. The wait should stay well below both intervals, as the timers are looked at only
    // between calls.
    PumpQueue(timings.lanWaitMs == 0 ? 1 : timings.lanWaitMs);
  }
}

// Sends the record's own connIndex along. The peer compares it with its record to tell this
// connection from an earlier one at the same address.
void ZyUDPLanBH::SendA(const _LANEPInfo& rec, uint8_t msgClass, const char* payload, std::size_t n) {
  m_owner->SendControlMessage(rec.ip, rec.port, msgClass, rec.connIndex, payload, n);
}

// The callers hold the table lock, so the owner's StatusUpdate and the upcall behind it run under
// it too. Code reached from there must not wait for another thread that needs this table.
void ZyUDPLanBH::Report(const _LANEPInfo& rec, uint16_t status, uint32_t version) {
  m_owner->StatusUpdate(1, rec.lanId, status, rec.ip, rec.port, version);
}

// Marks a sign of life: the silent rounds start again at 0, and a running probe to this address is
// taken back before it can time out and end the peer.
void ZyUDPLanBH::Refresh(_LANEPInfo& rec, const Address& heard) {
  rec.count = 0;
  RemoveLepUDPData(heard.first, heard.second);
  QX_LOG(LOG_TRACE, "ZyUDPLanBH", "Keep Live [%d].", rec.lanId);
}

// ---- peer table ---------------------------------------------------------------

uint16_t ZyUDPLanBH::NextLanId() {
  const ZyUDPTimings timings = GetUDPTimings();
  const uint16_t first = timings.lanFirstId;
  // A reversed range shrinks to the single id first.
  const uint16_t last = timings.lanLastId < first ? first : timings.lanLastId;
  uint16_t id = m_lastId;
  // The search goes on from the last id handed out, so a freed id is not reused at once. With a
  // range of 10 to 12 and 11 as the last id it tries 12, 10, 11: three tries, the whole range
  // once.
  for (uint32_t tried = 0; tried <= static_cast<uint32_t>(last - first); ++tried) {
    id = (id >= last || id < first) ? first : static_cast<uint16_t>(id + 1);
    if (m_ids.count(id) == 0) {
      m_lastId = id;
      return id;
    }
  }
  // Peers that connect from ever new addresses can use them all up.
  QX_LOG_LIMITED(m_senderLines, 0, LOG_ERROR, "ZyUDPLanBH::AddUDPLANode", "every LAN id from %d to %d is in use", first,
                 last);
  return 0;
}

// Returns the id under which the address is known or newly stored, 0 if none is free. The caller's
// rec gets its lanId only if it is really stored; when an existing record stays, rec is unchanged.
// A rec without a port or with an id is not added, and its own lanId comes back.
uint16_t ZyUDPLanBH::AddUDPLANode(_LANEPInfo& rec) {
  if (rec.port == 0 || rec.lanId != 0) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::AddUDPLANode", "Port = 0");
    return rec.lanId;
  }
  ZyAutoLock hold(&m_tableLock);
  const Address address{rec.ip, rec.port};
  uint16_t id = 0;
  auto known = m_addressIds.find(address);
  if (known != m_addressIds.end()) {
    id = known->second;
    auto here = m_nodes.find(address);
    // The same node added again, or neither side has a MacIP: the record keeps its state and its
    // index.
    if (here != m_nodes.end() && here->second.MacIP == rec.MacIP) return id;
    // A peer in a handshake (either side) or connected stays as it is when
    // it is added again without its MacIP or announces the MacIP its record
    // lacks (an announcement may come late, repeated): a fresh record would
    // drop the handshake or the connection. Only another node's MacIP
    // replaces it.
    if (here != m_nodes.end() && (here->second.state >= LANEP_CONNECTING || here->second.connIndex != 0) &&
        (rec.MacIP.empty() || here->second.MacIP.empty())) {
      if (here->second.MacIP.empty()) here->second.MacIP = rec.MacIP;
      return id;
    }
    if (!rec.MacIP.empty() && FindByMacIP(rec.MacIP) != nullptr) return id;
    // Only an idle record that has a MacIP gets here, as equal texts and handshakes have returned
    // above. It is replaced by one without a MacIP under the same id, and its pending requests go
    // with it.
    if (rec.MacIP.empty() && here != m_nodes.end()) RemoveUDPLANode(id);
  } else {
    if (!rec.MacIP.empty()) {
      if (const _LANEPInfo* moved = FindByMacIP(rec.MacIP)) {
        // The node came back at a new address: its old record goes.
        const Address old{moved->ip, moved->port};
        // The address is copied first because the call still uses its ip after erasing the node. A
        // reference to moved->ip would point into freed memory by then.
        RemoveUDPLANode(old.first, old.second);
      }
    }
    // A new address gets a new id, even for a node that was recognized by its MacIP.
    id = NextLanId();
    if (id == 0) return 0;
  }
  rec.lanId = id;
  // The three maps are written together under one lock. A lookup by id goes through m_ids to
  // m_nodes, so an entry in one alone would not be found.
  m_ids[id] = address;
  rec.isLan = IsLanIP(rec.ip) ? 1 : 0;
  m_nodes.insert_or_assign(address, rec);
  m_addressIds[address] = id;
  QX_LOG(LOG_TRACE, "ZyUDPLanBH::AddUDPLANode", "AddUDPLANode -[%d]<%s:%d>-", id, rec.ip.c_str(), rec.port);
  return id;
}

// Stores a record that brings its own id, as an idle one without a handshake. An address already
// in the table is refused. The fields of rec are reset before that check, so they change even when
// the result is false.
bool ZyUDPLanBH::AddUDPNodeEX(_LANEPInfo& rec) {
  rec.count = 0;
  rec.connIndex = 0;
  rec.state = LANEP_ADDED;
  ZyAutoLock hold(&m_tableLock);
  const Address address{rec.ip, rec.port};
  if (rec.lanId == 0 || m_nodes.count(address) != 0) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::AddUDPNodeEX", "add reconnect zyid = 0!!!");
    return false;
  }
  m_ids[rec.lanId] = address;
  m_nodes.insert_or_assign(address, rec);
  m_addressIds[address] = rec.lanId;
  return true;
}

// The pointer leads into m_nodes and is good only until the record is erased. The lock taken here
// ends with the call, so a caller that uses the pointer must hold the table lock itself around
// both.
_LANEPInfo* ZyUDPLanBH::FindUDPLANode(uint16_t lanId) {
  if (lanId == 0) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::FindUDPLANode", "node = 0.");
    return nullptr;
  }
  ZyAutoLock hold(&m_tableLock);
  auto entry = m_ids.find(lanId);
  if (entry == m_ids.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::FindUDPLANode", "find [%d] fail.", lanId);
    return nullptr;
  }
  auto found = m_nodes.find(entry->second);
  if (found == m_nodes.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::FindUDPLANode", "find [%d] fail.", lanId);
    // The node is gone but its id entry was left: it is cleared on the way, which frees the id for
    // NextLanId.
    m_ids.erase(entry);
    return nullptr;
  }
  return &found->second;
}

// For callers that do not hold the lock: they get a copy that stays valid whatever happens to the
// record later. The inner call locks the table a second time.
bool ZyUDPLanBH::FindUDPLANode(uint16_t lanId, _LANEPInfo& out) {
  ZyAutoLock hold(&m_tableLock);
  const _LANEPInfo* rec = FindUDPLANode(lanId);
  if (rec == nullptr) return false;
  out = *rec;
  return true;
}

// Takes no lock, unlike the lookup by id. The caller must hold the table lock for the search and
// for as long as it uses the pointer.
_LANEPInfo* ZyUDPLanBH::FindUDPLANode(const std::string& ip, uint16_t port) {
  if (port == 0) return nullptr;
  auto found = m_nodes.find({ip, port});
  if (found == m_nodes.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::FindUDPLANode", "find [%s:%d] fail.", ip.c_str(), port);
    return nullptr;
  }
  return &found->second;
}

bool ZyUDPLanBH::FindUDPLANode(const std::string& ip, uint16_t port, _LANEPInfo& out) {
  if (port == 0) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::FindUDPLANode", "nPort = 0.");
    return false;
  }
  ZyAutoLock hold(&m_tableLock);
  const _LANEPInfo* rec = FindUDPLANode(ip, port);
  if (rec == nullptr) return false;
  out = *rec;
  return true;
}

_LANEPInfo* ZyUDPLanBH::FindByMacIP(const std::string& macIp) {
  // Without this check an empty text would match the first record that has no MacIP, and one peer
  // would be taken for another.
  if (macIp.empty()) return nullptr;
  for (auto& [address, rec] : m_nodes) {
    if (rec.MacIP == macIp) return &rec;
  }
  return nullptr;
}

// Answers from the remembered link, so an address whose record was removed can still have an id
// here. An unknown address gives 0.
uint16_t ZyUDPLanBH::FindUDPLanIndex(const std::string& ip, uint16_t port) {
  ZyAutoLock hold(&m_tableLock);
  auto found = m_addressIds.find({ip, port});
  if (found == m_addressIds.end()) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::FindUDPLanIndex", "find [%s:%d] fail.", ip.c_str(), port);
    return 0;
  }
  return found->second;
}

// Leaves m_addressIds alone on purpose of reuse: when the address is added again, AddUDPLANode
// finds the link and gives the same id.
void ZyUDPLanBH::RemoveUDPLANode(uint16_t lanId) {
  QX_LOG(LOG_TRACE, "ZyUDPLanBH::RemoveUDPLANode", "RemoveUDPLanNode %d", lanId);
  if (lanId == 0) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::RemoveUDPLANode", "Node = 0.");
    return;
  }
  ZyAutoLock hold(&m_tableLock);
  auto entry = m_ids.find(lanId);
  if (entry == m_ids.end()) return;
  // Copied, since the entry that holds the address is erased on the next line.
  const Address address = entry->second;
  m_ids.erase(entry);
  m_nodes.erase(address);
  m_leqs.Remove(address);
}

void ZyUDPLanBH::RemoveUDPLANode(const std::string& ip, uint16_t port) {
  QX_LOG(LOG_TRACE, "ZyUDPLanBH::RemoveUDPLANode", "RemoveUDPLanNode %s:%d", ip.c_str(), port);
  ZyAutoLock hold(&m_tableLock);
  RemoveUDPLANodeEX(ip, port);
  m_leqs.Remove({ip, port});
}

// Removes the record but not the pending requests. CheckLeqPacket needs this form, as it calls
// from within the pass over m_leqs.
void ZyUDPLanBH::RemoveUDPLANodeEX(const std::string& ip, uint16_t port) {
  ZyAutoLock hold(&m_tableLock);
  auto found = m_nodes.find({ip, port});
  if (found == m_nodes.end()) return;
  auto entry = m_ids.find(found->second.lanId);
  // The id entry goes only if it still leads to this address. One that points elsewhere belongs to
  // another record.
  if (entry != m_ids.end() && entry->second == found->first) m_ids.erase(entry);
  m_nodes.erase(found);
}

// After this the address counts as new, and the next add draws a fresh id. RemovePeer uses it to
// forget a peer completely.
void ZyUDPLanBH::RemoveUDPLanIndex(const std::string& ip, uint16_t port) {
  ZyAutoLock hold(&m_tableLock);
  m_addressIds.erase({ip, port});
}

void ZyUDPLanBH::ClearLANodeMap() {
  ZyAutoLock hold(&m_tableLock);
  m_ids.clear();
  std::map<Address, _LANEPInfo> gone;
  // The records are moved out first, so the table is already empty when the quits go out. Only
  // connected peers get one. The links from address to id stay.
  gone.swap(m_nodes);
  for (const auto& [address, rec] : gone) {
    if (rec.IsConnected()) SendA(rec, RTS_QUIT);
  }
}

// ---- pending requests ---------------------------------------------------------

void ZyUDPLanBH::AddLeq(uint16_t cls, const std::string& ip, uint16_t port, const ZyCmdPacket* text,
                        bool toRecord) {
  const ZyUDPTimings timings = GetUDPTimings();
  _LeqPacket request;
  request.cmd = cls;
  request.ip = ip;
  request.port = port;
  // Marks a request that rests on a peer record. When it is given up, CheckLeqPacket reports a
  // status only for such requests.
  request.viaRecord = toRecord ? 1 : 0;
  if (cls == RTS_KEEPLIVE || cls == RTS_CONNECT || cls == RTS_CONNECT_ACK) {
    request.maxSends = timings.lanHandshakeSends;
  } else if (cls == RTS_SRVCMD) {
    request.maxSends = timings.lanTestSends;
  } else {
    request.maxSends = timings.lanDefaultSends;
  }
  if (text != nullptr) {
    request.SetText(*text);
    // Overrides the number chosen above: a keep-alive without text gets lanHandshakeSends, one
    // with text gets lanTextProbeSends.
    if (cls == RTS_KEEPLIVE) request.maxSends = timings.lanTextProbeSends;
  }
  ZyAutoLock hold(&m_tableLock);
  m_leqs.Put(std::move(request));
}

void ZyUDPLanBH::AddLeqUDPData(uint16_t cls, const std::string& ip, uint16_t port, bool toRecord) {
  AddLeq(cls, ip, port, nullptr, toRecord);
}

void ZyUDPLanBH::AddLeqUDPData(uint16_t cls, const std::string& ip, uint16_t port, const ZyCmdPacket& text,
                               bool toRecord) {
  AddLeq(cls, ip, port, &text, toRecord);
}

void ZyUDPLanBH::RemoveLepUDPData(const std::string& ip, uint16_t port) {
  ZyAutoLock hold(&m_tableLock);
  m_leqs.Remove({ip, port});
}

// ---- checks -------------------------------------------------------------------

void ZyUDPLanBH::CheckLeqPacket() {
  // Held for the whole pass, because the lookup by address takes no lock and the records it
  // returns are used in the callbacks below.
  ZyAutoLock hold(&m_tableLock);
  ResendPendingRequests(
      m_leqs, [this](const std::string& ip, uint16_t port) { return FindUDPLANode(ip, port); },
      [this](const _LeqPacket& request) {
        QX_LOG_FROM(m_senderLines, request.ip, request.port, LOG_INFO, "ZyUDPLanBH::CheckLeqPacket",
                    "request of class %u to <%s:%d> dropped: no record of it is left", request.cmd, request.ip.c_str(),
                    request.port);
      },
      [this](const std::string& ip, uint16_t port, uint8_t cmd, uint16_t index, const char* payload, std::size_t n) {
        QX_LOG(LOG_TRACE, "ZyUDPLanBH::CheckLeqPacket", "leq ( %s:%d ) CMD = %d. ", ip.c_str(), port, cmd);
        m_owner->SendControlMessage(ip, port, cmd, index, payload, n);
      },
      [this](const _LeqPacket& gone, const _LANEPInfo& peer) {
        // A request has used up its sends. The status depends on who opened the connection: an
        // accepted peer that was connected is reported as out, an own connection as disconnected,
        // and an own one that never got connected as a failed connect. An unanswered
        // RTS_CONNECT_ACK is not reported, as the owner has not heard of that peer yet.
        if (gone.viaRecord) {
          if (gone.cmd == RTS_KEEPLIVE) {
            if (peer.accepted) {
              if (peer.IsConnected()) {
                QX_LOG_FROM(m_senderLines, peer.ip, peer.port, LOG_WARN, "ZyUDPLanBH::CheckLeqPacket",
                            "Srv Time Out<%s:%d>: the peer does not answer", peer.ip.c_str(), peer.port);
                Report(peer, NETSTATUS_OUT);
              }
            } else if (peer.IsConnected()) {
              QX_LOG_FROM(m_senderLines, peer.ip, peer.port, LOG_WARN, "ZyUDPLanBH::CheckLeqPacket",
                          "Cli Time Out<%s:%d>: the peer does not answer", peer.ip.c_str(), peer.port);
              Report(peer, NETSTATUS_DISCONNECT);
            } else {
              QX_LOG_FROM(m_senderLines, peer.ip, peer.port, LOG_WARN, "ZyUDPLanBH::CheckLeqPacket",
                          "Cli Connect Time Out<%s:%d>: the peer does not answer", peer.ip.c_str(), peer.port);
              Report(peer, NETSTATUS_CONNECT_FAIL);
            }
          } else if (gone.cmd == RTS_CONNECT) {
            Report(peer, NETSTATUS_CONNECT_FAIL);
          }
        }
        // Erased last, because peer refers to the record while it is being reported.
        RemoveUDPLANodeEX(gone.ip, gone.port);
      });
}

// The count of a record is the number of rounds since the peer was last heard; Refresh and OnProbe
// set it back to 0. The side that opened the connection sends single probes early, the accepting
// side waits for its own, separate limit.
void ZyUDPLanBH::CheckChildren() {
  const ZyUDPTimings timings = GetUDPTimings();
  ZyAutoLock hold(&m_tableLock);
  for (auto& [address, rec] : m_nodes) {
    QX_LOG(LOG_TRACE, "ZyUDPLanBH::CheckChildren", "--->Check Leq[%d]<%s:%d>", rec.lanId, rec.ip.c_str(),
           rec.port);
    ++rec.count;
    if (rec.state < LANEP_CONNECTING) continue;
    if (!rec.accepted) {
      // The tests are for equality, so each step happens once per silence. If the settings were 3,
      // 5 and 7, rounds 3 and 5 would send one probe each, and round 7 would store a request that
      // CheckLeqPacket repeats until it is answered or given up.
      if (rec.count == timings.lanOwnProbeFirst || rec.count == timings.lanOwnProbeLast) {
        SendA(rec, RTS_KEEPLIVE);
      } else if (rec.count == timings.lanOwnGiveUpAt) {
        QX_LOG_FROM(m_senderLines, rec.ip, rec.port, LOG_INFO, "ZyUDPLanBH::CheckChildren",
                    "LAN peer %u at <%s:%d> silent: probing it until it answers or gives up", rec.lanId, rec.ip.c_str(),
                    rec.port);
        // Only the pending requests change here, not m_nodes, so the loop over the records may go
        // on.
        AddLeqUDPData(RTS_KEEPLIVE, address.first, address.second, true);
      }
    } else if (rec.count == timings.lanAcceptedGiveUpAt) {
      QX_LOG_FROM(m_senderLines, rec.ip, rec.port, LOG_INFO, "ZyUDPLanBH::CheckChildren",
                  "LAN peer %u at <%s:%d> silent: probing it until it answers or gives up", rec.lanId, rec.ip.c_str(),
                  rec.port);
      AddLeqUDPData(RTS_KEEPLIVE, address.first, address.second, true);
    }
  }
}

// ---- local commands -------------------------------------------------------------

void ZyUDPLanBH::DowithUDPCmd(ZyUDPData* item) {
  const std::string ip = item->GetIP();
  const uint16_t port = item->GetPort();
  const uint16_t cmd = item->GetCmd();
  // Only the two commands that the owner passes on are valid: a quit from a stream session or a
  // failed send, and a keep-alive from a stream session.
  if (cmd != NETSTATUS_QUIT && cmd != NETSTATUS_KEEPLIVE) {
    QX_LOG(LOG_INFO, "ZyUDPLanBH::DowithUDPCmd", "--- Inviatede nCmd = %d", cmd);
    return;
  }
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(ip, port);
  if (rec == nullptr) return;
  if (cmd == NETSTATUS_KEEPLIVE) {
    // Stream traffic counts as a sign of life, so a peer that is busy sending needs no probes.
    if (rec->IsConnected()) Refresh(*rec, {ip, port});
    return;
  }
  // The copy outlives the record, which is removed at the end. A peer that never connected is
  // removed without a report, since the owner has no session for it.
  const _LANEPInfo peer = *rec;
  if (peer.IsConnected()) {
    Report(peer, Lost(peer));
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPLanBH::DowithUDPCmd", "session of LAN peer %u at <%s:%d> ends",
                peer.lanId, ip.c_str(), port);
  } else {
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPLanBH::DowithUDPCmd",
                "record of <%s:%d> goes before it connected", ip.c_str(), port);
  }
  RemoveUDPLANode(ip, port);
}

// ---- received messages ------------------------------------------------------------

void ZyUDPLanBH::OnReceived(_RTSHead& head, char* msg, std::size_t size, const Address& sender) {
  // Each handler says whether the message also goes up to the owner. The handlers lock the table
  // themselves, so DoSelfMsg below runs after that lock is released.
  bool passUp = false;
  switch (head.GetClass()) {
    case RTS_CONNECT:
      OnConnect(head, msg, size, sender);
      break;
    case RTS_CONNECT_ACK:
      passUp = OnAcknowledge(head, sender);
      break;
    case RTS_CONNECT_FIN:
      OnFinal(head, sender);
      break;
    case RTS_KEEPLIVE:
      OnProbe(head, sender);
      break;
    case RTS_KEEPLIVE_ACK:
      passUp = OnKeepAliveAnswer(head, sender);
      break;
    case RTS_QUIT:
      OnQuit(head, sender);
      break;
    case RTS_SRVCMD:
      passUp = OnEcho(head, msg, size, sender);
      break;
    case RTS_EVENT:
    case RTS_IBCMD:
      passUp = OnStreamControl(sender);
      break;
    default:
      passUp = OnOther(head, sender);
      break;
  }
  if (passUp) m_owner->DoSelfMsg(head, msg, static_cast<int>(size), sender.first, sender.second, 0);
}

// The accepting side of the handshake. For example, a node sends a connect with index 7; the
// record made here takes 7, and the acknowledgement carries 7 back. The node matches it in
// OnAcknowledge and sends a final with 7, and OnFinal then marks this side connected. The index is
// chosen by the node that connects, and index 0 is kept for announcements.
void ZyUDPLanBH::OnConnect(const _RTSHead& head, const char* msg, std::size_t size, const Address& sender) {
  // Relies on size being at least that of the head, as the text length is what remains after it.
  const ZyCmdPacket text(msg + _RTSHead::kSize, size - _RTSHead::kSize);
  const std::string macIp = text.GetParam("MacIP").GetString();
  const uint16_t index = head.GetIndex();
  ZyAutoLock hold(&m_tableLock);
  // The MacIP comes first, so a node that moved is found by its identity. Without a MacIP only the
  // sender's address can tell.
  _LANEPInfo* rec = FindByMacIP(macIp);
  if (rec == nullptr) rec = FindUDPLANode(sender.first, sender.second);
  if (index == 0) {
    // A node announcing its current address.
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
                "<%s:%d> announces its address (%s)", sender.first.c_str(), sender.second, macIp.c_str());
    // An announcement updates a known record but does not create one.
    if (rec == nullptr) return;
    if (rec->IsConnected()) {
      QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
                  "address announcement from <%s:%d> dropped: its peer is connected", sender.first.c_str(),
                  sender.second);
      return;
    }
    if (rec->ip != sender.first || rec->port != sender.second) {
      const Address old{rec->ip, rec->port};
      if (m_leqs.Readdress(old, sender)) {
        QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
                    "requests to <%s:%d> (%s) now go to <%s:%d>", old.first.c_str(), old.second, macIp.c_str(),
                    sender.first.c_str(), sender.second);
      }
      rec->ip = sender.first;
      rec->port = sender.second;
    }
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
                "LAN peer %u is now at <%s:%d>", rec->lanId, sender.first.c_str(), sender.second);
    return;
  }
  if (rec != nullptr && rec->connIndex != 0) {
    // The same index means the node repeats its request, because our acknowledgement was lost or
    // is late. It is answered again from the same record, and a connected session is left as it
    // is.
    if (rec->connIndex == index) {
      if (rec->IsConnected()) {
        QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
                    "connect request from <%s:%d> repeated: its session with index %u is connected",
                    sender.first.c_str(), sender.second, index);
        return;
      }
      rec->connIndex = index;
      AddLeqUDPData(RTS_CONNECT_ACK, rec->ip, rec->port, true);
      SendA(*rec, RTS_CONNECT_ACK);
      return;
    }
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
                "<%s:%d> connects with index %u, its record has %u: the record ends", sender.first.c_str(),
                sender.second, index, rec->connIndex);
    // Another index means a new connection attempt, so the old record cannot be continued. The
    // copy is needed because rec is gone after the removal.
    const _LANEPInfo peer = *rec;
    if (!peer.IsConnected()) {
      RemoveUDPLANode(peer.ip, peer.port);
    } else if (peer.lanId != 0) {
      // Reported before the new record is made, so the owner drops the old stream session first. A
      // peer that was not connected has none and goes quietly.
      Report(peer, NETSTATUS_OUT);
      RemoveLepUDPData(peer.ip, peer.port);
      RemoveUDPLANode(peer.lanId);
    } else {
      RemoveUDPLANode(peer.ip, peer.port);
    }
  }
  // The new record has an index but is not connected yet. That happens in OnFinal, when the peer
  // has shown that our acknowledgement reached it.
  _LANEPInfo fresh;
  fresh.connIndex = index;
  fresh.accepted = 1;
  fresh.ip = sender.first;
  fresh.port = sender.second;
  fresh.MacIP = macIp;
  const uint16_t id = AddUDPLANode(fresh);
  // A peer the table already knew at this address (added by its
  // announcement, no handshake yet) keeps its record: the record takes the
  // handshake, or the final could never match it.
  _LANEPInfo* here = FindUDPLANode(sender.first, sender.second);
  // Nothing was stored, for instance because no id is free. No acknowledgement goes out, so the
  // peer's request stays unanswered.
  if (here == nullptr) return;
  if (here->connIndex != index && !here->IsConnected()) {
    here->connIndex = index;
    here->accepted = 1;
  }
  // Stored before it is sent, so the acknowledgement is repeated if the final does not come.
  AddLeqUDPData(RTS_CONNECT_ACK, sender.first, sender.second, true);
  SendA(*here, RTS_CONNECT_ACK);
  QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnConnect",
              "LAN peer %u at <%s:%d> connects with index %u", id, sender.first.c_str(), sender.second, index);
}

// The connecting side of the handshake. The first acknowledgement with the right index completes
// it here, and true lets the owner's upcall see the message as well.
bool ZyUDPLanBH::OnAcknowledge(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  if (rec == nullptr) {
    // With no record left, whatever else is kept for this address is cleared too: its pending
    // requests and its stream session.
    RemoveLepUDPData(sender.first, sender.second);
    m_owner->RemoveRTSession(sender.first, sender.second);
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnAcknowledge",
                "acknowledgement from <%s:%d> dropped: no record there", sender.first.c_str(), sender.second);
    return false;
  }
  if (rec->connIndex == head.GetIndex()) {
    // A repeated acknowledgement means that our final was lost. It is sent again, but the
    // connection is not reported a second time.
    if (rec->IsConnected()) {
      RemoveLepUDPData(sender.first, sender.second);
      SendA(*rec, RTS_CONNECT_FIN);
      return false;
    }
    rec->state = LANEP_STARTED;
    rec->ip = sender.first;
    rec->port = sender.second;
    const _LANEPInfo peer = *rec;
    SendA(peer, RTS_CONNECT_FIN);
    // The version from the peer's head travels with the report, and StatusUpdate hands it to the
    // new stream session.
    Report(peer, NETSTATUS_ACCEPTED, head.GetVersion());
    return true;
  }
  const _LANEPInfo peer = *rec;
  // A peer that acknowledges another index no longer has the session we hold, so ours is reported
  // as lost and removed.
  if (peer.IsConnected()) {
    Report(peer, Lost(peer));
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnAcknowledge",
                "acknowledgement from <%s:%d> with index %u, the session of LAN peer %u has %u: it ends",
                sender.first.c_str(), sender.second, head.GetIndex(), peer.lanId, peer.connIndex);
    RemoveUDPLANode(sender.first, sender.second);
  } else {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnAcknowledge",
                "acknowledgement from <%s:%d> dropped: index %u, its record has %u", sender.first.c_str(),
                sender.second, head.GetIndex(), peer.connIndex);
    RemoveLepUDPData(sender.first, sender.second);
  }
  return false;
}

void ZyUDPLanBH::OnFinal(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  // The index must match the one taken in OnConnect, so a late final from an earlier attempt
  // cannot complete this one.
  if (rec == nullptr || rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnFinal",
                "final acknowledgement from <%s:%d> dropped: no session there with index %u", sender.first.c_str(),
                sender.second, head.GetIndex());
    return;
  }
  // Stops the repeated acknowledgement. A second final gets this far too, but returns below
  // without reporting success again.
  RemoveLepUDPData(sender.first, sender.second);
  if (rec->IsConnected()) return;
  rec->state = LANEP_ACCEPTED;
  const _LANEPInfo peer = *rec;
  Report(peer, NETSTATUS_SUCCESS, head.GetVersion());
}

void ZyUDPLanBH::OnProbe(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  if (rec == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnProbe",
                "keep-alive probe from <%s:%d> dropped: no record there", sender.first.c_str(), sender.second);
    return;
  }
  // A probe for another index gets no answer, so the peer finds out by its own limit that the old
  // session is gone.
  if (rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnProbe",
                "keep-alive probe from <%s:%d> dropped: index %u, its record has %u", sender.first.c_str(),
                sender.second, head.GetIndex(), rec->connIndex);
    return;
  }
  RemoveLepUDPData(sender.first, sender.second);
  if (!rec->IsConnected()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnProbe",
                "keep-alive probe from <%s:%d> dropped: not connected yet", sender.first.c_str(), sender.second);
    return;
  }
  // The peer's probe proves that it is alive, so this side's silent rounds start again as well.
  rec->count = 0;
  SendA(*rec, RTS_KEEPLIVE_ACK);
  QX_LOG(LOG_TRACE, "ZyUDPLanBH::OnProbe", "Keep Live [%d].", rec->lanId);
}

bool ZyUDPLanBH::OnKeepAliveAnswer(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  if (rec == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnKeepAliveAnswer",
                "keep-alive answer from <%s:%d> dropped: no record there", sender.first.c_str(), sender.second);
    return true;
  }
  // An answer that belongs to an earlier connection must not keep the present one alive.
  if (rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::OnKeepAliveAnswer",
                "keep-alive answer from <%s:%d> dropped: index %u, its record has %u", sender.first.c_str(),
                sender.second, head.GetIndex(), rec->connIndex);
    return false;
  }
  if (!rec->IsConnected()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnKeepAliveAnswer",
                "keep-alive answer from <%s:%d> dropped: not connected yet", sender.first.c_str(), sender.second);
    return false;
  }
  // Takes back the pending probe, so CheckLeqPacket no longer ends this peer.
  Refresh(*rec, sender);
  return false;
}

void ZyUDPLanBH::OnQuit(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  // A late quit must not end a newer session: with index 9 in the record, a quit with index 8 is
  // ignored.
  if (rec == nullptr || rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnQuit",
                "quit from <%s:%d> dropped: no session there with index %u (ended already?)", sender.first.c_str(),
                sender.second, head.GetIndex());
    return;
  }
  const _LANEPInfo peer = *rec;
  // Only a connected peer has a session the owner knows about. In both cases the record and its
  // pending requests go below.
  if (peer.IsConnected()) {
    Report(peer, Lost(peer));
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnQuit",
                "LAN peer %u at <%s:%d> quits", peer.lanId, peer.ip.c_str(), peer.port);
  } else {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPLanBH::OnQuit",
                "<%s:%d> quits before it connected", sender.first.c_str(), sender.second);
  }
  RemoveUDPLANode(sender.first, sender.second);
}

bool ZyUDPLanBH::OnEcho(const _RTSHead& head, const char* msg, std::size_t size, const Address& sender) {
  // A nonzero index marks a request, which is sent back with the same text and index 0. Index 0
  // marks the answer, which is not answered again, or two nodes would echo each other without end.
  if (head.GetIndex() != 0) {
    m_owner->SendControlMessage(sender.first, sender.second, RTS_SRVCMD, 0, msg + _RTSHead::kSize,
                                size - _RTSHead::kSize);
    return false;
  }
  RemoveUDPLANode(sender.first, sender.second);
  return true;
}

bool ZyUDPLanBH::OnStreamControl(const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  // Stream control needs a finished handshake, since the stream session is created only then. An
  // accepted message also counts as a sign of life.
  if (rec == nullptr || !rec->IsConnected()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::DowithUDPData",
                "stream control message from <%s:%d> dropped: no connected session there", sender.first.c_str(),
                sender.second);
    return false;
  }
  Refresh(*rec, sender);
  return true;
}

bool ZyUDPLanBH::OnOther(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _LANEPInfo* rec = FindUDPLANode(sender.first, sender.second);
  if (rec == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::DowithUDPData",
                "class-%u message from <%s:%d> dropped: no record there", head.GetClass(), sender.first.c_str(),
                sender.second);
    return false;
  }
  if (rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPLanBH::DowithUDPData",
                "class-%u message from <%s:%d> dropped: index %u, the record of LAN peer %u has %u", head.GetClass(),
                sender.first.c_str(), sender.second, head.GetIndex(), rec->lanId, rec->connIndex);
    return false;
  }
  // Before the handshake is done the message still goes up, but it does not touch the pending
  // requests, which the handshake needs.
  if (rec->IsConnected()) {
    Refresh(*rec, sender);
  }
  return true;
}

// ---- views --------------------------------------------------------------------

std::size_t ZyUDPLanBH::GetNodeCount() {
  ZyAutoLock hold(&m_tableLock);
  return m_nodes.size();
}

uint16_t ZyUDPLanBH::GetLastId() {
  ZyAutoLock hold(&m_tableLock);
  return m_lastId;
}

// Sets where NextLanId goes on: after 20 it tries 21 first, provided that lies in the range. A
// value outside the range makes it begin at the first id.
void ZyUDPLanBH::SetLastId(uint16_t id) {
  ZyAutoLock hold(&m_tableLock);
  m_lastId = id;
}
