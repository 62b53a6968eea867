/*
 * Takes in peers' TCP connections, answers their opening handshake and keeps the resulting
 * sessions for sending, control and removal. A connection passes from the accept thread through
 * admission to the handshake thread, which makes it a session with AddTCPSession. `m_sessions`
 * holds the sessions by session id and `m_nodes` leads from a node id to one; these tables, with
 * `m_admitted` and `m_waiting`, are guarded by `m_tableLock`, where mode 0 writes and mode 1
 * reads. Received data goes up through `m_upcall`, while removed sessions and reported losses are
 * handed to `m_clear`. Run has to succeed before sessions are added, because removal uses
 * `m_clear` without a check.
 */
#include "transport/tcp/ZyTCPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "outside/tamsel/ZyTick.h"
#include "quorix/WireBytes.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixSettings.h"
#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/ZyTCPSession.h"
#include "transport/tcp/ClearRateor.h"
#include "transport/tcp/HandshakeReader.h"
#include "transport/QuorixLog.h"
#include "transport/socket/SocketIo.h"

namespace {
constexpr int kBacklog = 200;
// Longest wait of one poll, and so roughly how late a silent peer's passed deadline is noticed;
// new sockets don't wait for it, since the wake descriptor ends the poll.
constexpr int kHandshakePollMs = 50;
}  // namespace

// ---- ValiateTCPConnect -------------------------------------------------------

ValiateTCPConnect::ValiateTCPConnect(ZyTCPServer* server, ZyTCPSrvMessage* upcall, bool tunnel)
    : m_server(server), m_upcall(upcall), m_tunnel(tunnel) {
  StartZyThread();
}

// The wake ends a running poll at once. After the join, `m_accepted` holds just the sockets the
// thread never took over; those in mid-handshake were closed by ThreadMain as it ended.
ValiateTCPConnect::~ValiateTCPConnect() {
  m_run.store(false);
  m_wake.Wake();
  WaitForZyThread();
  std::lock_guard<std::mutex> hold(m_listLock);
  for (const Accepted& accepted : m_accepted) ::close(static_cast<int>(accepted.socket));
  m_accepted.clear();
}

// The descriptor now belongs to this object. The entry is stored before the wake, and the thread
// drains the wake before it next takes the list, so a socket added at any moment is picked up
// without waiting out a poll.
bool ValiateTCPConnect::AddValiateTCPSocket(uint32_t socket, const std::string& address) {
  {
    std::lock_guard<std::mutex> hold(m_listLock);
    m_accepted.push_back({socket, address});
  }
  m_wake.Wake();
  return true;
}

// Ends a connection that has not become a session. Once AddTCPSession has been called the
// descriptor is no longer this thread's to close, so this must not be used after it.
void ValiateTCPConnect::Drop(int fd, const std::string& address) {
  ::close(fd);
  m_server->ReleaseAdmission(address);
}

