/*
 * Carries the WAN side of the UDP transport on one socket. The receive thread sorts datagrams by
 * their prefix: control messages go to the worker's queue, stream datagrams straight to the
 * session table. DoSelfMsg acts on control messages by class and passes some of them up,
 * StatusUpdate adds and removes stream sessions as connections come and go, and control messages
 * leave through TranslateData. The own id and the system-connection flag are atomics that these
 * paths share; the flag also steers connects, tests and NAT options. Run comes before any connect,
 * since it makes the worker.
 */
#include "transport/wan/ZyUDPCenter.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "outside/tamsel/ZyTick.h"
#include "quorix/NodeIds.h"
#include "quorix/WireBytes.h"
#include "transport/udp/ConnectionIndex.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixLog.h"
#include "transport/QuorixSettings.h"
#include "transport/udp/UdpReceiveLoop.h"
#include "transport/wan/WanAddress.h"

namespace {
// A received text after `offset` bytes of a message whose `len` counts a
// trailing zero byte; empty when there is none.
ZyCmdPacket TextAt(const char* msg, int len, std::size_t offset) {
  // The sign is checked before the cast: a negative `len` would become a huge size and pass the
  // offset test. The text handed on still counts the trailing zero byte, so a message of offset +
  // 1 bytes gives a text of just that byte.
  if (len <= 0 || static_cast<std::size_t>(len) <= offset) return {};
  return ZyCmdPacket(msg + offset, static_cast<std::size_t>(len) - offset);
}
}  // namespace

ZyUDPCenter::ZyUDPCenter(ZyUDPCenterMessage* upcall, uint32_t ownId, uint32_t endpoint, uint16_t)
    : m_upcall(upcall), m_ownId(ownId), m_endpoint(endpoint) {}

ZyUDPCenter::~ZyUDPCenter() {
  m_running.store(false);
  // The worker and its timer stop first; its table is emptied while the
  // socket is still open, so connected peers get their quits.
  if (m_worker) m_worker->StopBH();
  m_sessions.Clear();
  StopReceiveLoop(*this, *this);
  // The worker object goes last because the receive thread uses `m_worker` without a null check.
  // Until StopReceiveLoop has joined that thread, a late datagram may still be pushed into the
  // stopped worker's queue.
  m_worker.reset();
}

std::string ZyUDPCenter::GetMyNatAddr() {
  std::lock_guard<std::mutex> hold(m_natLock);
  return m_natIp;
}

uint16_t ZyUDPCenter::GetMyNatPort() {
  std::lock_guard<std::mutex> hold(m_natLock);
  return m_natPort;
}

// ---- run and receive ------------------------------------------------------------

bool ZyUDPCenter::Run(_ZYHOSTInfo& local) {
  if (m_buffer.empty()) m_buffer.resize(kReceiveBuffer);
  // On a transport that runs already, `local` is ignored and the socket stays as it is.
  if (m_running.load()) return true;
  // The worker is made once. If Create fails below, the worker stays and keeps running, so a later
  // Run with another port finds it here and goes on to the socket.
  if (!m_worker) {
    m_worker = std::make_unique<ZyUDPCenterBH>(this);
    m_worker->StartBH();
  }
  if (!Create(local.host, local.port)) {
    QX_LOG(LOG_ERROR, "ZyUDPCenter::Run", "Create UDP Fail Port = %d.", local.port);
    return false;
  }
  // Bound to every address, the transport answers each peer from the
  // address the peer sent to: a peer takes answers, the reflection of its
  // public address among them, only from where it sent.
  AnswerFromArrivalAddress();
  // A peer that is gone from its port (its process ended) is heard of from
  // the first datagram sent there, not only from the keep-alive's silence.
  UseErrorQueue();
  const uint32_t asked = GetQuorixSettings().wanReceiveBufferBytes;
  if (asked != 0) {
    const int got = SetReceiveBuffer(static_cast<int>(std::min<uint32_t>(asked, INT32_MAX / 2)));
    // Compared in 64 bits, because `asked` is unsigned and may exceed what an int holds; a plain
    // cast could make it negative and hide a buffer that is too small.
    if (got < static_cast<int64_t>(asked)) {
      QX_LOG(LOG_WARN, "ZyUDPCenter::Run",
             "UDP receive buffer of %d bytes, %u asked: the system caps it (net.core.rmem_max), and drops what "
             "comes beyond it",
             got, asked);
    } else {
      QX_LOG(LOG_INFO, "ZyUDPCenter::Run", "UDP receive buffer of %d bytes", got);
    }
  }
  // The receive loop tests this flag before its first receive, so it must be set before the thread
  // starts. A failed start takes it back, which lets a later Run try again instead of returning
  // early.
  m_running.store(true);
  if (!StartZyThread()) {
    m_running.store(false);
    return false;
  }
  return true;
}

