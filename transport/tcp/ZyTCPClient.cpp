/*
 * Makes and keeps a client's connection on one worker thread. ZyConnect stores a request and wakes
 * the thread; PerformRequest reaches the peer directly, through a proxy or through the tunnel
 * form, and Establish hands the socket to a new ZyTCPSession. Between requests the thread has the
 * session check itself, while senders work on their own shared copy of it. m_requestLock guards
 * the request and settings, m_sessionLock the session pointer, and m_reportLock the order in which
 * a connection and its loss are reported.
 */
#include "transport/tcp/ZyTCPClient.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorix/WireBytes.h"
#include "transport/ControlMessage.h"
#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/ZyTCPSession.h"
#include "transport/tcp/ProxyExchange.h"
#include "transport/QuorixLog.h"
#include "transport/socket/SocketIo.h"
#include "transport/socket/ZyQuorix.h"

namespace {
// The last copy of a session may be dropped on the loop thread, inside one
// of the session's own calls: its deletion then waits for the pass's end.
std::shared_ptr<ZyTCPSession> Own(ZyTCPSession* session) {
  return std::shared_ptr<ZyTCPSession>(session, [](ZyTCPSession* gone) {
    QuorixRunAfterPass([gone] { delete gone; });
  });
}
}  // namespace

ZyTCPClient::ZyTCPClient(ZyTCPClientMessage* upcall, uint32_t ownId, uint32_t, uint32_t dstId)
    : m_ownId(ownId), m_dstId(dstId), m_upcall(upcall) {
  m_socket = std::make_unique<ZyTCPSocket>();
  m_socket->Create("0.0.0.0", 0);
  // Started last, since the thread works with the members set up before it, m_socket among them.
  StartZyThread();
}

ZyTCPClient::~ZyTCPClient() {
  // m_run is cleared before the wakes, so a thread that leaves its wait finds it false. m_abort
  // reaches a running attempt through the descriptor its connects, sends and receives are given.
  // m_socket has no lock and is therefore reset only after the join.
  m_run.store(false);
  m_abort.Wake();
  m_wake.SetZyEvent();
  WaitForZyThread();
  ReleaseSession();
  m_socket.reset();
}

void ZyTCPClient::SetConnectSettings(const ZyTCPConnectSettings& settings) {
  std::lock_guard<std::mutex> hold(m_requestLock);
  m_settings = settings;
}

ZyTCPConnectSettings ZyTCPClient::GetConnectSettings() {
  std::lock_guard<std::mutex> hold(m_requestLock);
  return m_settings;
}

std::shared_ptr<ZyTCPSession> ZyTCPClient::GetSession() {
  std::lock_guard<std::mutex> hold(m_sessionLock);
  return m_session;
}

void ZyTCPClient::ReleaseSession() {
  // Declared outside the locked block, so that a last reference is dropped after m_sessionLock is
  // free again.
  std::shared_ptr<ZyTCPSession> gone;
  {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    gone.swap(m_session);
  }
}

// Answers 1 whether the request was taken or turned away, so the return value does not tell them
// apart; the outcome of an attempt comes through the upcall.
int ZyTCPClient::ZyConnect(_ZYHOSTInfo& remote, uint32_t dstId) {
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    const uint32_t state = m_state.load();
    if (state != kIdle && state != kFailed && state != kDisconnected) {
      QX_LOG(LOG_INFO, "ZyTCPClient::ZyConnect", "TCPConnect Status invalid ...\n");
      return 1;
    }
    m_request.host = remote.host;
    m_request.port = remote.port;
    m_request.type = remote.type;
    m_request.dstId = dstId;
    // Text that is no number yields 0, which keeps the own id as it was.
    const unsigned long id = std::strtoul(remote.idText, nullptr, 10);
    if (id != 0) m_ownId.store(static_cast<uint32_t>(id));
    m_dstId.store(dstId);
    // Set under the same lock as the state test, so that of two callers at once only the first
    // stores its request.
    m_state.store(kConnecting);
  }
  ReleaseSession();
  m_wake.SetZyEvent();
  QX_LOG(LOG_INFO, "ZyTCPClient::ZyConnect", "TCPConnect ...\n");
  return 1;
}