// One thread carries the open handshakes together: it takes over new sockets, polls, feeds
// whatever bytes came to each peer's reader and keeps the unfinished ones for the next round.
// `pending` is local to the thread, so only `m_accepted` needs the lock.
void ValiateTCPConnect::ThreadMain() {
  struct Pending {
    int fd;
    std::string address;
    HandshakeReader reader;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Pending> pending;
  std::vector<pollfd> polled;
  while (m_run.load()) {
    {
      std::lock_guard<std::mutex> hold(m_listLock);
      // The time runs from the take-over by this thread, and sockets taken in the same round share
      // one deadline.
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(GetQuorixSettings().handshakeTimeoutMs);
      for (Accepted& accepted : m_accepted) {
        ZyTCPSocket::SetTCPOptions(accepted.socket);
        pending.push_back({static_cast<int>(accepted.socket), std::move(accepted.address), HandshakeReader(m_tunnel),
                           deadline});
      }
      m_accepted.clear();
    }
    polled.clear();
    // The order matters: `polled[i]` belongs to `pending[i]`, and the wake descriptor comes last,
    // where `polled.back()` looks for it.
    for (const Pending& p : pending) polled.push_back({p.fd, POLLIN, 0});
    polled.push_back({m_wake.Fd(), POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), kHandshakePollMs);
    // A failing poll returns at once, so without the pause the loop would spin. The round still
    // goes on, to check the deadlines.
    if (ready < 0 && errno != EINTR) ZySleep(1);
    if (polled.back().revents != 0) m_wake.Drain();

    const auto now = std::chrono::steady_clock::now();
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      bool drop = false;
      bool done = false;
      if (ready > 0 && polled[i].revents != 0) {
        char bytes[8];
        // Reading no more than the reader still wants leaves the bytes after the handshake in the
        // socket for the session. Wanted() must never exceed the 8 bytes of the buffer.
        const std::size_t wanted = p.reader.Wanted();
        const ssize_t got = ::recv(p.fd, bytes, wanted, MSG_DONTWAIT);
        if (got > 0) {
          p.reader.Feed(bytes, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          drop = true;  // closed or failed before the handshake ended
        }
        // Held to at least 1 ms because the deadline may already have passed: -5 ms cast to an
        // unsigned number would allow a wait of 4294967291 ms.
        const uint32_t leftMs = static_cast<uint32_t>(
            std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count()));
        // The states are tested one after another, not as alternatives, so a reader that moves on
        // after its answer is sent can fail or finish in the same round.
        if (!drop && p.reader.GetState() == HandshakeReader::State::SendAnswer) {
          if (SendAllWithin(p.fd, kTunnelAnswer.data(), kTunnelAnswer.size(), leftMs)) {
            p.reader.AnswerSent();
          } else {
            drop = true;
          }
        }
        if (!drop && p.reader.GetState() == HandshakeReader::State::Failed) drop = true;
        if (!drop && p.reader.GetState() == HandshakeReader::State::Done) {
          const uint32_t peerId = p.reader.GetPeerId();
          char answer[8];
          // A tunnel peer gets the 4 marker bytes alone; other peers get 8, the marker followed by
          // this server's id.
          if (m_tunnel) {
            std::memcpy(answer, kTCPTunnelMarker, 4);
          } else {
            std::memcpy(answer, kTCPAnswerMarker, 4);
            PutU32(answer + 4, m_server->GetMySelfID());
          }
          // The answer goes out before the session exists, so nothing the session sends can come
          // ahead of it on the connection.
          if (SendAllWithin(p.fd, answer, m_tunnel ? 4 : 8, leftMs)) {
            // The call takes the descriptor over whether it succeeds or not. After a failure only
            // the admission is given back: a second close could hit a descriptor another thread
            // has just been given under the same number.
            if (!m_server->AddTCPSession(peerId, static_cast<uint32_t>(p.fd), p.address)) {
              // The socket went with the session that failed; the peer is forgotten.
              m_server->ReleaseAdmission(p.address);
              continue;
            }
            QX_LOG_FROM(m_peerLines, p.address, 0, LOG_INFO, "ValiateTCPConnect::ThreadMain",
                        "handshake of %s done, node %u", p.address.c_str(), peerId);
            // A peer with id 0 is not reported here, as there is no node to name yet; it has to
            // register first, which DoOCMD passes up.
            if (peerId != 0 && !m_tunnel && m_upcall != nullptr) m_upcall->UpdateTCPSrvStatus(peerId, NETSTATUS_SUCCESS);
            done = true;
          } else {
            drop = true;
          }
        }
      }
      // Stands outside the test for received bytes, so that a peer that sends nothing is caught
      // too. `done` keeps it off a descriptor the session already owns.
      if (!drop && !done && now >= p.deadline) {
        QX_LOG_FROM(m_peerLines, p.address, 0, LOG_INFO, "ValiateTCPConnect::ThreadMain",
                    "handshake of %s not finished in time, connection closed", p.address.c_str());
        drop = true;
      }
      if (drop) {
        Drop(p.fd, p.address);
      } else if (!done) {
        still.push_back(std::move(p));
      }
    }
    pending.swap(still);
  }
  for (const Pending& p : pending) ::close(p.fd);
}

// ---- CheckTCPSession ---------------------------------------------------------

CheckTCPSession::CheckTCPSession(ZyTCPServer* server) : m_server(server) { StartZyThread(); }

