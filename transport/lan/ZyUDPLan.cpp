/*
 * Carries control messages and stream datagrams between LAN peers over one UDP socket. ThreadMain
 * sorts what arrives: control messages go to the worker's queue, stream datagrams to the session
 * kept for the sender's address. The worker sends through SendControlMessage and reports state
 * changes through StatusUpdate, which adds or removes the stream session and then tells the
 * upcall. Frames from the sessions come back through ReachOnePacket. The worker must exist before
 * the receive thread starts, and ZyConnect needs a record in the worker's table, for example one
 * made by AddPeer.
 */
#include "transport/lan/ZyUDPLan.h"

#include <sys/socket.h>

#include <cstring>

#include "outside/tamsel/ZyTick.h"
#include "transport/udp/ConnectionIndex.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixLog.h"
#include "transport/udp/UdpReceiveLoop.h"

ZyUDPLan::ZyUDPLan(ZyUDPLanMessage* upcall, uint32_t ownId, uint32_t endpoint)
    : m_upcall(upcall), m_ownId(ownId), m_endpoint(endpoint) {
  EnableReuse();
}

ZyUDPLan::~ZyUDPLan() {
  m_running.store(false);
  // The worker's quits to connected peers leave while the socket is open.
  if (m_worker) m_worker->StopBH();
  m_sessions.Clear();
  StopReceiveLoop(*this, *this);
  // The worker object goes last: the receive loop's handler uses m_worker without a null check, so
  // the loop has to be stopped first.
  m_worker.reset();
}

std::string ZyUDPLan::GetOwnMacIP() {
  std::lock_guard<std::mutex> hold(m_macLock);
  return m_ownMacIP;
}

bool ZyUDPLan::Run(_ZYHOSTInfo& local) {
  // The buffer is empty only before the first call, so a second Run on a running transport leaves
  // the memory the receive thread works in alone.
  if (m_buffer.empty()) m_buffer.resize(kReceiveBuffer);
  if (m_running.load()) return false;
  if (!m_worker) m_worker = std::make_unique<ZyUDPLanBH>(this);
  // The worker starts before the socket exists, so the first control message received already
  // finds its queue. After a failed Run the worker object stays and the next call reuses it.
  m_worker->StartBH();
  if (!Create(local.host, local.port)) {
    QX_LOG(LOG_ERROR, "ZyUDPLan::Run", "Create UDP Fail Port = %d.", local.port);
    return false;
  }
  EnableReuse();
  // Set before the thread starts, because the receive loop is given this flag as its condition to
  // go on.
  m_running.store(true);
  if (!StartZyThread()) {
    m_running.store(false);
    return false;
  }
  return true;
}

void ZyUDPLan::ThreadMain() {
  RunReceiveLoop(*this, m_buffer, m_running, 1, [this](char* buffer, std::size_t got, const std::string& ip,
                                                      uint16_t port) {
    const ZyPrefixInfo prefix = ClassifyPrefix(buffer, got, false);
    if (prefix.kind == ZyPrefixKind::Control) {
      // The class is the high four bits of the first byte behind the prefix: 0x43 >> 4 gives 4,
      // which is RTS_MEDIA.
      const uint8_t msgClass = static_cast<uint8_t>(static_cast<uint8_t>(buffer[DatagramPrefix::kSize]) >> 4);
      if (msgClass == RTS_MEDIA) {
        QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPLan::ThreadMain",
                    "class-4 control message from <%s:%d> dropped: media comes as stream data", ip.c_str(), port);
        return;
      }
      // The worker gets the message without its prefix, so pointer and length both move by kSize.
      // Stream data below keeps the prefix.
      m_worker->PushUDPDataBH(buffer + DatagramPrefix::kSize, prefix.length - DatagramPrefix::kSize, ip, port);
    } else if (prefix.kind == ZyPrefixKind::StreamData) {
      ReceiveData(buffer, prefix.length, ip, port);
    } else {
      ++m_badDatagrams;
      QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPLan::ThreadMain",
                  "datagram of %zu bytes from <%s:%d> dropped: its word claims %u", got, ip.c_str(), port,
                  prefix.length);
    }
  });
}

void ZyUDPLan::ReceiveData(char* data, uint16_t len, const std::string& ip, uint16_t port) {
  if (data == nullptr || len == 0 || port == 0) return;
  // Sessions are made by StatusUpdate, not by arriving data, so a datagram that comes before the
  // handshake is done or after the session ended is dropped here.
  if (!m_sessions.PushIn(ip, port, RTSData::kDatagram, data, len)) {
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPLan::ReceiveData",
                "stream datagram from <%s:%d> dropped: no stream session there", ip.c_str(), port);
  }
}