// Stores no request: the wake makes PerformRequest run again with the one from the last ZyConnect.
// In other states, idle and connecting included, the call does nothing.
void ZyTCPClient::ZyReConnect(uint32_t) {
  const uint32_t state = m_state.load();
  if (state == kFailed || state == kDisconnected) m_wake.SetZyEvent();
}

void ZyTCPClient::ZyDisConnect(uint32_t) {
  // Drops only the client's reference; a sender that holds a copy from GetSession keeps the
  // session alive until its call returns.
  ReleaseSession();
  m_state.store(kDisconnected);
}

// Answers 0 on every path. A pipe change is passed to the current session and not remembered here,
// so without a session it is dropped and a later session does not get it.
int ZyTCPClient::SetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  if (code != NETOPT_ADD_PIPE && code != NETOPT_REM_PIPE) return 0;
  const uint32_t zyId = args.GetParam("ZYID").GetUInt();
  const uint32_t pipe = args.GetParam("PIPEID").GetUInt();
  if (zyId == 0 || pipe == 0) {
    QX_LOG(LOG_INFO, "ZyTCPClient::SetNetBaseOption", "DoAddPipe nZYID = %d,nPipeID = %d.", zyId, pipe);
    return 0;
  }
  if (std::shared_ptr<ZyTCPSession> session = GetSession()) {
    if (code == NETOPT_ADD_PIPE) {
      session->AddPipeToDstID(zyId, pipe);
    } else {
      session->RemovePipeFromDstID(zyId, pipe);
    }
  }
  return 0;
}

int ZyTCPClient::SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) {
  // The local copy keeps the session alive through a send that may block, even if another thread
  // releases it meanwhile; -1 also stands for no session.
  std::shared_ptr<ZyTCPSession> session = GetSession();
  if (!session) return -1;
  return session->SendNetData(dstId, level, data, length, block);
}

int ZyTCPClient::SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                             bool block) {
  std::shared_ptr<ZyTCPSession> session = GetSession();
  if (!session) return -1;
  return session->SendNetData(dstId, level, head, data, length, block);
}

int ZyTCPClient::SendData(char* data, uint16_t length) {
  std::shared_ptr<ZyTCPSession> session = GetSession();
  if (!session) return -1;
  return session->SendData(data, length);
}

namespace {
// Lays out the words, four bytes each, and the packet's text right after them: two words and 10
// bytes of text make 18 bytes, with the text at offset 8. Codes 334 and 335 take the compact text
// form.
std::vector<char> AsCommand(std::initializer_list<uint32_t> words, uint32_t code, ZyCmdPacket& packet) {
  const std::string text = code == 334 || code == 335 ? packet.PacketToCompactString() : packet.PacketToString();
  std::vector<char> message(words.size() * 4 + text.size());
  std::size_t at = 0;
  for (uint32_t word : words) {
    PutU32(message.data() + at, word);
    at += 4;
  }
  std::memcpy(message.data() + at, text.data(), text.size());
  return message;
}
}  // namespace

int ZyTCPClient::SendASCmdPacket(uint32_t first, uint32_t code, ZyCmdPacket& packet) {
  return SendASCommand(AsCommand({first, code}, code, packet), "error 389322\n");
}

int ZyTCPClient::SendASCmdPacket(uint32_t first, uint32_t code, uint32_t second, ZyCmdPacket& packet) {
  return SendASCommand(AsCommand({first, code, second}, code, packet), "error 382382\n");
}

// The limit is checked before the size is narrowed to 16 bits. Only an overlong message gives -1;
// without a session the message is dropped and the answer is still 0.
int ZyTCPClient::SendASCommand(const std::vector<char>& message, const char* tooLong) {
  if (message.size() > ZyTCPSession::kMaxFrameMessage) {
    QX_LOG(LOG_WARN, "ZyTCPClient::SendASCmdPacket", "%s", tooLong);
    return -1;
  }
  if (std::shared_ptr<ZyTCPSession> session = GetSession()) {
    session->SendData(message.data(), static_cast<uint16_t>(message.size()));
  }
  return 0;
}

void ZyTCPClient::ThreadMain() {
  if (GetSession()) {
    QX_LOG(LOG_WARN, "ZyTCPClient::ThreadMain", "Client Session Have!+++\n");
    return;
  }
  while (m_run.load()) {
    if (m_raw.load()) {
      m_wake.WaitZyEvent(0);
    } else if (!m_wake.WaitZyEvent(kCheckStepMs)) {
      if (std::shared_ptr<ZyTCPSession> session = GetSession()) session->CheckTCPSessionEX();
      continue;
    }
    // The destructor signals the same event, so a wake may mean stop instead of a request.
    if (!m_run.load()) break;
    PerformRequest();
  }
}