void ZyUDPCenter::ThreadMain() {
  RunReceiveLoop(*this, m_buffer, m_running, 1, [this](char* buffer, std::size_t got, const std::string& ip,
                                                      uint16_t port) {
    // The prefix decides the length used from here on: the handlers get `prefix.length`, not the
    // received size. Control messages lose their prefix on the way to the worker, while stream
    // datagrams keep it, since the session receives the datagram whole.
    const ZyPrefixInfo prefix = ClassifyPrefix(buffer, got, true);
    switch (prefix.kind) {
      case ZyPrefixKind::Control:
        m_worker->PushUDPDataBH(buffer + DatagramPrefix::kSize, prefix.length - DatagramPrefix::kSize, ip, port);
        break;
      case ZyPrefixKind::StreamData:
        ReceiveData(buffer, prefix.length, ip, port);
        break;
      case ZyPrefixKind::WrongData:
        ++m_badDatagrams;
        QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenter::ThreadMain",
                    "datagram from <%s:%d> dropped: a stream datagram of substream %u or of a length below 1",
                    ip.c_str(), port, DatagramPrefix::FromBytes(buffer).GetSubstream());
        break;
      default:
        ++m_badDatagrams;
        QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenter::ThreadMain",
                    "datagram of %zu bytes from <%s:%d> dropped: its word claims %u", got, ip.c_str(), port,
                    prefix.length);
        break;
    }
  }, [this] { NoteUnreachablePeers(); });
}

// Empties the socket's list of unreachable peers and queues one command for each. It runs on the
// receive thread after a failed receive and on whichever thread sends in TranslateData, so it
// leaves the peer's record to the worker instead of changing it here.
void ZyUDPCenter::NoteUnreachablePeers() {
  std::string ip;
  uint16_t port = 0;
  while (TakeUnreachable(ip, port)) {
    if (m_worker) m_worker->DoBHCmd(ZyUDPCenterBH::kCmdPortUnreachable, ip, port);
  }
}

void ZyUDPCenter::ReceiveData(char* data, uint16_t len, const std::string& ip, uint16_t port) {
  if (!m_sessions.PushIn(ip, port, RTSData::kDatagram, data, len)) {
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenter::ReceiveData",
                "stream datagram from <%s:%d> dropped: no stream session there", ip.c_str(), port);
  }
}

void ZyUDPCenter::DoEventRTSession(const std::string& ip, uint16_t port, char* msg, int len) {
  // A message with nothing after its head carries no text and is ignored. The upper bound keeps
  // the cast to 16 bits below from cutting a long length down to a wrong short one.
  if (len <= static_cast<int>(_RTSHead::kSize) || len > 0xFFFF) return;
  if (!m_sessions.PushIn(ip, port, RTSData::kControlText, msg + _RTSHead::kSize,
                         static_cast<uint16_t>(len - static_cast<int>(_RTSHead::kSize)))) {
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenter::DoEventRTSession",
                "stream text from <%s:%d> dropped: no stream session there", ip.c_str(), port);
  }
}

// ---- control messages passed up -------------------------------------------------

void ZyUDPCenter::PassUpWithText(uint16_t first, _RTSHead& head, const char* msg, std::size_t keep,
                                 const ZyCmdPacket& text, const char* failure) {
  const std::string bytes = text.PacketToString();
  // The upcall takes the length as an int, so a total above its largest value is refused before
  // anything is allocated.
  if (keep + bytes.size() > 0x7FFFFFFF) {
    QX_LOG(LOG_WARN, "ZyUDPCenter::DoSelfMsg", "%s", failure);
    return;
  }
  // One byte more than the length passed up, so the text ends in a zero byte that the length does
  // not count. The buffer lives only until this method returns: an upcall that needs the bytes
  // later has to copy them.
  std::vector<char> buffer(keep + bytes.size() + 1, '\0');
  std::memcpy(buffer.data(), msg, keep);
  std::memcpy(buffer.data() + keep, bytes.data(), bytes.size());
  if (m_upcall != nullptr) m_upcall->OnUDPReceiveDataBuf(first, head, buffer.data(), static_cast<int>(keep + bytes.size()));
}