// The sleep is not cut short, so the join can take a whole step besides the check under way.
CheckTCPSession::~CheckTCPSession() {
  m_run.store(false);
  WaitForZyThread();
}

void CheckTCPSession::ThreadMain() {
  while (m_run.load()) {
    m_server->CheckTCPSessionEX();
    ZySleep(kStepMs);
  }
}

// ---- ZyTCPServer -------------------------------------------------------------

ZyTCPServer::ZyTCPServer(ZyTCPSrvMessage* upcall, uint32_t ownId, uint32_t epValue)
    : m_epValue(epValue), m_ownId(ownId), m_upcall(upcall) {}

// The order is needed. The shutdown gets the accept thread out of its wait, and the listener is
// closed only after the join, so its number can't be reused under that thread. The handshake and
// check threads go before the tables they work on. The sessions are destroyed outside the lock,
// and `m_clear` goes last because OnTCPDisconnected may still use it while they end.
ZyTCPServer::~ZyTCPServer() {
  m_stop.store(true);
  if (m_listen.HasSocket()) ::shutdown(static_cast<int>(m_listen.GetTCPSocket()), SHUT_RDWR);
  WaitForZyThread();
  m_listen.Close();
  if (m_spareFd >= 0) ::close(m_spareFd);
  m_validate.reset();
  m_check.reset();
  std::map<uint32_t, std::shared_ptr<ZyTCPSession>> sessions;
  {
    ZyAutoRWLock hold(&m_tableLock, 0);
    sessions.swap(m_sessions);
    m_nodes.clear();
    m_admitted.clear();
    m_waiting.clear();
  }
  sessions.clear();
  m_clear.reset();
}

// `m_clear` marks a server that has started. It is made only after the listener is up, so Run can
// be tried again when the port could not be had.
bool ZyTCPServer::Run(_ZYHOSTInfo& local) {
  if (m_clear) return false;  // runs once
  m_tunnel = local.type == ZYHOST_TCP_TUNNEL_SERVER;
  if (!m_listen.Create(local.host, local.port)) {
    m_listen.Close();
    QX_LOG(LOG_ERROR, "ZyTCPServer::Run", "m_TCPSocket.Create Fail! Port = %d\n", local.port);
    return false;
  }
  // An id set earlier wins over the text. Text that doesn't start with a number gives 0, which
  // leaves the server without an own id.
  if (m_ownId.load() == 0) m_ownId.store(static_cast<uint32_t>(std::strtoul(local.idText, nullptr, 10)));
  if (!m_listen.Listen(kBacklog)) {
    m_listen.Close();
    return false;
  }
  m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Both helpers must exist before the accept thread starts: it uses `m_validate` without a check,
  // and a finished handshake may at once lead to a removal through `m_clear`.
  m_clear = std::make_unique<ClearRateor>(this);
  m_validate = std::make_unique<ValiateTCPConnect>(this, m_upcall, m_tunnel);
  // The mode is looked at once, here. Without the check thread nothing calls PromoteStarted, which
  // is why AddTCPSession promotes raw connections itself.
  if (!m_raw.load()) m_check = std::make_unique<CheckTCPSession>(this);
  return StartZyThread();
}

void ZyTCPServer::ThreadMain() {
  while (!m_stop.load()) {
    uint32_t socket = kZyInvalidSocket;
    std::string address;
    uint16_t port = 0;
    if (!m_listen.Accept(socket, address, port)) {
      // The destructor's shutdown also makes Accept fail, so the flag is tested before the failure
      // is treated as an error.
      if (m_stop.load()) break;
      const int error = errno;
      if ((error == EMFILE || error == ENFILE) && RefuseWithSpare()) continue;
      // A listener out of descriptors fails every try until one comes back.
      QX_LOG_LIMITED(m_acceptFailures, 0, LOG_WARN, "ZyTCPServer::ThreadMain", "TCP accept error,check sys! (%s)\n",
                     std::strerror(error));
      ZySleep(5);
      continue;
    }
    if (m_stop.load()) {
      ::close(static_cast<int>(socket));
      break;
    }
    // An admitted connection holds a place under its address from here on. It is given back by
    // Drop, by the handshake thread when no session could be made, or by ClearLocked when the
    // session is removed.
    const TcpAdmission::Verdict verdict = m_admission.Admit(address);
    if (verdict != TcpAdmission::Verdict::kAdmitted) {
      ::close(static_cast<int>(socket));
      LogRefusal(verdict, address, port);
      continue;
    }
    m_validate->AddValiateTCPSocket(socket, address);
  }
}