int ZyTCPClient::SocketFd() { return static_cast<int>(m_socket->GetTCPSocket()); }

bool ZyTCPClient::ConnectSocket(const std::string& host, uint16_t port) {
  // Establish gives the previous socket away and Fail closes it, so an attempt after either needs
  // a new one here.
  if (!m_socket || !m_socket->HasSocket()) {
    m_socket = std::make_unique<ZyTCPSocket>();
    m_socket->Create("0.0.0.0", 0);
  }
  return m_socket->Connect(host, port, m_abort.Fd());
}

void ZyTCPClient::Fail(uint32_t dstId) {
  // A socket whose exchange failed is closed at once; the next attempt makes
  // a new one.
  if (m_socket) m_socket->Close();
  // Stored before the upcall, so that a ZyConnect or ZyReConnect made from inside OnTCPConnectFail
  // finds a state that lets it through.
  m_state.store(kFailed);
  if (m_upcall != nullptr) m_upcall->OnTCPConnectFail(dstId);
}

// Sends 4 bytes and expects 8: the marker, then the peer's id at offset 4. The time limit is given
// to the send and to the receive separately, and peerId is written only on success.
bool ZyTCPClient::Handshake(uint32_t ownId, uint32_t& peerId, uint32_t timeoutMs) {
  char id[4];
  PutU32(id, ownId);
  char answer[8];
  if (!SendAllWithin(SocketFd(), id, sizeof id, timeoutMs, m_abort.Fd())) return false;
  if (!RecvExactWithin(SocketFd(), answer, sizeof answer, timeoutMs, m_abort.Fd())) return false;
  if (std::memcmp(answer, kTCPAnswerMarker, 4) != 0) return false;
  peerId = GetU32(answer + 4);
  return true;
}

bool ZyTCPClient::HttpProxyExchange(const Request& request, const ZyTCPConnectSettings& settings) {
  if (!ConnectSocket(settings.httpProxyHost, settings.httpProxyPort)) return false;
  // The proxy is asked for the request's host at the port from the settings; request.port plays no
  // part in this form.
  const std::string text = BuildHttpConnect(request.host, settings.hostAddress, settings.httpTargetPort);
  if (!SendAllWithin(SocketFd(), text.data(), text.size(), settings.answerTimeoutMs, m_abort.Fd())) return false;
  std::string answer;
  if (!RecvHttpHeadWithin(SocketFd(), answer, kMaxHttpHead, settings.answerTimeoutMs, m_abort.Fd())) return false;
  return HttpAnswerAccepted(answer);
}

// High byte first: port 8080 is 0x1F90 and goes out as 0x1F, 0x90.
bool ZyTCPClient::SendSecondPort(const ZyTCPConnectSettings& settings) {
  const char port[2] = {static_cast<char>(settings.secondPort >> 8), static_cast<char>(settings.secondPort & 0xFF)};
  return SendAllWithin(SocketFd(), port, sizeof port, settings.answerTimeoutMs, m_abort.Fd());
}

// Needs a connected socket, which PerformRequest provides first. The second port follows only
// after an accepted answer.
bool ZyTCPClient::TunnelExchange(const ZyTCPConnectSettings& settings) {
  if (!SendAllWithin(SocketFd(), kTunnelRequest.data(), kTunnelRequest.size(), settings.answerTimeoutMs,
                     m_abort.Fd())) {
    return false;
  }
  std::string answer;
  if (!RecvHttpHeadWithin(SocketFd(), answer, kMaxHttpHead, settings.answerTimeoutMs, m_abort.Fd())) return false;
  return HttpAnswerAccepted(answer) && SendSecondPort(settings);
}

