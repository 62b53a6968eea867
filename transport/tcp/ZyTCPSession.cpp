/*
 * Carries length-prefixed messages over one connected TCP socket and joins them to a stream
 * session. Outgoing messages are queued by SendData and written by OnWrite; incoming bytes gather
 * in m_reassembly, where OnRead cuts out the frames and OnRecvFrame passes them to the owner (raw
 * mode), to the command handling or to the stream session. The stream session is replaced as a
 * whole under the write lock of m_rtsLock and exists only once the own id is non-zero. When a time
 * limit has passed, CheckTCPSessionEX shuts the socket down; OnRead then sees the end, and Break
 * reports it to the owner.
 */
#include "transport/tcp/ZyTCPSession.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/ControlMessage.h"
#include "quorix/NetOptions.h"
#include "quorix/WireBytes.h"
#include "transport/QuorixSettings.h"
#include "transport/session/ZyRTSSession.h"
#include "transport/QuorixLog.h"

namespace {
// The steady clock keeps the deadlines below unaffected by changes of the wall clock; only
// differences of these values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

ZyTCPSession::ZyTCPSession(ZyTCPSessionMessage* owner, uint32_t socket, uint32_t sessionId, bool raw)
    : ZyTCPSession(owner, socket, sessionId, raw, 0, 0) {}

ZyTCPSession::ZyTCPSession(ZyTCPSessionMessage* owner, uint32_t socket, uint32_t sessionId, bool raw,
                           uint32_t ownId, uint32_t dstId)
    : m_socket(std::make_unique<ZyTCPSocket>(socket)),
      m_owner(owner),
      m_ownId(ownId),
      m_dstId(dstId),
      m_sessionId(sessionId),
      m_frameOut(kBufferSize),
      m_reassembly(kMaxReassembly),
      m_raw(raw) {
  ZyTCPSocket::SetTCPOptions(socket);
  m_socket->SetNoneBlocking(true);
  // Stores the descriptor in the reactor base, which has to know it before the registration below.
  GetSocketHandle();
  EnableRead(true);
  // Last, because OnRead may run on the loop thread from here on and uses the ids and buffers set
  // above.
  AddReactor();
}

ZyTCPSession::~ZyTCPSession() {
  // Set first, so that a pass still running leaves early and a later Break returns at once:
  // destroying a session is not reported to the owner.
  m_broken.store(true);
  RemoveReactor();  // waits for a running pass
  // Messages still queued are discarded here, also for a graceful close; an owner that wants them
  // sent waits until HasUnsent is false before it lets go.
  ClearPool();
  if (m_graceful.load() && m_socket->HasSocket()) {
    // Linger off makes the close return at once while the kernel goes on sending what it already
    // holds; the shutdown puts the FIN after those bytes.
    linger normal{0, 0};
    ::setsockopt(static_cast<int>(m_socket->GetTCPSocket()), SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    ::shutdown(static_cast<int>(m_socket->GetTCPSocket()), SHUT_WR);
  }
  m_socket->Close();
  std::shared_ptr<ZyRTSSession> gone;
  {
    // The pointer is taken out under the lock and the session closed after it, so Close never runs
    // with m_rtsLock held here.
    ZyAutoRWLock hold(&m_rtsLock, 0);
    gone.swap(m_rts);
  }
  if (gone) gone->Close();
}

uint32_t ZyTCPSession::GetSocketHandle() {
  const uint32_t handle = m_socket->GetTCPSocket();
  SetSocketHandle(handle);
  return handle;
}

bool ZyTCPSession::HasRTSSession() {
  ZyAutoRWLock hold(&m_rtsLock, 1);
  return m_rts != nullptr;
}

int ZyTCPSession::SendData(const char* data, uint16_t length) {
  if (data == nullptr || length < 1 || length > kMaxFrameMessage || m_broken.load()) return -1;
  // The message is queued before write interest goes on; the other way round, OnWrite could find
  // the queue empty and switch the interest off again. A result of 0 means queued, not written.
  PushDataBuffer(std::make_unique<ZyDataBuffer>(data, length, 0));
  EnableWrite(true);
  return 0;
}

std::shared_ptr<ZyRTSSession> ZyTCPSession::StreamSession() {
  ZyAutoRWLock hold(&m_rtsLock, 1);
  return m_rts;
}

// Goes through the stream session when there is one, otherwise as a single control message built
// from the head and the data. A broken connection answers 0 and not -1, so 0 is no proof that
// anything was sent.
int ZyTCPSession::SendNetData(uint32_t, uint16_t level, _RTSHead& head, char* data, uint16_t length, bool block) {
  if (m_broken.load()) return 0;
  // The reference lives until the send returns, so a session replaced meanwhile by
  // RestartRTSLocked is closed but not destroyed under a blocked sender.
  if (const std::shared_ptr<ZyRTSSession> rts = StreamSession()) {
    return rts->SendNetData(level, head, data, length, block);
  }
  std::vector<char> message = BuildControlMessageWithHead(head, data, length);
  if (message.empty()) {
    QX_LOG_LIMITED(m_refusedSends, 0, LOG_WARN, "ZyTCPSession::SendNetData",
                   "error 339382: a message of %u bytes does not fit a control message", length);
    return -1;
  }
  return SendData(message.data(), static_cast<uint16_t>(message.size()));
}

// Without a head there is nothing to build a control message from, so this form needs a stream
// session and returns -1 when none has started.
int ZyTCPSession::SendNetData(uint32_t, uint16_t level, char* data, uint16_t length, bool block) {
  if (m_broken.load()) return 0;
  if (const std::shared_ptr<ZyRTSSession> rts = StreamSession()) return rts->PushData(level, data, length, block);
  QX_LOG_LIMITED(m_refusedSends, 1, LOG_WARN, "ZyTCPSession::SendNetData", "T SendNetData error no session");
  return -1;
}

void ZyTCPSession::SendCmdPacket(uint32_t msgClass, uint16_t code, ZyCmdPacket& packet) {
  const std::vector<char> message =
      BuildCommandMessage(static_cast<uint8_t>(msgClass), code, 0, m_ownId.load(), packet.PacketToString());
  if (message.empty()) {
    QX_LOG(LOG_WARN, "ZyTCPSession::SendCmdPacket", "Terror 32982\n");
    return;
  }
  SendData(message.data(), static_cast<uint16_t>(message.size()));
}

void ZyTCPSession::SendCmdPacket(uint16_t msgClass) {
  const std::vector<char> message = BuildControlMessage(static_cast<uint8_t>(msgClass), 0, m_ownId.load(), nullptr, 0);
  SendData(message.data(), static_cast<uint16_t>(message.size()));
}

void ZyTCPSession::RestartRTSLocked(uint32_t dstId, uint16_t version) {
  if (m_rts) m_rts->Close();
  // The old session goes even when no new one can follow: with an own id of 0 the connection is
  // left without a stream session.
  m_rts.reset();
  const uint32_t ownId = m_ownId.load();
  if (ownId == 0) return;
  m_rts = std::make_shared<ZyRTSSession>(this, dstId, ownId, nullptr, 0, false);
  {
    // Lock order is m_rtsLock, then m_pipeLock, as in AddPipeToDstID. Pipes and protocol version
    // are set before Run, so the session starts with both in place.
    std::lock_guard<std::mutex> pipes(m_pipeLock);
    for (uint32_t pipe : m_pipes) m_rts->AddPipe(pipe);
  }
  m_rts->SetDstProtoVer(version);
  m_rts->Run(4, 0, true);
}

// Sets both ids, restarts the stream session and then tells the peer. If the write lock is not
// obtained, nothing changes, and with an own id of 0 no message goes out, as no session was
// started.
void ZyTCPSession::NewRTSSession(uint32_t ownId, uint32_t dstId, uint16_t version) {
  bool started = false;
  {
    ZyAutoRWLock hold(&m_rtsLock, 0);
    if (!hold.IsLocked()) return;
    m_ownId.store(ownId);
    m_dstId.store(dstId);
    RestartRTSLocked(dstId, version);
    started = m_rts != nullptr;
  }
  if (started) SendCmdPacket(static_cast<uint16_t>(RTS_CONNECT_ACK));
}

// Changes the ids of the connection only; a stream session already running was built with the
// earlier ones and is not touched.
void ZyTCPSession::UpdateSession(uint32_t ownId, uint32_t dstId) {
  m_ownId.store(ownId);
  m_dstId.store(dstId);
}

void ZyTCPSession::SetStreamDeadline(uint32_t ms) { m_streamDueMs.store(NowMs() + static_cast<int64_t>(ms)); }

// A start time of 0 means that no frame is waiting. With a time-out of 5000 ms, for example, a
// frame begun 5000 ms ago is still in time and one begun 5001 ms ago is overdue.
bool ZyTCPSession::FrameOverdue(int64_t nowMs) const {
  const int64_t since = m_frameSinceMs.load();
  // Whole milliseconds: a difference of exactly the time-out may be up to a
  // millisecond short of it, so only a larger one is overdue.
  return since != 0 && nowMs - since > static_cast<int64_t>(GetQuorixSettings().frameTimeoutMs);
}

bool ZyTCPSession::PeerSilent(int64_t nowMs, int& waiting, uint32_t& silentMs) {
  // Between two checks the answer is false, whatever the last one found, so true comes at most
  // once per interval.
  if (nowMs - m_silenceCheckedMs.load() < kSilenceCheckMs) return false;
  m_silenceCheckedMs.store(nowMs);
  const int fd = static_cast<int>(m_socket->GetTCPSocket());
  waiting = 0;
  // SIOCOUTQ counts the bytes in the send queue that the peer has not acknowledged, sent or not. A
  // failed call counts as none waiting.
  if (::ioctl(fd, SIOCOUTQ, &waiting) != 0) waiting = 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  // Without the kernel's figures nothing can be said about the peer, so the connection is kept.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // Bytes wait and none are in flight: the peer's window is shut, and the
  // kernel only probes it.
  KeepKernelTimeout(fd, !(waiting > 0 && info.tcpi_unacked == 0));
  const int bound = ZyTCPSocket::RetransmissionBoundMs(info.tcpi_rtt);
  // The socket option is set only when the bound has changed, which spares a system call on a
  // steady path.
  if (bound != m_retransmissionBoundMs) {
    ZyTCPSocket::BoundRetransmissions(static_cast<uint32_t>(fd), bound);
    m_retransmissionBoundMs = bound;
  }
  // Whatever came last: an acknowledgement (of data, of a retransmission, of
  // a keep-alive or window probe) or data of the peer's own.
  silentMs = std::min(info.tcpi_last_ack_recv, info.tcpi_last_data_recv);
  return silentMs >= GetQuorixSettings().tcpSilenceMs;
}

void ZyTCPSession::KeepKernelTimeout(int fd, bool on) {
  if (on == m_kernelTimeoutOn) return;
  unsigned timeoutMs = on ? GetQuorixSettings().tcpKernelTimeoutMs : 0;
  // The flag follows only a successful call, so a failed switch is tried again at the next check.
  // A value of 0 hands the decision back to the system's default.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs) == 0) m_kernelTimeoutOn = on;
}

// Tests the frame time-out, then the peer's silence, then the stream deadline, and runs the stream
// session's own steps only when none of them ended the connection.
void ZyTCPSession::CheckTCPSessionEX() {
  if (m_broken.load()) return;
  // The loop thread reads the end and reports it, as for a peer that left.
  const int64_t now = NowMs();
  if (FrameOverdue(now) && m_socket->HasSocket()) {
    QX_LOG(LOG_WARN, "ZyTCPSession::CheckTCPSessionEX", "frame not complete in %u ms, session %u ends",
           GetQuorixSettings().frameTimeoutMs, m_sessionId);
    ::shutdown(static_cast<int>(m_socket->GetTCPSocket()), SHUT_RDWR);
    return;
  }
  int waiting = 0;
  uint32_t silentMs = 0;
  if (m_socket->HasSocket() && PeerSilent(now, waiting, silentMs)) {
    // The number of waiting bytes chooses only the wording of the log line; the connection ends
    // either way.
    if (waiting > 0) {
      QX_LOG(LOG_WARN, "ZyTCPSession::CheckTCPSessionEX",
             "nothing came from the peer of session %u for %u ms while %d bytes wait for it: it ends", m_sessionId,
             silentMs, waiting);
    } else {
      QX_LOG(LOG_WARN, "ZyTCPSession::CheckTCPSessionEX",
             "nothing came from the peer of session %u for %u ms, nor any answer to the keep-alive: it ends",
             m_sessionId, silentMs);
    }
    ::shutdown(static_cast<int>(m_socket->GetTCPSocket()), SHUT_RDWR);
    return;
  }
  // Held to the end of the step, so the stream session cannot be replaced while its checks run.
  ZyAutoRWLock hold(&m_rtsLock, 1);
  if (!m_rts) {
    const int64_t due = m_streamDueMs.load();
    if (due != 0 && now > due && m_socket->HasSocket()) {
      QX_LOG(LOG_INFO, "ZyTCPSession::CheckTCPSessionEX", "no stream session started in time, session %u ends",
             m_sessionId);
      // Cleared so that the following steps do not log and shut down again before the loop thread
      // has seen the end.
      m_streamDueMs.store(0);
      ::shutdown(static_cast<int>(m_socket->GetTCPSocket()), SHUT_RDWR);
    }
    return;
  }
  // The first step that sees a stream session disarms the deadline; losing that session later does
  // not end the connection by it unless SetStreamDeadline is called again.
  if (m_streamDueMs.load() != 0) m_streamDueMs.store(0);
  if (!m_raw) m_rts->CheckSession();
  m_rts->CheckSessionEx();
}

// The closed session stays in m_rts, which is why the read lock is enough and HasRTSSession still
// answers true afterwards.
void ZyTCPSession::CloseRTSSession() {
  ZyAutoRWLock hold(&m_rtsLock, 1);
  if (m_rts) m_rts->Close();
}

void ZyTCPSession::AddPipeToDstID(uint32_t, uint32_t pipe) {
  // The read lock keeps RestartRTSLocked out between the insert and AddPipe, so a new session
  // cannot miss the pipe. Several callers may hold it together, hence the second lock for the set.
  ZyAutoRWLock hold(&m_rtsLock, 1);
  std::lock_guard<std::mutex> pipes(m_pipeLock);
  m_pipes.insert(pipe);
  if (m_rts) m_rts->AddPipe(pipe);
}

void ZyTCPSession::RemovePipeFromDstID(uint32_t, uint32_t pipe) {
  ZyAutoRWLock hold(&m_rtsLock, 1);
  std::lock_guard<std::mutex> pipes(m_pipeLock);
  m_pipes.erase(pipe);
  if (m_rts) m_rts->RemPipe(pipe);
}

int ZyTCPSession::RealSendData(char* data, uint16_t length) { return m_socket->Send(data, length); }

void ZyTCPSession::Break() {
  // The exchange lets only the first caller through, whichever of read, write or exception
  // handling found the failure. The reactor is removed before the owner hears of it.
  if (m_broken.exchange(true)) return;
  RemoveReactor();
  if (m_owner != nullptr) m_owner->OnTCPDisconnected(m_sessionId, m_dstId.load());
}

void ZyTCPSession::OnExcept() { Break(); }

void ZyTCPSession::OnRead() {
  // A few reads per pass while bytes wait, so that one busy connection
  // neither starves the others nor waits a pass for every 64 KB.
  for (int round = 0; round < kReadsPerPass; ++round) {
    if (m_broken.load()) return;
    // Never read past the reassembly space: a whole frame (at most 65535
    // bytes with its length) always fits once the earlier ones are handed on.
    const std::size_t room = m_reassembly.size() - m_held;
    const ssize_t got = ::recv(m_socket->GetTCPSocket(), m_reassembly.data() + m_held, room, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // 0 is the end of the stream, from the peer or from a shutdown in CheckTCPSessionEX. A full
    // buffer would also give 0, but at most 65534 bytes of an unfinished frame stay behind, which
    // leaves room for at least 196610.
    if (got <= 0) {
      Break();
      return;
    }
    m_held += static_cast<std::size_t>(got);
    std::size_t at = 0;
    // With 10 bytes held and a first length of 5, that frame takes 7 and `at` becomes 7. The 3
    // bytes left are enough to read the next length; if it says 4, the frame needs 6 bytes and
    // waits.
    while (m_held - at > 2) {
      const uint16_t n = GetU16(m_reassembly.data() + at);
      // Lengths 65534 and 65535 are never valid. No later frame boundary could be trusted after
      // one, so the connection ends instead of skipping it.
      if (n > kMaxFrameMessage) {
        QX_LOG(LOG_WARN, "ZyTCPSession::OnRead", "frame of %u bytes announced, connection ends", n);
        ++m_badFrames;
        Break();
        return;
      }
      if (m_held - at < static_cast<std::size_t>(n) + 2) break;
      OnRecvFrame(m_reassembly.data() + at + 2, n);
      at += static_cast<std::size_t>(n) + 2;
      // Handing on a frame can lead to the connection being broken, and the rest of the buffer is
      // then left alone.
      if (m_broken.load()) return;
    }
    if (at > 0) {
      std::memmove(m_reassembly.data(), m_reassembly.data() + at, m_held - at);
      m_held -= at;
    }
    // The clock of the frame now waiting starts when its first bytes came.
    const int64_t now = NowMs();
    // More bytes for the same frame leave its start time as it is, so sending a frame in small
    // pieces gains no time. Only a frame completed in this round (`at` above 0) lets the clock
    // start anew for the next one.
    if (m_held == 0) {
      m_frameSinceMs.store(0);
    } else if (at > 0 || m_frameSinceMs.load() == 0) {
      m_frameSinceMs.store(now);
    } else if (FrameOverdue(now)) {
      QX_LOG(LOG_WARN, "ZyTCPSession::OnRead", "frame not complete in %u ms, session %u ends",
             GetQuorixSettings().frameTimeoutMs, m_sessionId);
      Break();
      return;
    }
    if (static_cast<std::size_t>(got) < room) return;  // the socket is drained
  }
}

// `message` points into the reassembly buffer, and OnRead moves those bytes after the call, so a
// receiver that needs them longer has to copy them. An empty frame is counted as bad, but the
// connection goes on.
void ZyTCPSession::OnRecvFrame(char* message, uint16_t length) {
  if (m_owner == nullptr || message == nullptr || length == 0 || m_broken.load()) {
    QX_LOG(LOG_WARN, "ZyTCPSession::OnRecvFrame", "TCP Rece ERROR DATA.");
    ++m_badFrames;
    return;
  }
  if (m_raw) {
    m_owner->OnTCPReceiveDataBuf(m_sessionId, m_dstId.load(), message, length);
    return;
  }
  const ZyPrefixInfo prefix = ClassifyPrefix(message, length, false);
  switch (prefix.kind) {
    case ZyPrefixKind::Control:
      DoSelfMsg(message + DatagramPrefix::kSize, static_cast<uint16_t>(prefix.length - DatagramPrefix::kSize));
      return;
    case ZyPrefixKind::StreamData: {
      // The read lock keeps the session in place during delivery. Stream data that arrives while
      // there is no session is dropped and not counted as a bad frame.
      ZyAutoRWLock hold(&m_rtsLock, 1);
      if (m_rts) m_rts->ReceNetData(message, length);
      return;
    }
    default:
      QX_LOG(LOG_INFO, "ZyTCPSession::OnRecvFrame", "frame of %u bytes dropped: its word claims %u", length,
             prefix.length);
      ++m_badFrames;
      return;
  }
}

void ZyTCPSession::DoSelfMsg(char* fromHead, uint16_t length) {
  _RTSHead head = _RTSHead::FromBytes(fromHead);
  switch (head.GetClass()) {
    case RTS_IBCMD:
    case RTS_OCMD:
      DoOCMD(fromHead, length);
      return;
    // The peer has started a new stream session, so this end starts one to match, with the id and
    // version from the head. No answer is sent: answering would make two such ends restart each
    // other without end.
    case RTS_CONNECT_ACK: {
      ZyAutoRWLock hold(&m_rtsLock, 0);
      if (!hold.IsLocked()) return;
      RestartRTSLocked(head.GetID(), head.GetVersion());
      return;
    }
    default:
      return;
  }
}

void ZyTCPSession::DoOCMD(char* fromHead, uint16_t length) {
  _RTSHead head = _RTSHead::FromBytes(fromHead);
  const uint16_t code = CommandCode(fromHead, length);
  if (code == ZYCMD_SYS_REG_OK) {
    // The node id is a 32-bit value right after the command head, so the length must cover its 4
    // bytes before it is read.
    if (length < kCommandHead + 4) {
      QX_LOG(LOG_INFO, "ZyTCPSession::DoOCMD", "334 without a node id dropped");
      ++m_badFrames;
      return;
    }
    {
      ZyAutoRWLock hold(&m_rtsLock, 0);
      if (!hold.IsLocked()) return;
      // Stored before the restart, which reads m_ownId and would start nothing while it is 0.
      m_ownId.store(GetU32(fromHead + kCommandHead));
      RestartRTSLocked(head.GetID(), head.GetVersion());
    }
    SendCmdPacket(static_cast<uint16_t>(RTS_CONNECT_ACK));
  } else if (code == ZYCMD_SYS_REG_FAIL) {
    {
      ZyAutoRWLock hold(&m_rtsLock, 0);
      QX_LOG(LOG_WARN, "ZyTCPSession::DoOCMD", " CLI ZY_SYS_REG_FAIL !\n");
      if (hold.IsLocked() && m_rts) {
        m_rts->Close();
        m_rts.reset();
      }
    }
    // With the own id at 0, a later class 9 from the peer cannot start a stream session until a
    // registration succeeds.
    m_ownId.store(0);
  }
  // The owner is told after the change of session, so it finds the new state when it reacts to the
  // command. A registration without a node id does not get this far.
  m_owner->OnTCPReceiveDataBuf(m_sessionId, 0, head, fromHead, length);
}

bool ZyTCPSession::FillFrameOut() {
  // Set before a message leaves the queue, so HasUnsent, which looks at the queue first, cannot
  // miss one on its way into the buffer.
  m_outBusy.store(true);
  m_outLength = 0;
  m_outWritten = 0;
  // Several queued messages may share one write; each keeps its own frame.
  while (true) {
    std::unique_ptr<ZyDataBuffer> message = PopDataBuffer();
    if (!message) break;
    const uint16_t n = message->GetDataLen();
    // The length goes out low byte first: 300 is 0x012C and is written as 2C 01. The largest
    // message, 65533 bytes, fills the buffer exactly with these two.
    m_frameOut[m_outLength] = static_cast<char>(n & 0xFF);
    m_frameOut[m_outLength + 1] = static_cast<char>(n >> 8);
    std::memcpy(m_frameOut.data() + m_outLength + 2, message->GetDataBuf(), n);
    m_outLength += static_cast<std::size_t>(n) + 2;
    if (GetPoolSize() == 0) break;
    // Stop before a message that might not fit (the largest frame is 65535).
    if (m_outLength + 2 + kMaxFrameMessage > kBufferSize) break;
  }
  m_outBusy.store(m_outLength > 0);
  return m_outLength > 0;
}

void ZyTCPSession::OnWrite() {
  if (m_broken.load()) {
    EnableWrite(false);
    return;
  }
  // The limit gives other connections their turn; write interest stays on after the last round, so
  // the loop comes back for the rest.
  for (int round = 0; round < kWritesPerPass; ++round) {
    if (m_outWritten == m_outLength && !FillFrameOut()) {
      EnableWrite(false);
      // A message queued between the pop and the interest change still goes.
      if (GetPoolSize() > 0) EnableWrite(true);
      return;
    }
    while (m_outWritten < m_outLength) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process.
      const ssize_t sent = ::send(m_socket->GetTCPSocket(), m_frameOut.data() + m_outWritten,
                                  m_outLength - m_outWritten, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        // A partial write is continued from here, in a later pass if need be. A message of 1000
        // bytes makes 1002; if 600 are taken, the next send offers the remaining 402.
        m_outWritten += static_cast<std::size_t>(sent);
        continue;
      }
      // Would block: the rest waits, write interest stays on.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      Break();
      return;
    }
    m_outLength = 0;
    m_outWritten = 0;
    m_outBusy.store(false);
  }
}

// The stream session's outgoing datagrams become ordinary frames of this connection. Address and
// port are ignored, since the socket has only one peer.
void ZyTCPSession::TranslateData(char*, uint16_t, char* datagram, uint16_t length) { SendData(datagram, length); }

// Passes a frame from the stream session up under this connection's session id, which takes the
// place of the address and port.
void ZyTCPSession::ReachOnePacket(uint16_t level, _RTSHead& head, char* frame, uint16_t length, const char*,
                                  uint16_t) {
  if (m_owner != nullptr) m_owner->OnTCPReceiveDataBuf(m_sessionId, level, head, frame, length);
}