void ZyTCPServer::LogRefusal(TcpAdmission::Verdict verdict, const std::string& address, uint16_t port) {
  // A crowd refused again and again leaves a line per address and kind an
  // interval, with the count of the others.
  const ZyQuorixSettings settings = GetQuorixSettings();
  switch (verdict) {
    case TcpAdmission::Verdict::kTooMany:
      QX_LOG_FROM(m_peerLines, address, 0, LOG_WARN, "ZyTCPServer::ThreadMain",
                  "TCP connection from %s:%u refused: %u connections held, the most", address.c_str(), port,
                  settings.maxTcpConnections);
      break;
    case TcpAdmission::Verdict::kTooManyFromAddress:
      QX_LOG_FROM(m_peerLines, address, 0, LOG_WARN, "ZyTCPServer::ThreadMain",
                  "TCP connection from %s:%u refused: %u connections from that address held, the most", address.c_str(),
                  port, settings.maxTcpConnectionsPerAddress);
      break;
    case TcpAdmission::Verdict::kTooManyWaitingFromAddress:
      QX_LOG_FROM(m_peerLines, address, 0, LOG_WARN, "ZyTCPServer::ThreadMain",
                  "TCP connection from %s:%u refused: %u connections from that address wait for their stream "
                  "session, the most",
                  address.c_str(), port, settings.maxTcpWaitingPerAddress);
      break;
    case TcpAdmission::Verdict::kTooManyWaiting:
      QX_LOG_FROM(m_peerLines, address, 0, LOG_WARN, "ZyTCPServer::ThreadMain",
                  "TCP connection from %s:%u refused: %zu connections wait for their stream session, the most",
                  address.c_str(), port, TcpAdmission::WaitingCap(settings));
      break;
    case TcpAdmission::Verdict::kAdmitted:
      break;
  }
}

// With no descriptor free, accept fails and the connection stays in the queue, so the loop would
// meet the same failure again. Giving up the spare frees one number, with which the connection is
// accepted and closed at once. True means one was refused this way; false makes the caller log and
// pause.
bool ZyTCPServer::RefuseWithSpare() {
  if (m_spareFd < 0) {
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // for the next time
    return false;
  }
  ::close(m_spareFd);
  const int refused = ::accept4(static_cast<int>(m_listen.GetTCPSocket()), nullptr, nullptr, SOCK_CLOEXEC);
  if (refused >= 0) ::close(refused);
  // Taken back before the result is looked at, so the spare returns on both paths. If another
  // thread took the last number meanwhile, it stays negative and the next call tries again.
  m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (refused < 0) return false;
  QX_LOG_LIMITED(m_spareRefusals, 0, LOG_WARN, "ZyTCPServer::ThreadMain",
                 "TCP connection refused: no descriptor left (%zu connections held)", m_admission.Count());
  return true;
}

// For connections that never became a session and so still count as waiting, hence the false.
// Those of sessions are released by ClearLocked.
void ZyTCPServer::ReleaseAdmission(const std::string& address) {
  if (!address.empty()) m_admission.Release(address, false);
}