bool ZyTCPClient::Socks5Exchange(const Request& request, const ZyTCPConnectSettings& settings) {
  const uint32_t limit = settings.answerTimeoutMs;
  const int abortFd = m_abort.Fd();
  // Built before connecting, so that a name that does not fit the message costs no connection.
  const std::vector<char> connect = Socks5ConnectByName(request.host, request.port);
  if (connect.empty()) {
    QX_LOG(LOG_WARN, "ZyTCPClient::Socks5Exchange", "host name of %zu bytes cannot be asked for",
           request.host.size());
    return false;
  }
  if (!ConnectSocket(settings.socksHost, settings.socksPort)) return false;
  const std::vector<char> greeting = Socks5Greeting();
  char reply[2];
  if (!SendAllWithin(SocketFd(), greeting.data(), greeting.size(), limit, abortFd)) return false;
  if (!RecvExactWithin(SocketFd(), reply, 2, limit, abortFd) || reply[0] != 5) return false;
  // The proxy picks one of the offered methods: 2 asks for the login, 0 goes straight on to the
  // connect request, and anything else ends the exchange.
  if (reply[1] == 2) {
    const std::vector<char> login = Socks5Authentication(settings.socksUser, settings.socksPassword);
    if (login.empty() || !SendAllWithin(SocketFd(), login.data(), login.size(), limit, abortFd)) return false;
    if (!RecvExactWithin(SocketFd(), reply, 2, limit, abortFd) || reply[1] != 0) return false;
  } else if (reply[1] != 0) {
    return false;
  }
  if (!SendAllWithin(SocketFd(), connect.data(), connect.size(), limit, abortFd)) return false;
  // Room for the longest reply, a 255-byte name: 4 + 1 + 255 + 2 = 262 bytes.
  uint8_t answer[4 + 1 + 255 + 2];
  if (!RecvExactWithin(SocketFd(), reinterpret_cast<char*>(answer), 5, limit, abortFd)) return false;
  if (answer[0] != 5 || answer[1] != 0) return false;
  const std::optional<std::size_t> length = Socks5ReplyLength(answer);
  if (!length) return false;
  // Five bytes are enough to know the length; an IPv4 reply is 10 long, so 5 more are read. The
  // rest must be taken off the socket, or the connection's user would read it as data.
  if (!RecvExactWithin(SocketFd(), reinterpret_cast<char*>(answer) + 5, *length - 5, limit, abortFd)) return false;
  return SendSecondPort(settings);
}

uint32_t ZyTCPClient::Establish(uint32_t ownId, uint32_t peerId, bool withStream) {
  const uint32_t handle = m_socket->GetTCPSocket();
  // The handle is read first and detached before the reset, since from here on it belongs to the
  // session and not to the socket object.
  m_socket->Detach();
  m_socket.reset();
  // Raised before the session exists, so that a loss reported as soon as it is constructed already
  // matches m_lastSessionId in OnTCPDisconnected.
  const uint32_t sessionId = ++m_lastSessionId;
  std::shared_ptr<ZyTCPSession> session =
      Own(new ZyTCPSession(this, handle, sessionId, m_raw.load(), ownId, peerId));
  {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    m_session = session;
  }
  if (withStream && ownId != 0 && peerId != 0 && !m_raw.load()) {
    session->NewRTSSession(ownId, peerId, kRTSProtocolVersion);
  }
  // Connected once the session is in place, so that whoever sees the state
  // finds it; unless the session already saw its loss (a peer that refuses
  // and closes at once), which leaves the client disconnected.
  {
    std::lock_guard<std::mutex> hold(m_reportLock);
    if (m_lostUnreported != sessionId) m_state.store(kConnected);
  }
  return sessionId;
}

// Called after the success upcalls, to pass on a loss that came too early. If session 3 breaks
// before this point, OnTCPDisconnected leaves 3 in m_lostUnreported, and the disconnect is
// reported here, so the upcall hears of the connection first.
void ZyTCPClient::EndConnectReport(uint32_t sessionId) {
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(m_reportLock);
    // Set in the same lock hold that reads m_lostUnreported: a loss is either found here or finds
    // its session marked as reported and reports itself.
    m_reportedSession = sessionId;
    lost = m_lostUnreported == sessionId;
    m_lostUnreported = 0;
  }
  if (lost && m_upcall != nullptr) m_upcall->OnTCPDisconnect(m_dstId.load());
}