void ZyUDPCenter::DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) {
  // Past this point `len` is positive, which the casts to an unsigned size further down rely on.
  if (msg == nullptr || len <= 0) return;
  const uint8_t msgClass = head.GetClass();
  if (msgClass == 0 || msgClass == 15) return;
  switch (msgClass) {
    case RTS_EVENT:
      DoEventRTSession(ip, port, msg, len);
      return;
    case RTS_IBCMD:
      DoSearch(head, msg, len, ip, port);
      return;
    case RTS_OCMD:
      DoRegistration(head, msg, len, ip, port);
      return;
    case RTS_CONNECT:
      QX_LOG(LOG_WARN, "ZyUDPCenter::DoSelfMsg", "TRY.");
      return;
    case RTS_CONNECT_ACK: {
      const uint32_t id = head.GetID();
      // An acknowledgement from a system node marks the system connection as up. While the flag is
      // set, ZyTestConnect refuses, the STUN and NAT-try options do nothing, and ZyConnect does
      // not take a looked-up address.
      if (IsSystemNodeId(id)) m_sysCon.store(true);
      ZyCmdPacket text;
      // The peer's text is replaced by one that holds only the address the answer came from; of
      // the received message just the head is kept.
      text.SetParam("Ip", ip);
      PassUpWithText(EndpointWord(), head, msg, _RTSHead::kSize, text, "malloc buf fail.!");
      return;
    }
    case RTS_SRVCMD:
      if (m_upcall != nullptr) m_upcall->OnUDPReceiveDataBuf(EndpointWord(), head, msg, len);
      return;
    case RTS_NATREPLY: {
      const ZyCmdPacket text = TextAt(msg, len, _RTSHead::kSize);
      const std::string natIp = text.GetParam("NATIP").GetString();
      const uint16_t natPort = text.GetParam("NATPORT").GetUShort();
      {
        // The comparison and the update share one lock, so a reply that repeats the known address
        // ends here without a log line or an upcall. The lock is released before the upcall: the
        // mutex is not re-entrant, and an upcall that asks for GetMyNatAddr would block on it.
        std::lock_guard<std::mutex> hold(m_natLock);
        if (natPort == m_natPort && natIp == m_natIp) return;
        m_natIp = natIp;
        m_natPort = natPort;
      }
      QX_LOG(LOG_INFO, "ZyUDPCenter::DoSelfMsg", "My Nat Addr = [%s:%d]", natIp.c_str(), natPort);
      if (m_upcall != nullptr) m_upcall->OnUDPReceiveDataBuf(EndpointWord(), head, msg, len);
      return;
    }
    default:
      return;
  }
}

void ZyUDPCenter::DoSearch(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) {
  if (len <= static_cast<int>(kCommandHead)) return;
  ZyCmdPacket text = TextAt(msg, len, kCommandHead);
  const uint32_t ownId = m_ownId.load();
  const uint32_t senderId = text.GetParam("ZYID").GetUInt();
  int mainCmd = text.GetParam("MainCmd").GetInt();
  // Messages without a sender id, or with this node's own id, are dropped, so a node does not
  // answer its own search.
  if (senderId == 0 || senderId == ownId || mainCmd < 24 || mainCmd > 27) return;
  // A query, 24, is answered to its sender with 25 and then passed up as 26. A received 25 or 26
  // is passed up as 26 without an answer, and 27 stays 27. As 25 gets no reply, two nodes cannot
  // keep answering each other.
  if (mainCmd == 24) {
    text.SetParam("ZYID", ownId);
    text.SetParam("MainCmd", 25);
    SendCmdPacketB(ip, port, RTS_IBCMD, ZYCMD_ROUTER_TEXT, text);
    mainCmd = 26;
  } else if (mainCmd != 27) {
    mainCmd = 26;
  }
  text.SetParam("MainCmd", mainCmd);
  // The ids are turned round for the upcall: the text now names this node as ZYID and the
  // searching node as DSTZYID. `senderId` was read before the answer overwrote ZYID.
  text.SetParam("ZYID", ownId);
  text.SetParam("DSTZYID", senderId);
  PassUpWithText(0, head, msg, kCommandHead, text, "malloc buf fail 2568\n");
}

