/*
 * Exchanges IPv4 datagrams over one socket, made in the constructor and bound by Create. In
 * arrival-address mode ReceiveFrom notes which local address each sender reached, and SendOnce
 * looks it up so that the answer leaves from there. With the error queue on, a send or receive
 * that fails on a queued ICMP error sets m_errorSeen, and TakeUnreachable reads the queue for the
 * peer concerned. Both modes are atomic flags, set only once their set-up has succeeded and
 * cleared by Close.
 */
#include "transport/socket/ZyUDPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "transport/socket/ArrivalAddresses.h"
#include "transport/socket/UdpErrorQueue.h"
#include "transport/QuorixLog.h"

namespace {
constexpr int kRandomPortAttempts = 50;

// The random ports' own generator, seeded once from the system, so that two
// sockets made in the same millisecond draw different ports.
uint16_t DrawPort() {
  // One generator serves the sockets of all threads, and drawing changes its state, so each draw
  // holds the lock.
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> hold(lock);
  // 1..8191: the low 16 bits of a draw shifted right by 2, without 0.
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(1, 8191)(generator));
}

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}
// A one-buffer message to or from `peer`, with room for the arrival
// address when `control` is given.
msghdr MessageOf(sockaddr_in& peer, iovec& bytes, char* control, std::size_t controlSize) {
  // The header only points at `peer`, `bytes` and `control`; the caller keeps them alive until its
  // system call has returned.
  msghdr message{};
  message.msg_name = &peer;
  message.msg_namelen = sizeof peer;
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = control != nullptr ? controlSize : 0;
  return message;
}

constexpr std::size_t kArrivalControlSize = CMSG_SPACE(sizeof(in_pktinfo));

}  // namespace

ZyUDPSocket::ZyUDPSocket() : m_arrivals(std::make_unique<ArrivalAddresses>()) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) m_socket = static_cast<uint32_t>(fd);
}

void ZyUDPSocket::Close() {
  m_fromArrival.store(false);
  m_errorQueue.store(false);
  // A second Close, such as the destructor's after an explicit one, ends here. Below, shutdown
  // comes before close because it wakes a thread blocked in recvmsg, which close alone does not
  // do.
  if (!HasSocket()) return;
  ::shutdown(Fd(), SHUT_RDWR);
  ::close(Fd());
  m_socket = kZyInvalidSocket;
}

bool ZyUDPSocket::LogWithoutSocket() const {
  if (HasSocket()) return false;
  QX_LOG(LOG_INFO, "ZyUDPSocket", "Connect Fail Socket Invalide");
  return true;
}