// Makes the session and enters it in the tables under one hold of the write lock, so
// ClearIIDSession can't look for a session that broke at once before it is entered. When a node
// connects again, the new connection replaces the old one.
bool ZyTCPServer::AddTCPSession(uint32_t peerId, uint32_t socket, const std::string& address) {
  ZyAutoRWLock hold(&m_tableLock, 0);
  if (peerId != 0 && m_nodes.count(peerId) != 0) RemoveByNode(peerId);
  // Ids go on from the last one and skip 0, which GetSessionOfNode returns for none, and ids still
  // in use: after 4294967295 comes 0, then 1, and 2 if session 1 is still held.
  uint32_t id = m_lastSessionId.load() + 1;
  while (id == 0 || m_sessions.count(id) != 0) ++id;
  m_lastSessionId.store(id);
  QX_LOG_FROM(m_peerLines, address, 0, LOG_INFO, "ZyTCPServer::AddTCPSession", "session %u made for %s", id,
              address.c_str());
  std::shared_ptr<ZyTCPSession> session;
  try {
    session = std::make_shared<ZyTCPSession>(this, socket, id, m_raw.load(), m_ownId.load(), peerId);
  } catch (const std::bad_alloc&) {
    // Out of mappings for its buffers (or out of memory): the connection is
    // refused, not the server ended. The buffers are made after the session
    // took the socket over, which it closed as it failed.
    QX_LOG_LIMITED(m_sessionsRefused, 0, LOG_ERROR, "ZyTCPServer::AddTCPSession",
                   "TCP connection refused: no memory for its session (%zu sessions held)", m_sessions.size());
    return false;
  }
  // A peer that finished the handshake must go on to start its stream
  // session (after registering, when it came with id 0) within the same
  // time, or its place goes to the next peer. Without an own id or in raw
  // mode no stream session can start, so there is nothing to wait for.
  const bool streamCanStart = !m_raw.load() && m_ownId.load() != 0;
  if (streamCanStart) session->SetStreamDeadline(GetQuorixSettings().handshakeTimeoutMs);
  m_sessions[id] = std::move(session);
  if (!address.empty()) {
    // Kept by session id, because at removal ClearLocked knows the id but not the address whose
    // place it must give back.
    m_admitted[id] = address;
    // It waits for its stream session, which the check step sees start;
    // where none can start it waits no longer.
    if (streamCanStart) {
      m_waiting.insert(id);
    } else {
      m_admission.Promote(address);
    }
  }
  // A peer that came with id 0 gets its entry later, through NETOPT_UPDATE_ZYID.
  if (peerId != 0) m_nodes[peerId] = id;
  return true;
}

// The caller holds the write lock and erases the `m_sessions` entry itself, which is left with an
// empty pointer here. Handing the session to `m_clear` keeps this function from ending it under
// the lock.
void ZyTCPServer::ClearLocked(uint32_t sessionId, std::shared_ptr<ZyTCPSession> session) {
  m_clear->AddClearSession(std::move(session));
  // An id no longer in `m_waiting` was promoted, so the place is released from the count it was
  // moved to, not from the waiting one.
  const bool promoted = m_waiting.erase(sessionId) == 0;
  const auto admitted = m_admitted.find(sessionId);
  if (admitted == m_admitted.end()) return;
  m_admission.Release(admitted->second, promoted);
  m_admitted.erase(admitted);
}

void ZyTCPServer::RemoveByNode(uint32_t zyId) {
  auto node = m_nodes.find(zyId);
  if (node == m_nodes.end()) return;
  const uint32_t sessionId = node->second;
  m_nodes.erase(node);
  auto found = m_sessions.find(sessionId);
  if (found == m_sessions.end()) return;
  ClearLocked(sessionId, std::move(found->second));
  m_sessions.erase(found);
}

// Needs the write lock. Several node ids can lead to one session, so the whole of `m_nodes` is
// searched. The id is taken by value because a caller may pass it from the very entry erased here.
void ZyTCPServer::RemoveBySession(uint32_t sessionId) {
  auto found = m_sessions.find(sessionId);
  if (found == m_sessions.end()) return;
  std::erase_if(m_nodes, [sessionId](const auto& entry) { return entry.second == sessionId; });
  ClearLocked(sessionId, std::move(found->second));
  m_sessions.erase(found);
}

// The bare pointer is good only while the caller keeps the table lock; RefOfNode is for use beyond
// it.
ZyTCPSession* ZyTCPServer::SessionOfNode(uint32_t zyId) {
  auto node = m_nodes.find(zyId);
  if (node == m_nodes.end()) return nullptr;
  auto found = m_sessions.find(node->second);
  return found == m_sessions.end() ? nullptr : found->second.get();
}