void ZyUDPCenter::DoRegistration(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) {
  const uint16_t code = CommandCode(msg, static_cast<std::size_t>(len));
  if (len < static_cast<int>(kCommandHead)) return;
  if (code == ZYCMD_SYS_REG) {
    if (head.GetID() != 0) {
      QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenter::DoSelfMsg",
                  "registration request from <%s:%d> dropped: it comes with node id %u", ip.c_str(), port,
                  head.GetID());
      return;
    }
    ZyCmdPacket text = TextAt(msg, len, kCommandHead);
    // The request goes up under this node's id, with the address and port it really came from. The
    // id is set in `head` and then written into a copy of the leading bytes, so that both views
    // agree and the received buffer stays unchanged.
    head.SetID(m_ownId.load());
    text.SetParam("Ip", ip);
    text.SetParam("Prot", static_cast<unsigned>(port));
    text.SetParam("EPID", m_endpoint);
    std::vector<char> start(msg, msg + kCommandHead);
    head.ToBytes(start.data());
    PassUpWithText(0, head, start.data(), kCommandHead, text, "error 389282\n");
    return;
  }
  // The u32 id must lie within the message, before its zero byte.
  if (code == ZYCMD_SYS_REG_OK && len < static_cast<int>(kCommandHead + 4 + 1)) {
    ++m_badDatagrams;
    QX_LOG_FROM(m_senderLines, ip, port, LOG_INFO, "ZyUDPCenter::DoSelfMsg",
                "334 without a node id from <%s:%d> dropped", ip.c_str(), port);
    return;
  }
  // Only the server's registration results register or release this
  // transport; a peer's still go up, where the manager refuses them.
  const bool result = code == ZYCMD_SYS_REG_OK || code == ZYCMD_SYS_REG_FAIL;
  // The result counts only when it comes from the address of the worker's system session. Any
  // other sender's result skips this block and changes neither the own id nor the flag.
  if (result && m_worker && m_worker->IsSystemSession(ip, port)) {
    if (code == ZYCMD_SYS_REG_OK) {
      const uint32_t id = GetU32(msg + kCommandHead);
      // The new id is stored here for control messages and given to the stream sessions by the
      // next call, since each side keeps its own copy.
      m_ownId.store(id);
      ResetRTSSelfID(id);
      m_sysCon.store(true);
    } else {
      RemoveRTSession(ip, port);
      m_ownId.store(0);
      m_sysCon.store(false);
      QX_LOG_FROM(m_senderLines, ip, port, LOG_WARN, "ZyUDPCenter::DoSelfMsg",
                  "the server at <%s:%d> refused the registration: its session ends", ip.c_str(), port);
      m_worker->RemoveUDPNode(ip, port);
    }
  }
  // Every command that was neither a registration request nor dropped above arrives here, and goes
  // up exactly as it was received.
  if (m_upcall != nullptr) m_upcall->OnUDPReceiveDataBuf(EndpointWord(), head, msg, len);
}

// ---- stream sessions' side -------------------------------------------------------

void ZyUDPCenter::ReachOnePacket(uint16_t level, _RTSHead& head, char* frame, uint16_t length, const char* ip,
                                 uint16_t port) {
  if (frame == nullptr || length == 0) return;
  const uint8_t msgClass = head.GetClass();
  // Media and data frames go up directly on the calling session's thread, without passing through
  // the worker's queue; the upcall therefore has to expect calls from more than one thread.
  if (msgClass == RTS_MEDIA || msgClass == RTS_DATA) {
    if (m_upcall != nullptr) m_upcall->OnUDPReceiveDataBuf(level, head, frame, length);
    return;
  }
  // Control frames are the worker's: it may remove or re-key the very
  // session whose manager thread is calling here.
  if (m_worker) m_worker->PushStreamFrameBH(frame, length, ip != nullptr ? ip : "", port);
}

void ZyUDPCenter::TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) {
  const std::string address = ip != nullptr ? ip : "";
  if (SendTo(address, port, datagram, length) < 0) {
    QX_LOG_FROM(m_senderLines, address, port, LOG_WARN, "ZyUDPCenter::TranslateData",
                "datagram of %d bytes to <%s:%d> not sent: its session ends", length, address.c_str(), port);
    // The end of the session is queued for the worker, not carried out here, because the caller
    // may be in the middle of using that session.
    if (m_worker) m_worker->DoBHCmd(NETSTATUS_QUIT, address, port);
  }
  // An error can be noted while sending even when this send succeeded, so the unreachable peers
  // are collected here too, without waiting for a receive to fail.
  if (TakeErrorSeen()) NoteUnreachablePeers();
}