void ZyTCPClient::PerformRequest() {
  Request request;
  ZyTCPConnectSettings settings;
  {
    // Both copies are taken in one hold, so that a later ZyConnect or SetConnectSettings does not
    // change an attempt under way.
    std::lock_guard<std::mutex> hold(m_requestLock);
    request = m_request;
    settings = m_settings;
  }
  // ZyConnect released the old session already, but ZyReConnect does not, so it is dropped here.
  ReleaseSession();
  const uint32_t ownId = m_ownId.load();
  uint32_t peerId = 0;
  uint32_t sessionId = 0;
  switch (request.type) {
    case ZYHOST_TCP_DIRECT:
    case ZYHOST_TCP_HTTP_PROXY: {
      const bool reached = request.type == ZYHOST_TCP_DIRECT ? ConnectSocket(request.host, request.port)
                                                             : HttpProxyExchange(request, settings);
      if (!reached || !Handshake(ownId, peerId, settings.answerTimeoutMs)) {
        Fail(request.dstId);
        return;
      }
      sessionId = Establish(ownId, peerId, true);
      if (m_upcall != nullptr) {
        // A direct connection is reported under the id asked for, a proxied one under the id the
        // peer answered with.
        m_upcall->OnTCPConnectSuccess(request.type == ZYHOST_TCP_DIRECT ? request.dstId : peerId);
      }
      // From here on received data, the connect message and a loss are reported under the peer's
      // own id.
      m_dstId.store(peerId);
      break;
    }
    case ZYHOST_TCP_TUNNEL:
    case ZYHOST_TCP_SOCKS5: {
      const bool reached = request.type == ZYHOST_TCP_TUNNEL
                               ? ConnectSocket(request.host, request.port) && TunnelExchange(settings)
                               : Socks5Exchange(request, settings);
      if (!reached) {
        Fail(request.dstId);
        return;
      }
      // No ids were exchanged: the connection carries no stream session.
      sessionId = Establish(ownId, 0, false);
      if (m_upcall != nullptr) m_upcall->OnTCPConnectSuccess(request.dstId);
      break;
    }
    default:
      Fail(request.dstId);
      return;
  }
  // Comes before EndConnectReport, so that a loss held back is reported after both the success and
  // this message.
  OnConnectOK(request.host);
  EndConnectReport(sessionId);
}

// Makes a control message with the host under "Ip" and hands it to the upcall as if it had been
// received; nothing is sent to the peer.
void ZyTCPClient::OnConnectOK(const std::string& host) {
  if (m_upcall == nullptr) return;
  ZyCmdPacket packet;
  packet.SetParam("Ip", host);
  const std::string text = packet.PacketToString();
  _RTSHead head;
  head.kind = ControlHeadByte(RTS_CONNECT_ACK);
  head.SetIndex(0);
  head.SetLength(static_cast<uint16_t>(_RTSHead::kSize));
  head.SetID(m_dstId.load());
  std::vector<char> message(_RTSHead::kSize + text.size());
  head.ToBytes(message.data());
  std::memcpy(message.data() + _RTSHead::kSize, text.data(), text.size());
  m_upcall->OnTCPReceiveDataBuf(0, head, message.data(), static_cast<uint16_t>(message.size()));
}

void ZyTCPClient::OnTCPReceiveDataBuf(uint32_t, uint32_t, char* data, uint16_t length) {
  // The session's own id arguments are passed over; the upcall gets the client's current m_dstId
  // instead.
  if (m_upcall != nullptr) m_upcall->OnTCPReceiveDataBuf(m_dstId.load(), data, length);
}

void ZyTCPClient::OnTCPReceiveDataBuf(uint32_t, uint16_t level, _RTSHead& head, char* data, uint16_t length) {
  if (m_upcall != nullptr) m_upcall->OnTCPReceiveDataBuf(level, head, data, length);
}

void ZyTCPClient::OnTCPDisconnected(uint32_t sessionId, uint32_t) {
  if (m_upcall == nullptr) return;
  // Only the current connection's loss counts; a replaced one is gone.
  if (sessionId != m_lastSessionId.load()) return;
  {
    // Under the report lock, so that a connection being established either
    // sees this loss or is marked connected before it.
    std::lock_guard<std::mutex> hold(m_reportLock);
    m_state.store(kDisconnected);
    if (m_reportedSession != sessionId) {
      m_lostUnreported = sessionId;  // reported once the connection is
      return;
    }
  }
  // Called with m_reportLock released, so that the upcall does not run under a lock that Establish
  // and EndConnectReport take.
  m_upcall->OnTCPDisconnect(m_dstId.load());
}