// Takes the lock itself, so it must not be called with the lock held. The shared copy lets a send
// run without the lock and keeps the session alive if it is removed meanwhile.
std::shared_ptr<ZyTCPSession> ZyTCPServer::RefOfNode(uint32_t zyId) {
  ZyAutoRWLock hold(&m_tableLock, 1);
  auto node = m_nodes.find(zyId);
  if (node == m_nodes.end()) return nullptr;
  auto found = m_sessions.find(node->second);
  return found == m_sessions.end() ? nullptr : found->second;
}

// The wait for the lock is limited; when it runs out, the session stays in the tables and nobody
// is told. `zyId` serves the log only, as the nodes to report are looked up in the table.
void ZyTCPServer::ClearIIDSession(uint32_t sessionId, uint32_t zyId) {
  if (!m_tableLock.WLock(kTableLockMs)) {
    QX_LOG(LOG_ERROR, "ZyTCPServer::ClearIIDSession", "table lock not had in %u ms: session %u (node %u) not cleared",
           kTableLockMs, sessionId, zyId);
    return;
  }
  // Only the connection that broke is cleared; a newer connection of the
  // same node id stays, and the node hears nothing of the old one.
  std::vector<uint32_t> lostNodes;
  if (m_sessions.count(sessionId) != 0) {
    for (const auto& [node, session] : m_nodes) {
      if (session == sessionId) lostNodes.push_back(node);
    }
    // Comes after the nodes were collected, since it erases their entries.
    RemoveBySession(sessionId);
  }
  // Released before the upcalls, so that the receiver may call back into this server, for instance
  // to send or set an option.
  m_tableLock.UNWLock();
  if (m_upcall == nullptr) return;
  for (uint32_t node : lostNodes) m_upcall->UpdateTCPSrvStatus(node, NETSTATUS_OUT);
}

void ZyTCPServer::CheckTCPSessionEX() {
  // The table lock is taken a batch at a time: a step over every one of
  // thousands of sessions under one hold would keep each connection that
  // comes or goes waiting for the whole of it.
  uint32_t from = 0;
  for (bool more = true; more;) {
    ZyAutoRWLock hold(&m_tableLock, 1);
    auto it = m_sessions.lower_bound(from);
    for (std::size_t n = 0; it != m_sessions.end() && n < kCheckBatch; ++it, ++n) it->second->CheckTCPSessionEX();
    more = it != m_sessions.end();
    // The next batch starts from an id, not a kept iterator, which a removal between the batches
    // could make invalid. If session 40 was to be next and has gone, lower_bound goes on with the
    // next higher id.
    if (more) from = it->first;
  }
  PromoteStarted();
}

// Looks under the read lock and takes the write lock only when there is something to promote, so
// the usual step doesn't hold up the readers.
void ZyTCPServer::PromoteStarted() {
  std::vector<uint32_t> started;
  {
    ZyAutoRWLock hold(&m_tableLock, 1);
    if (m_waiting.empty()) return;
    for (uint32_t id : m_waiting) {
      const auto found = m_sessions.find(id);
      if (found != m_sessions.end() && found->second->HasRTSSession()) started.push_back(id);
    }
  }
  if (started.empty()) return;
  ZyAutoRWLock hold(&m_tableLock, 0);
  for (uint32_t id : started) {
    // The session may have been removed between the two locks. ClearLocked then took its id out
    // and released its place, so promoting it now would count it wrongly.
    if (m_waiting.erase(id) == 0) continue;
    const auto admitted = m_admitted.find(id);
    if (admitted != m_admitted.end()) m_admission.Promote(admitted->second);
  }
}

int ZyTCPServer::SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) {
  const std::shared_ptr<ZyTCPSession> session = RefOfNode(dstId);
  if (session == nullptr) return -1;
  return session->SendNetData(dstId, level, data, length, block);
}

int ZyTCPServer::SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                             bool block) {
  const std::shared_ptr<ZyTCPSession> session = RefOfNode(dstId);
  if (session == nullptr) return -1;
  return session->SendNetData(dstId, level, head, data, length, block);
}