void ZyUDPCenter::Report(uint32_t dstId, uint16_t status) {
  if (m_upcall != nullptr) m_upcall->UpdateUDPStatus(dstId, m_endpoint, status);
}

void ZyUDPCenter::LogStatus(uint32_t dstId, uint16_t status, const std::string& ip, uint16_t port) {
  // A keep-alive is traced; a connection made (9, 10) and a peer that left
  // (8: it quit, fell silent or is gone, as nodes leave a server) are
  // routine; a connection this node made that failed or ended is worth a
  // warning.
  const char* what = nullptr;
  int level = LOG_INFO;
  switch (status) {
    case NETSTATUS_KEEPLIVE:
      // Returns before the rate-limited log call below, so frequent keep-alives do not use up the
      // limiter's allowance.
      QX_LOG(LOG_TRACE, "ZyUDPCenter::StatusUpdate", "keep-alive of node %u at <%s:%d>", dstId, ip.c_str(), port);
      return;
    case NETSTATUS_ACCEPTED:
      // This text and the ones below are formats for one shared log call: each must take the node
      // id, the address, the port and the status, in that order and of those types.
      what = "connected to node %u at <%s:%d> (status %u)";
      break;
    case NETSTATUS_SUCCESS:
      what = "node %u at <%s:%d> connected (status %u)";
      // A peer without an id connects to register; only a server answers
      // that, so at any other node the peer was pointed at the wrong
      // address and waits for an answer that never comes.
      if (dstId == 0 && !IsSystemNodeId(m_ownId.load())) {
        level = LOG_WARN;
        what =
            "a peer without an id (%u) at <%s:%d> connected (status %u): it takes this node for its server, and its "
            "registration goes unanswered";
      }
      break;
    case NETSTATUS_OUT:
      what = "node %u at <%s:%d> left: it quit, fell silent or is gone (status %u)";
      break;
    case NETSTATUS_DISCONNECT:
      level = LOG_WARN;
      what = "connection to node %u at <%s:%d> lost (status %u)";
      break;
    case NETSTATUS_CONNECT_FAIL:
      level = LOG_WARN;
      what = "connect to node %u at <%s:%d> failed: no answer (status %u)";
      break;
    default:
      what = "status of node %u at <%s:%d>: %u";
      break;
  }
  // Each status of a peer has a key of its own: a node that connects and
  // leaves within an interval leaves both lines.
  QX_LOG_LIMITED(m_senderLines, QxSenderKey(ip, port, 0x8000 | status), level, "ZyUDPCenter::StatusUpdate", what, dstId,
                 ip.c_str(), port, status);
}

void ZyUDPCenter::StatusUpdate(uint32_t first, uint32_t dstId, uint16_t status, const std::string& ip,
                               uint16_t port, uint32_t version) {
  LogStatus(dstId, status, ip, port);
  switch (status) {
    case NETSTATUS_CONNECT_FAIL:
      // A connect that failed never reached the state in which a session is added, so there is
      // none to remove.
      Report(dstId, status);
      return;
    case NETSTATUS_DISCONNECT:
    case NETSTATUS_OUT:
      m_sysCon.store(false);
      RemoveRTSession(ip, port);
      Report(dstId, status);
      return;
    case NETSTATUS_ACCEPTED:
    case NETSTATUS_SUCCESS:
      // A peer without an id yet is filed under `first`: with dstId 0 and first 900 the session
      // gets 900, with dstId 7 it gets 7. The session is added before the report, so an upcall
      // that sends at once can find it.
      AddRTSession(dstId != 0 ? dstId : first, ip, port, static_cast<uint16_t>(version));
      Report(dstId, status);
      return;
    case NETSTATUS_QUIT:
    case NETSTATUS_KEEPLIVE:
      // Only queued: the worker then handles the quit or keep-alive on its own thread, and nothing
      // is reported from here.
      if (m_worker) m_worker->DoBHCmd(status, ip, port);
      return;
    default:
      QX_LOG(LOG_INFO, "ZyUDPCenter::StatusUpdate", "not validate msg = %d", status);
      return;
  }
}

// ---- sending ---------------------------------------------------------------------