void ZyUDPLan::DoEventRTSession(const std::string& ip, uint16_t port, char* msg, int len) {
  // At least one byte of text must follow the head, and the upper limit keeps the remaining length
  // within the 16 bits PushIn takes.
  if (len <= static_cast<int>(_RTSHead::kSize) || len > 0xFFFF) return;
  if (!m_sessions.PushIn(ip, port, RTSData::kControlText, msg + _RTSHead::kSize,
                         static_cast<uint16_t>(len - static_cast<int>(_RTSHead::kSize)))) {
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPLan::DoEventRTSession",
                "stream text from <%s:%d> dropped: no stream session there", ip.c_str(), port);
  }
}

// Both planes meet here: the worker passes messages up with lanId 0, ReachOnePacket passes stream
// frames with the session's id. Event text goes back down into the stream session of that address,
// other classes go to the upcall.
void ZyUDPLan::DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port,
                         uint16_t lanId) {
  if (msg == nullptr || len <= 0) return;
  if (head.GetClass() == RTS_EVENT) {
    DoEventRTSession(ip, port, msg, len);
    return;
  }
  if (m_upcall != nullptr) m_upcall->OnUDPLanReceiveDataBuf(lanId, head, msg, len);
}

void ZyUDPLan::ReachOnePacket(uint16_t lanId, _RTSHead& head, char* frame, uint16_t length, const char* ip,
                              uint16_t port) {
  if (frame == nullptr || length == 0) return;
  switch (head.GetClass()) {
    case RTS_IBCMD:
    case RTS_OCMD:
    case RTS_SRVCMD:
      // For these classes DoSelfMsg ends in the same upcall as media and data. RTS_EVENT is not
      // among them, so an event frame from a stream falls to the default branch.
      DoSelfMsg(head, frame, length, ip != nullptr ? ip : "", port, lanId);
      return;
    case RTS_MEDIA:
    case RTS_DATA:
      if (m_upcall != nullptr) m_upcall->OnUDPLanReceiveDataBuf(lanId, head, frame, length);
      return;
    default:
      QX_LOG_FROM(m_senderLines, ip != nullptr ? ip : "", port, LOG_INFO, "ZyUDPLan::ReachOnePacket",
                  "stream frame of class %u from <%s:%d> dropped: no such frames come over the LAN", head.GetClass(),
                  ip != nullptr ? ip : "", port);
      return;
  }
}

void ZyUDPLan::TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) {
  const std::string address = ip != nullptr ? ip : "";
  if (SendTo(address, port, datagram, length) < 0) {
    QX_LOG_FROM(m_senderLines, address, port, LOG_WARN, "ZyUDPLan::TranslateData",
                "datagram of %d bytes to <%s:%d> not sent: its session ends", length, address.c_str(), port);
    // The session is not removed from inside its own send. The worker takes the quit, and its
    // DowithUDPCmd reports the loss and removes the record, which comes back to StatusUpdate and
    // ends the session there.
    if (m_worker) m_worker->DoBHCmd(NETSTATUS_QUIT, address, port);
  }
}

// Called by the worker's Report and by the stream sessions. The session table changes before the
// upcall hears of it, so an upcall that starts sending on success can already find the new
// session.
void ZyUDPLan::StatusUpdate(uint32_t, uint32_t lanId, uint16_t status, const std::string& ip, uint16_t port,
                            uint32_t version) {
  QX_LOG(LOG_TRACE, "ZyUDPLan::StatusUpdate", "StatusUpdate %d,ip:port[%s:%d]", status, ip.c_str(), port);
  switch (status) {
    case NETSTATUS_CONNECT_FAIL:
      // A session is added only on accepted or success, so a failed connect has none to remove.
      // The upcall is not called for it.
      return;
    case NETSTATUS_DISCONNECT:
    case NETSTATUS_OUT:
      RemoveRTSession(ip, port);
      break;
    case NETSTATUS_ACCEPTED:
    case NETSTATUS_SUCCESS:
      AddRTSession(static_cast<uint16_t>(lanId), ip, port, static_cast<uint16_t>(version));
      break;
    case NETSTATUS_QUIT:
    case NETSTATUS_KEEPLIVE:
      // Requests from the stream side, not results: they go to the worker, which reports back with
      // another status if a connected session really ends.
      if (m_worker) m_worker->DoBHCmd(status, ip, port);
      return;
    default:
      QX_LOG(LOG_INFO, "ZyUDPLan::StatusUpdate", "not validate msg = %d", status);
      break;
  }
  if (m_upcall != nullptr) m_upcall->UpdateUDPLanStatus(static_cast<uint16_t>(lanId), m_endpoint, status);
}