// Unlike SendNetData, this keeps the read lock during the send, which is what keeps the bare
// pointer valid.
int ZyTCPServer::SendCmdData(uint32_t dstId, const char* data, uint16_t length) {
  ZyAutoRWLock hold(&m_tableLock, 1);
  ZyTCPSession* session = SessionOfNode(dstId);
  if (session == nullptr) return -1;
  return session->SendData(data, length);
}

// Returns 0 in every case, also for an unknown code or a node that isn't found, so the result
// tells the caller nothing.
int ZyTCPServer::SetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  const uint32_t zyId = args.GetParam("ZYID").GetUInt();
  switch (code) {
    // Ties a node id to the session that registered, named by the "Prot" value DoOCMD put into the
    // packet. If session 5 holds node 100 and session 9 now registers it, session 5 is removed and
    // 100 leads to 9.
    case NETOPT_UPDATE_ZYID: {
      const uint32_t sessionId = args.GetParam("Prot").GetUInt();
      ZyAutoRWLock hold(&m_tableLock, 0);
      auto found = m_sessions.find(sessionId);
      if (found == m_sessions.end()) break;
      found->second->UpdateSession(m_ownId.load(), zyId);
      auto node = m_nodes.find(zyId);
      // A call naming the session that owns the id already keeps it.
      if (node != m_nodes.end() && node->second != sessionId) RemoveBySession(node->second);
      m_nodes[zyId] = sessionId;
      break;
    }
    case NETOPT_SYS_FAIL: {
      ZyAutoRWLock hold(&m_tableLock, 0);
      if (zyId != 0) {
        // A known node is told of the failure and its session's ids are set to 0, but the
        // connection and its table entries stay.
        if (ZyTCPSession* session = SessionOfNode(zyId)) {
          session->SendCmdPacket(RTS_OCMD, ZYCMD_SYS_REG_FAIL, args);
          session->UpdateSession(0, 0);
        }
      } else {
        const uint32_t sessionId = args.GetParam("Prot").GetUShort();
        auto found = m_sessions.find(sessionId);
        if (found != m_sessions.end()) {
          found->second->SendCmdPacket(RTS_OCMD, ZYCMD_SYS_REG_FAIL, args);
          RemoveBySession(sessionId);
        }
      }
      break;
    }
    // The read lock is enough, because the pipe is changed within the session and the tables stay
    // as they are.
    case NETOPT_ADD_PIPE:
    case NETOPT_REM_PIPE: {
      const uint32_t pipe = args.GetParam("PIPEID").GetUInt();
      if (zyId == 0 || pipe == 0) {
        QX_LOG(LOG_INFO, "ZyTCPServer::SetNetBaseOption", "DoAddPipe nZYID = %d,nPipeID = %d.", zyId, pipe);
        break;
      }
      ZyAutoRWLock hold(&m_tableLock, 1);
      if (ZyTCPSession* session = SessionOfNode(zyId)) {
        if (code == NETOPT_ADD_PIPE) {
          session->AddPipeToDstID(zyId, pipe);
        } else {
          session->RemovePipeFromDstID(zyId, pipe);
        }
      }
      break;
    }
    case NETOPT_SELF_ZYID:
      // Handshake answers and sessions made later use the new id. Sessions already there are not
      // touched by this.
      m_ownId.store(zyId);
      QX_LOG(LOG_INFO, "ZyTCPServer::SetNetBaseOption", "Init My ID = <%d,%d>", zyId, zyId);
      break;
    default:
      break;
  }
  return 0;
}

std::size_t ZyTCPServer::GetSessionCount() {
  ZyAutoRWLock hold(&m_tableLock, 1);
  return m_sessions.size();
}

uint32_t ZyTCPServer::GetSessionOfNode(uint32_t zyId) {
  ZyAutoRWLock hold(&m_tableLock, 1);
  auto node = m_nodes.find(zyId);
  return node == m_nodes.end() ? 0 : node->second;
}

// A snapshot: a session may be gone by the time its id is used.
std::vector<uint32_t> ZyTCPServer::GetSessionIds() {
  ZyAutoRWLock hold(&m_tableLock, 1);
  std::vector<uint32_t> ids;
  for (const auto& [id, session] : m_sessions) ids.push_back(id);
  return ids;
}