int ZyUDPCenter::SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                                    const char* payload, std::size_t n) {
  std::vector<char> message = BuildControlMessage(msgClass, index, m_ownId.load(), payload, n);
  // An empty result means that the message could not be built, for instance because it is too
  // long.
  if (message.empty()) {
    QX_LOG(LOG_WARN, "ZyUDPCenter::SendCmdPacket", "error 389782\n");
    return -1;
  }
  // TranslateData takes a writable address, hence the copy. Its failures do not come back: 0 means
  // that the message was built and handed to the socket, and a failed send shows up later as the
  // queued quit.
  std::string address = ip;
  TranslateData(address.data(), port, message.data(), static_cast<uint16_t>(message.size()));
  return 0;
}

int ZyUDPCenter::SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) {
  return m_sessions.Send(dstId, level, data, length, block);
}

int ZyUDPCenter::SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                             bool block) {
  return m_sessions.Send(dstId, level, head, data, length, block);
}

// ---- options ---------------------------------------------------------------------

int ZyUDPCenter::SetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  switch (code) {
    case NETOPT_UPDATE_ZYID:
      UpdateZYID(args);
      break;
    case NETOPT_STUN_SERVER:
      if (m_sysCon.load()) {
        QX_LOG(LOG_INFO, "ZyUDPCenter::SetNetBaseOption", "SysCon no Stun!");
        break;
      }
      QX_LOG(LOG_INFO, "ZyUDPCenter::SetNetBaseOption", "SetStunSrv ------- [%s:%d]",
             args.GetParam("ServerIP").c_str(), args.GetParam("ServerPort").GetUShort());
      if (m_worker) m_worker->SetStunAddr(args.GetParam("ServerIP").GetString(), args.GetParam("ServerPort").GetUShort());
      break;
    case NETOPT_SYS_FAIL:
      RefuseRegistration(args);
      break;
    case NETOPT_TRY_NAT: {
      if (m_sysCon.load()) {
        QX_LOG(LOG_INFO, "ZyUDPCenter::SetNetBaseOption", "SysCon no trynat!");
        break;
      }
      const std::string ip = args.GetParam("NATIP").GetString();
      const uint16_t port = args.GetParam("NATPORT").GetUShort();
      // The request is filed before the first send; otherwise a quick answer could arrive while
      // there is no pending request for it to settle.
      if (m_worker) m_worker->AddLeqUDPData(RTS_CONNECT, ip, port, false);
      SendCmdPacketB(ip, port, RTS_CONNECT);
      break;
    }
    case NETOPT_ADD_PIPE:
    case NETOPT_REM_PIPE:
      DoPipe(code, args);
      break;
    case NETOPT_SELF_ZYID: {
      const uint32_t id = args.GetParam("ZYID").GetUInt();
      m_ownId.store(id);
      QX_LOG(LOG_INFO, "ZyUDPCenter::SetNetBaseOption", "Init My ID = <%d,%d>", id, id);
      break;
    }
    default:
      break;
  }
  return -1;
}

int ZyUDPCenter::GetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  // The answer travels in `args`; for other codes they come back unchanged, with the same result
  // 0.
  if (code == NETOPT_BIND_PORT) args.SetParam("Prot", static_cast<unsigned>(ReturnBindPort()));
  return 0;
}

void ZyUDPCenter::UpdateZYID(ZyCmdPacket& args) {
  const uint32_t id = args.GetParam("ZYID").GetUInt();
  const uint16_t port = args.GetParam("Prot").GetUShort();
  const std::string ip = args.GetParam("Ip").GetString();
  if (id == 0 || port == 0) {
    QX_LOG(LOG_INFO, "ZyUDPCenter::UpdateZYID", "zyid =  %d,nport = %d.", id, port);
    return;
  }
  // The worker's record is changed first. If it has none for this address, the sessions are left
  // alone, so no session is bound to an id that the worker does not know.
  if (!m_worker || !m_worker->ModifyEPInfo(id, ip, port)) {
    QX_LOG(LOG_INFO, "ZyUDPCenter::UpdateZYID", "[%d]<%s:%d> not connected.", id, ip.c_str(), port);
    return;
  }
  std::string oldIp;
  uint16_t oldPort = 0;
  // A session of the id at another address goes: the id now names this one.
  if (m_sessions.AddressOfId(id, oldIp, oldPort) && !oldIp.empty() && oldPort != 0 &&
      (oldIp != ip || oldPort != port)) {
    QX_LOG(LOG_WARN, "ZyUDPCenter::UpdateZYID", "-----UpdateZYID Dele Old RTSSession.");
    RemoveRTSession(oldIp, oldPort);
  }
  // Done after the removal above, so that one id does not name two sessions. If id 7 had a session
  // at address A and is now reported at B, the one at A goes and the one at B becomes 7.
  m_sessions.Bind(id, ip, port);
}