int ZyUDPLan::AddRTSession(uint16_t lanId, const std::string& ip, uint16_t port, uint16_t version) {
  return m_sessions.Add(lanId, ip, port, version, m_ownId.load(), false) ? 0 : -1;
}

void ZyUDPLan::RemoveRTSession(const std::string& ip, uint16_t port) { m_sessions.Remove(ip, port); }

// ---- sending ---------------------------------------------------------------------

int ZyUDPLan::SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                                 const char* payload, std::size_t n) {
  // The result is -1 only if no message could be built. The worker's pending requests, not this
  // return value, cover a lost datagram.
  std::vector<char> message = BuildControlMessage(msgClass, index, m_ownId.load(), payload, n);
  if (message.empty()) {
    QX_LOG(LOG_WARN, "ZyUDPLan::SendCmdPacket", "error 389782\n");
    return -1;
  }
  // A control message that cannot be sent is not reported.
  SendTo(ip, port, message.data(), static_cast<int>(message.size()));
  return 0;
}

int ZyUDPLan::SendNetData(uint32_t lanId, uint16_t level, char* data, uint16_t length, bool block) {
  return m_sessions.Send(lanId, level, data, length, block);
}

int ZyUDPLan::SendNetData(uint32_t lanId, uint16_t level, _RTSHead& head, char* data, uint16_t length, bool block) {
  return m_sessions.Send(lanId, level, head, data, length, block);
}

// ---- options ---------------------------------------------------------------------

int ZyUDPLan::GetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  if (code == NETOPT_BIND_PORT) {
    args.SetParam("Prot", static_cast<unsigned>(ReturnBindPort()));
    return 0;
  }
  // Adding a peer is handled with the getters because it has a result: AddPeer writes the id into
  // args as ZYID.
  if (code == NETOPT_ADD_LAN_EP) return AddPeer(args);
  // An unknown code gives 0 with args unchanged, while SetNetBaseOption gives -1.
  return 0;
}

int ZyUDPLan::SetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  if (code == NETOPT_REM_LAN_EP) return RemovePeer(args);
  if (code == NETOPT_SELF_MACIP) {
    const std::string macIp = args.GetParam("MacIP").GetString();
    {
      // The lock covers just the assignment. ZyConnect may read the text from another thread
      // through GetOwnMacIP, and the log line uses the local copy.
      std::lock_guard<std::mutex> hold(m_macLock);
      m_ownMacIP = macIp;
    }
    QX_LOG(LOG_INFO, "ZyUDPLan::SetNetBaseOption", "Slef Mac(%s)", macIp.c_str());
    return 0;
  }
  return -1;
}

int ZyUDPLan::AddPeer(ZyCmdPacket& args) {
  const uint16_t port = args.GetParam("Prot").GetUShort();
  const std::string ip = args.GetParam("Ip").GetString();
  if (port == 0 || ip.empty()) {
    QX_LOG(LOG_WARN, "ZyUDPLan::AddPeer", "AddEP ip and port error.");
    return -1;
  }
  _LANEPInfo rec;
  rec.ip = ip;
  rec.port = port;
  rec.MacIP = args.GetParam("MacIP").GetString();
  QX_LOG(LOG_INFO, "ZyUDPLan::AddPeer", "Add LanEP <%s:%d>(%s)", ip.c_str(), port, rec.MacIP.c_str());
  if (!m_worker) return -1;
  // This only makes the record, nothing is sent until ZyConnect. A ZYID of 0 tells the caller that
  // no id was free.
  const uint16_t id = m_worker->AddUDPLANode(rec);
  args.SetParam("ZYID", static_cast<unsigned>(id));
  return 0;
}