bool ZyTCPServer::HasStreamSession(uint32_t zyId) {
  ZyAutoRWLock hold(&m_tableLock, 1);
  ZyTCPSession* session = SessionOfNode(zyId);
  return session != nullptr && session->HasRTSSession();
}

// Asks the system for the address of the live socket, so it fails once the connection is gone;
// `ip` and `port` are then left as they were. The address is read as IPv4.
bool ZyTCPServer::GetSessionPeer(uint32_t sessionId, std::string& ip, uint16_t& port) {
  ZyAutoRWLock hold(&m_tableLock, 1);
  auto found = m_sessions.find(sessionId);
  if (found == m_sessions.end()) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(static_cast<int>(found->second->GetSocketHandle()), reinterpret_cast<sockaddr*>(&peer),
                    &length) != 0) {
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  ip = text;
  // The port is stored high byte first: 7076 is the bytes 1B A4, which a little-endian machine
  // would otherwise read as 42011.
  port = ntohs(peer.sin_port);
  return true;
}

void ZyTCPServer::OnTCPReceiveDataBuf(uint32_t, uint32_t dstId, char* data, uint16_t length) {
  if (m_upcall != nullptr) m_upcall->OnTCPSrvReceiveBuf(dstId, data, length);
}

void ZyTCPServer::OnTCPReceiveDataBuf(uint32_t sessionId, uint16_t level, _RTSHead& head, char* data,
                                      uint16_t length) {
  if (data == nullptr || length == 0) {
    QX_LOG(LOG_WARN, "ZyTCPServer::OnTCPReceiveDataBuf", "TCP Receive Data error !\n");
    return;
  }
  // Commands are sorted out first, because one from a session without a node id must not go up as
  // it is.
  if (head.GetClass() == RTS_OCMD) {
    DoOCMD(sessionId, head, data, length);
    return;
  }
  if (m_upcall != nullptr) m_upcall->OnTCPSrvReceiveBuf(level, head, data, length);
}

// A head with an id comes from a registered session and its command goes up unchanged. With id 0
// only the registration command passes, rebuilt with the values the receiver needs to answer it.
void ZyTCPServer::DoOCMD(uint32_t sessionId, _RTSHead& head, char* data, uint16_t length) {
  if (m_upcall == nullptr) return;
  if (head.GetID() != 0) {
    m_upcall->OnTCPSrvReceiveBuf(0, head, data, length);
    return;
  }
  const uint16_t code = CommandCode(data, length);
  if (code != ZYCMD_SYS_REG) {
    QX_LOG_LIMITED(m_peerLines, sessionId, LOG_INFO, "ZyTCPServer::DoOCMD",
                   "command %u of session %u dropped: the session has no node id yet", code, sessionId);
    return;
  }
  ZyCmdPacket packet(data + kCommandHead, length - kCommandHead);
  packet.SetParam("EPID", m_epValue);
  // Names the session for the answer, as there is no node id to find it by yet; SetNetBaseOption
  // reads it back.
  packet.SetParam("Prot", sessionId);
  const std::string text = packet.PacketToString();
  // The added parameters make the text longer, and the upcall takes a 16-bit length: 65540 bytes
  // would be passed on as 4.
  if (kCommandHead + text.size() > 0xFFFF) {
    QX_LOG(LOG_WARN, "ZyTCPServer::DoOCMD", "error 389282\n");
    return;
  }
  std::vector<char> message(kCommandHead + text.size());
  std::memcpy(message.data(), data, kCommandHead);
  std::memcpy(message.data() + kCommandHead, text.data(), text.size());
  // Replaces the 0 in the caller's own head, so the receiver sees this server's id there.
  head.SetID(m_ownId.load());
  m_upcall->OnTCPSrvReceiveBuf(0, head, message.data(), static_cast<uint16_t>(message.size()));
}

// Only queues the loss. Removing the session here would take the table lock and give the session
// up in the middle of its own call. Before Run there is no queue, and the report is ignored.
void ZyTCPServer::OnTCPDisconnected(uint32_t sessionId, uint32_t dstId) {
  if (m_clear) m_clear->AddClearID(sessionId, dstId);
}