void ZyUDPCenter::RefuseRegistration(ZyCmdPacket& args) {
  const uint32_t id = args.GetParam("ZYID").GetUInt();
  if (!m_worker) return;
  _WANEPInfo rec;
  // A peer that has an id is looked up by it; one that never got an id can only be found by the
  // address it registered from.
  if (id != 0) {
    if (!m_worker->FindUDPNode(id, rec)) {
      QX_LOG(LOG_WARN, "ZyUDPCenter::RefuseRegistration", " ZY_SYS_REG_FAIL zyid no have %d", id);
      return;
    }
    // The refusal is sent while the peer's session and record still exist, then both are removed.
    // `rec` is this method's own copy, so its address and index stay valid throughout.
    SendCmdPacketA(rec, RTS_OCMD, ZYCMD_SYS_REG_FAIL, args);
    RemoveRTSession(rec.ip, rec.port);
    QX_LOG(LOG_INFO, "ZyUDPCenter::RefuseRegistration", "RemoveUDPNode");
    m_worker->RemoveUDPNode(id);
    return;
  }
  const std::string ip = args.GetParam("Ip").GetString();
  const uint16_t port = args.GetParam("Prot").GetUShort();
  if (!m_worker->FindUDPNode(ip, port, rec)) {
    QX_LOG(LOG_WARN, "ZyUDPCenter::RefuseRegistration", " ZY_SYS_REG_FAIL zyid no have %d", 0);
    return;
  }
  SendCmdPacketA(rec, RTS_OCMD, ZYCMD_SYS_REG_FAIL, args);
  RemoveRTSession(rec.ip, rec.port);
  QX_LOG(LOG_INFO, "ZyUDPCenter::RefuseRegistration", "RemoveUDPNode");
  m_worker->RemoveUDPNode(ip, port);
}

void ZyUDPCenter::DoPipe(uint16_t code, ZyCmdPacket& args) {
  const uint32_t id = args.GetParam("ZYID").GetUInt();
  const uint32_t pipe = args.GetParam("PIPEID").GetUInt();
  if (id == 0 || pipe == 0) {
    if (code == NETOPT_ADD_PIPE) {
      QX_LOG(LOG_INFO, "ZyUDPCenter::DoPipe", "DoAddPipe nZYID = %d,nPipeID = %d.", id, pipe);
    } else {
      QX_LOG(LOG_INFO, "ZyUDPCenter::DoPipe", "DoRemPipe nZYID = %d,nPipeID = %d.", id, pipe);
    }
    return;
  }
  // The pipe belongs to the session of the peer's id, so the call finds nothing until a session
  // has been added or bound under that id.
  const bool found = code == NETOPT_ADD_PIPE ? m_sessions.AddPipe(id, pipe) : m_sessions.RemovePipe(id, pipe);
  if (!found) QX_LOG(LOG_INFO, "ZyUDPCenter::DoPipe", "DoAddPipe RTS NOT FOUND.");
}

// ---- connect, test, disconnect ---------------------------------------------------------

int ZyUDPCenter::ZyConnect(_ZYHOSTInfo& remote, uint32_t dstId) {
  if (!m_worker) return -1;
  const std::string host = remote.host;
  // While the system connection is up, a looked-up address is refused: a host that names the
  // default server then gets the fallback address, and any other host still ends with the address
  // that was looked up.
  const WanTarget target = FindWanTarget(host, remote.port, m_sysCon.load(), "ZyUDPCenter::ZyConnect");
  QX_LOG(LOG_INFO, "ZyUDPCenter::ZyConnect", "ZyConnect %s:%d", host.c_str(), remote.port);
  _WANEPInfo rec(WanConnectionIndex().Next(), 0, target.address, target.port);
  rec.state = WANEP_CONNECTING;
  rec.zyid = dstId;
  // An earlier connection of the same id makes way first: the session at the target address and
  // the worker's record of the id. Without an id there is nothing to look up, and an existing
  // record at the address is left to the check below.
  if (dstId != 0) {
    QX_LOG(LOG_INFO, "ZyUDPCenter::ZyConnect", "RemoveUDPNode");
    RemoveRTSession(target.address, target.port);
    m_worker->RemoveUDPNode(dstId);
  }
  // AddUDPNode answers with an id; one that differs from `dstId` is taken to mean that the address
  // is already in use, and the attempt stops before anything is sent.
  if (m_worker->AddUDPNode(rec) != dstId) {
    QX_LOG(LOG_INFO, "ZyUDPCenter::ZyConnect", "Conect already exist.");
    return -1;
  }
  // The order is record, pending request, first send. A resend pass drops a request whose address
  // has no record, and an answer can come as soon as the message is out.
  m_worker->AddLeqUDPData(RTS_CONNECT, target.address, target.port, true);
  SendCmdPacketA(rec, RTS_CONNECT);
  return -1;
}