int ZyUDPLan::RemovePeer(ZyCmdPacket& args) {
  if (!m_worker) return -1;
  const uint16_t lanId = args.GetParam("ZYID").GetUShort();
  // The lock is held from the lookup to the removal, since rec points into the worker's table. The
  // calls below lock the table again from this thread.
  m_worker->LockBH();
  _LANEPInfo* rec = nullptr;
  if (lanId != 0) {
    rec = m_worker->FindUDPLANode(lanId);
  } else {
    rec = m_worker->FindUDPLANode(args.GetParam("Ip").GetString(), args.GetParam("Prot").GetUShort());
  }
  if (rec == nullptr) {
    m_worker->UnLockBH();
    QX_LOG(LOG_WARN, "ZyUDPLan::RemovePeer", "Rem EP no exist [%d].", lanId);
    return -1;
  }
  // A copy, because the record is erased below while its address and id are still needed for the
  // log and for args.
  const _LANEPInfo peer = *rec;
  if (peer.IsConnected()) SendCmdPacketA(peer, RTS_QUIT);
  QX_LOG(LOG_INFO, "ZyUDPLan::RemovePeer", "Rem Lan EP [%d]<%s:%d>", peer.lanId, peer.ip.c_str(), peer.port);
  RemoveRTSession(peer.ip, peer.port);
  // RemoveUDPLANode keeps the link from address to id, so a peer that merely disconnects gets its
  // old id again. Removing the peer for good also drops that link.
  m_worker->RemoveUDPLanIndex(peer.ip, peer.port);
  m_worker->RemoveUDPLANode(peer.ip, peer.port);
  m_worker->UnLockBH();
  if (lanId == 0) args.SetParam("ZYID", static_cast<unsigned>(peer.lanId));
  return 0;
}

// ---- connect and disconnect -------------------------------------------------------

int ZyUDPLan::ZyConnect(_ZYHOSTInfo&, uint32_t lanId) {
  // Ids have 16 bits. Without the upper limit 65537 would be cut to 1 and connect another peer.
  if (lanId == 0 || lanId > 0xFFFF) {
    QX_LOG(LOG_WARN, "ZyUDPLan::ZyConnect", "invildate address.");
    return -1;
  }
  if (!m_worker) return -1;
  // Releases the table lock on every return below. The record pointer stays usable only while the
  // lock is held.
  struct TableHold {
    ZyUDPLanBH* worker;
    explicit TableHold(ZyUDPLanBH* w) : worker(w) { worker->LockBH(); }
    ~TableHold() { worker->UnLockBH(); }
  } hold(m_worker.get());
  _LANEPInfo* rec = m_worker->FindUDPLANode(static_cast<uint16_t>(lanId));
  if (rec == nullptr) {
    QX_LOG(LOG_WARN, "ZyUDPLan::ZyConnect", "Dst no exist [%d].", lanId);
    return -1;
  }
  // A handshake under way keeps its index and just sends its request once more. The result is 1 if
  // the peer is connected already, 0 if the connect is in progress.
  if (rec->state >= LANEP_CONNECTING) {
    if (rec->connIndex != 0) {
      QX_LOG(LOG_INFO, "ZyUDPLan::ZyConnect", " Connect [%d]<%s:%d>.", lanId, rec->ip.c_str(), rec->port);
      if (rec->IsConnected()) return 1;
      SendCmdPacketA(*rec, RTS_CONNECT);
      return 0;
    }
    // A record in this state without an index has no handshake to continue, so a leftover stream
    // session goes before a new one starts.
    RemoveRTSession(rec->ip, rec->port);
  }
  QX_LOG(LOG_INFO, "ZyUDPLan::ZyConnect", " Connect [%d]<%s:%d>.", lanId, rec->ip.c_str(), rec->port);
  rec->state = LANEP_CONNECTING;
  rec->connIndex = LanConnectionIndex().Next();
  // State and index are set before the request is stored, because the request refers to the record
  // instead of holding an index itself.
  m_worker->AddLeqUDPData(RTS_CONNECT, rec->ip, rec->port, true);
  std::string text;
  if (!rec->MacIP.empty()) {
    ZyCmdPacket identity;
    identity.SetParam("MacIP", GetOwnMacIP());
    text = identity.PacketToString();
    // The limit is for the packed text plus one byte, not the bare MacIP: 127 bytes pass, 128 do
    // not. The connect then goes out without an identity.
    if (text.size() + 1 > kMaxMacIPText) {
      QX_LOG(LOG_INFO, "ZyUDPLan::ZyConnect", "own MacIP longer than %zu bytes: connect without it", kMaxMacIPText);
      text.clear();
    }
  }
  SendControlMessage(rec->ip, rec->port, RTS_CONNECT, rec->connIndex, text.empty() ? nullptr : text.data(),
                     text.size());
  return 0;
}

void ZyUDPLan::ZyDisConnect(uint32_t lanId) {
  if (!m_worker || lanId == 0 || lanId > 0xFFFF) return;
  _LANEPInfo rec;
  // The record is copied out, so no pointer into the table is used after the lock is released.
  // Removing the node afterwards also drops its pending requests, which ends an unfinished
  // handshake.
  if (m_worker->FindUDPLANode(static_cast<uint16_t>(lanId), rec)) RemoveRTSession(rec.ip, rec.port);
  m_worker->RemoveUDPLANode(static_cast<uint16_t>(lanId));
}