bool ZyUDPSocket::Create(const std::string& host, uint16_t port) {
  if (!HasSocket()) {
    QX_LOG(LOG_ERROR, "ZyUDPSocket::Create", "UDP SOCKET INVALID!\n");
    return false;
  }
  if (port != 0) {
    if (!ZyBindIPv4(Fd(), host, port)) {
      // Create makes no new handle, so after a failed bind to a given port a repeated call on this
      // object stops at the check above.
      Close();
      return false;
    }
  } else {
    bool bound = false;
    // A drawn port may be taken or reserved for privileged processes; the bind then fails and
    // another is drawn. After 50 failures, binding to port 0 lets the kernel choose.
    for (int attempt = 0; attempt < kRandomPortAttempts && !bound; ++attempt) {
      bound = ZyBindIPv4(Fd(), host, DrawPort());
    }
    if (!bound && !ZyBindIPv4(Fd(), host, 0)) return false;
  }
  // Read back from the socket, since the port may have been drawn here or picked by the kernel.
  m_port = BoundPort(Fd());
  SetTypeOfService(Fd());
  linger immediate{1, 0};
  ::setsockopt(Fd(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  int bufferBytes = 65535;
  ::setsockopt(Fd(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  ::setsockopt(Fd(), SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  // In blocking mode ReceiveFrom waits in recvmsg until a datagram, an error or a shutdown ends
  // the wait.
  SetNoneBlocking(false);
  return true;
}

// No kernel connect takes place: `host` is only replaced by its dotted address, the form SendTo
// needs, and the socket stays open to other peers.
bool ZyUDPSocket::Connect(std::string& host, uint16_t) {
  if (LogWithoutSocket()) return false;
  const std::string address = ZyResolveIPv4(host);
  if (address.empty()) return true;  // does not resolve: the text stays
  if (address == "0.0.0.0" || address == "255.255.255.255") return false;
  host = address;
  return true;
}

ZyUDPSocket::~ZyUDPSocket() { ZyUDPSocket::Close(); }

bool ZyUDPSocket::AnswerFromArrivalAddress() {
  if (!HasSocket()) return false;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // A socket bound to one address already sends from it; only one bound to any address has a
  // source to choose.
  if (::getsockname(Fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      bound.sin_addr.s_addr != htonl(INADDR_ANY)) {
    return false;
  }
  int on = 1;
  if (::setsockopt(Fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return false;
  m_fromArrival.store(true);
  return true;
}

int ZyUDPSocket::SendTo(const std::string& address, uint16_t port, char* data, int length) {
  if (LogWithoutSocket()) return -1;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  // Accepts dotted text only; a name gives -1 without a lookup.
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return -1;
  ssize_t sent = SendOnce(target, data, length);
  if (sent < 0 && m_errorQueue.load() && IsQueuedIcmpError(errno)) {
    // The error was pending from an earlier datagram, maybe to another
    // peer, and the failed call took it: this one goes again.
    m_errorSeen.store(true);
    // Tried again only once: if another error is pending by then, the caller gets -1.
    sent = SendOnce(target, data, length);
  }
  return static_cast<int>(sent);
}

ssize_t ZyUDPSocket::SendOnce(sockaddr_in& target, char* data, int length) {
  // Address and port stay in network byte order, as ReceiveFrom hands them to Note; converting
  // them on one side alone would make lookups miss.
  const std::optional<uint32_t> from =
      m_fromArrival.load() ? m_arrivals->Find(target.sin_addr.s_addr, target.sin_port) : std::nullopt;
  if (!from) {
    return ::sendto(Fd(), data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target),
                    sizeof target);
  }
  iovec bytes{data, static_cast<size_t>(length)};
  alignas(cmsghdr) char control[kArrivalControlSize] = {};
  msghdr message = MessageOf(target, bytes, control, sizeof control);
  cmsghdr* info = CMSG_FIRSTHDR(&message);
  info->cmsg_level = IPPROTO_IP;
  info->cmsg_type = IP_PKTINFO;
  info->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo source{};
  // ipi_spec_dst sets the source address of this one datagram, while the interface index left at 0
  // leaves the choice of interface to routing.
  source.ipi_spec_dst.s_addr = *from;
  std::memcpy(CMSG_DATA(info), &source, sizeof source);
  return ::sendmsg(Fd(), &message, MSG_NOSIGNAL);
}

int ZyUDPSocket::ReceiveFrom(std::string& address, uint16_t& port, char* data, int length) {
  if (LogWithoutSocket()) return -1;
  sockaddr_in sender{};
  iovec bytes{data, static_cast<size_t>(length)};
  alignas(cmsghdr) char control[kArrivalControlSize] = {};
  // Read once, so that the buffer offered to recvmsg and the parsing after it agree even if
  // another thread changes the mode meanwhile.
  const bool noteArrival = m_fromArrival.load();
  msghdr message = MessageOf(sender, bytes, noteArrival ? control : nullptr, sizeof control);
  const ssize_t got = ::recvmsg(Fd(), &message, 0);
  if (got < 0) {
    if (m_errorQueue.load() && IsQueuedIcmpError(errno)) m_errorSeen.store(true);
    return -1;
  }
  if (noteArrival) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      // The address an answer leaves from: the datagram's own destination,
      // or the receiving interface's for a broadcast.
      in_pktinfo arrival{};
      // Copied out rather than cast, as CMSG_DATA is not guaranteed to be aligned for the
      // structure.
      std::memcpy(&arrival, CMSG_DATA(c), sizeof arrival);
      m_arrivals->Note(sender.sin_addr.s_addr, sender.sin_port, arrival.ipi_spec_dst.s_addr);
    }
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
  address = text;
  port = ntohs(sender.sin_port);
  // Zero can be an empty datagram, so unlike in TCP it does not by itself mean that the peer
  // closed.
  return static_cast<int>(got);
}

bool ZyUDPSocket::UseErrorQueue() {
  if (LogWithoutSocket() || !EnableUdpErrorQueue(Fd())) return false;
  m_errorQueue.store(true);
  return true;
}

bool ZyUDPSocket::TakeUnreachable(std::string& address, uint16_t& port) {
  if (!m_errorQueue.load() || !HasSocket()) return false;
  // Each pass takes one entry off the queue, which the system bounds.
  for (;;) {
    sockaddr_in target{};
    char bytes[64];
    iovec data{bytes, sizeof bytes};
    alignas(cmsghdr) char control[kUdpErrorControlSize] = {};
    msghdr message = MessageOf(target, data, control, sizeof control);
    // An empty queue fails at once instead of waiting, which ends the loop. Entries of another
    // kind are dropped on the way, so a caller that wants every unreachable peer calls again until
    // the answer is false.
    if (::recvmsg(Fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    if (ReadUdpQueuedError(message, target, address, port) == UdpQueuedError::kPortUnreachable) return true;
  }
}

// Without this option the kernel refuses a send to a broadcast address.
bool ZyUDPSocket::EnableBroadcast() {
  if (LogWithoutSocket()) return false;
  int on = 1;
  return ::setsockopt(Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool ZyUDPSocket::DisableBroadcast() {
  if (LogWithoutSocket()) return false;
  int off = 0;
  return ::setsockopt(Fd(), SOL_SOCKET, SO_BROADCAST, &off, sizeof off) == 0;
}

bool ZyUDPSocket::IsBroadcast() {
  if (LogWithoutSocket()) return false;
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(Fd(), SOL_SOCKET, SO_BROADCAST, &value, &length) != 0) return false;
  return value != 0;
}

// Address reuse is weighed when the socket binds, so this belongs before Create.
void ZyUDPSocket::EnableReuse() {
  if (LogWithoutSocket()) return;
  int on = 1;
  ::setsockopt(Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int ZyUDPSocket::SetReceiveBuffer(int bytes) {
  if (LogWithoutSocket()) return -1;
  // The forced variant may exceed the system's limit but needs a privilege; without it the plain
  // option applies, capped at that limit.
  if (::setsockopt(Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(Fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  int got = 0;
  socklen_t size = sizeof got;
  // Linux doubles the size for its own bookkeeping and reports the doubled value: 65536 granted
  // reads back as 131072.
  return ::getsockopt(Fd(), SOL_SOCKET, SO_RCVBUF, &got, &size) == 0 ? got : -1;
}

int ZyUDPSocket::SetIntOptions(int level, int option, void* value, int length) {
  if (LogWithoutSocket()) return 0;
  return ::setsockopt(Fd(), level, option, value, static_cast<socklen_t>(length));
}

void ZyUDPSocket::SetTypeOfService(int fd) {
  int typeOfService = 160;
  ::setsockopt(fd, IPPROTO_IP, IP_TOS, &typeOfService, sizeof typeOfService);
}