int ZyUDPCenter::ZyTestConnect(_ZYHOSTInfo& remote, ZyCmdPacket& text, uint32_t dstId) {
  // Tests are refused while the system connection is up, before any record is added that could
  // disturb it.
  if (m_sysCon.load()) {
    QX_LOG(LOG_INFO, "ZyUDPCenter::ZyTestConnect", "Protected SysCon ");
    return -1;
  }
  if (!m_worker) return -1;
  const WanTarget target = FindWanTarget(remote.host, remote.port, false, "ZyUDPCenter::ZyTestConnect");
  QX_LOG(LOG_TRACE, "ZyUDPCenter::ZyTestConnect", "ZyTestConnect %s:%d", remote.host, remote.port);
  // The record goes in before the pending test: a timer pass between the
  // two would find the test without its record and drop it unreported, and
  // the caller would never hear the test's end.
  _WANEPInfo rec(1, 0, target.address, target.port);
  rec.state = WANEP_TEST;
  rec.zyid = dstId;
  m_worker->AddUDPNode(rec);
  // The pending request gets the text as well, so that its resends repeat the same payload as the
  // first send below.
  m_worker->AddLeqUDPData(RTS_SRVCMD, target.address, target.port, text, true);
  return SendCmdPacketA(rec, RTS_SRVCMD, text);
}

void ZyUDPCenter::ZyDisConnect(uint32_t dstId) {
  _WANEPInfo rec;
  if (!m_worker || !m_worker->FindUDPNode(dstId, rec)) {
    QX_LOG(LOG_INFO, "ZyUDPCenter::ZyDisConnect", "Connect no exist.");
    return;
  }
  // The session and the record go before the quit does: what the peer sends
  // back as it ends its side then finds nothing here to report to the caller,
  // who asked for the end and hears nothing of it.
  QX_LOG(LOG_INFO, "ZyUDPCenter::ZyDisConnect", "RemoveUDPNode");
  RemoveRTSession(rec.ip, rec.port);
  m_worker->RemoveUDPNode(dstId);
  // Sent from the copy in `rec`, which still holds the address and index although the record is
  // gone. A peer that was still connecting or under test gets no quit.
  if (rec.IsConnected()) SendCmdPacketA(rec, RTS_QUIT);
}

// ---- stream sessions --------------------------------------------------------------

int ZyUDPCenter::AddRTSession(uint32_t id, const std::string& ip, uint16_t port, uint16_t version) {
  // A new session starts with the own id known at this moment; when a registration brings a new
  // one, ResetRTSSelfID passes it to the sessions that exist by then.
  return m_sessions.Add(id, ip, port, version, m_ownId.load(), true) ? 0 : -1;
}

void ZyUDPCenter::RemoveRTSession(const std::string& ip, uint16_t port) { m_sessions.Remove(ip, port); }

void ZyUDPCenter::ResetRTSSelfID(uint32_t id) {
  // Zero stands for a node without an id, so it is not handed to the sessions; they keep the id
  // they had.
  if (id == 0) {
    QX_LOG(LOG_WARN, "ZyUDPCenter::ResetRTSSelfID", "rEST self ID fAil nzyid =0 ");
    return;
  }
  m_sessions.SetSelfId(id);
}

bool ZyUDPCenter::HasRTSession(const std::string& ip, uint16_t port) { return m_sessions.HasAddress(ip, port); }
bool ZyUDPCenter::HasRTSessionOfId(uint32_t id) { return m_sessions.HasId(id); }
std::size_t ZyUDPCenter::GetRTSessionCount() { return m_sessions.GetCount(); }
int ZyUDPCenter::GetRTSessionSlot(const std::string& ip, uint16_t port) { return m_sessions.SlotOf(ip, port); }
