#include "transport/socket/ZyTCPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "transport/QuorixSettings.h"
#include "transport/QuorixLog.h"

namespace {
constexpr uint16_t kFirstAutoPort = 5000;
constexpr uint16_t kLastAutoPort = 9999;
// The kernel's bound on the time between retransmissions (TCP_RTO_MAX_MS,
// Linux 6.15 on; older kernels refuse it). Without it they back off to two
// minutes apart, so that after a silence of 13 s the next one would come
// only at 25 s, past the give-up, although the path came back long before.
constexpr int kRtoMaxMsOption = 44;
constexpr int kRtoMaxMs = 3000;
// The kernel takes no bound below a second.
constexpr int kRtoMaxLeastMs = 1000;

// Waits for a non-blocking connect; 0 on success, else the error number.
int FinishConnect(int fd, uint32_t timeoutMs, int abortFd) {
  pollfd entries[2] = {{fd, POLLOUT, 0}, {abortFd, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(entries, abortFd >= 0 ? 2 : 1, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  if (entries[0].revents == 0) return ECANCELED;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}
}  // namespace

ZyTCPSocket::ZyTCPSocket() { InitSock(); }

ZyTCPSocket::ZyTCPSocket(uint32_t handle) { m_socket = handle; }

ZyTCPSocket::~ZyTCPSocket() { ZyTCPSocket::Close(); }

void ZyTCPSocket::Close() {
  if (!HasSocket()) return;
  ::close(Fd());
  m_socket = kZyInvalidSocket;
}

void ZyTCPSocket::InitSock() {
  if (HasSocket()) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) m_socket = static_cast<uint32_t>(fd);
}

bool ZyTCPSocket::Create(const std::string& host, uint16_t port) {
  InitSock();
  if (!HasSocket()) return false;
  if (port != 0) {
    if (!ZyBindIPv4(Fd(), host, port)) {
      Close();
      QX_LOG(LOG_WARN, "ZyTCPSocket::Create", "Socket Bind fail!");
      return false;
    }
  } else {
    bool bound = false;
    for (uint32_t p = kFirstAutoPort; p <= kLastAutoPort && !bound; ++p) {
      bound = ZyBindIPv4(Fd(), host, static_cast<uint16_t>(p));
    }
    // Nothing free in the range: the socket stays unbound and the caller
    // hears it, rather than listening on a port nobody chose.
    if (!bound) return false;
  }
  SetTCPOptions(m_socket);
  return true;
}

void ZyTCPSocket::SetTCPOptions(uint32_t handle) {
  const int fd = static_cast<int>(handle);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idleSeconds = 5;
  int intervalSeconds = 1;
  const ZyQuorixSettings settings = GetQuorixSettings();
  int count = settings.keepAliveCount;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  if (count > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  // Without it the kernel retransmits to a peer that fell silent for about
  // 15 minutes (tcp_retries2) while data waits for it. It is only the
  // backstop: the connection's periodic step gives a silent peer up sooner.
  unsigned timeoutMs = settings.tcpKernelTimeoutMs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
  int rtoMaxMs = kRtoMaxMs;
  ::setsockopt(fd, IPPROTO_TCP, kRtoMaxMsOption, &rtoMaxMs, sizeof rtoMaxMs);
  linger immediate{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  int bufferBytes = 32768;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int typeOfService = 160;
  ::setsockopt(fd, IPPROTO_IP, IP_TOS, &typeOfService, sizeof typeOfService);
}

int ZyTCPSocket::RetransmissionBoundMs(uint32_t rttUs) {
  // Four round trips, in half seconds: a retransmission that early is
  // seldom one the peer did not need, and a lossy path gets many tries
  // within the silence. A path whose round trip takes seconds (a queue
  // before a slow uplink) keeps 3 s, so that it is not filled with copies.
  const int64_t ms = (4 * static_cast<int64_t>(rttUs) / 1000 + 499) / 500 * 500;
  return static_cast<int>(std::clamp<int64_t>(ms, kRtoMaxLeastMs, kRtoMaxMs));
}

void ZyTCPSocket::BoundRetransmissions(uint32_t handle, int ms) {
  ::setsockopt(static_cast<int>(handle), IPPROTO_TCP, kRtoMaxMsOption, &ms, sizeof ms);
}

bool ZyTCPSocket::Listen(int backlog) {
  if (!HasSocket()) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Listen", "TCP Socket Invalid ,Please Create Socket First!\n");
    return false;
  }
  if (::listen(Fd(), backlog) != 0) {
    QX_LOG(LOG_WARN, "ZyTCPSocket::Listen", "TCP Listen error,Check sys!\n");
    return false;
  }
  return true;
}

bool ZyTCPSocket::Accept(uint32_t& handle, std::string& peerAddress, uint16_t& peerPort) {
  if (!HasSocket()) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Accept", "TCP Socket Invalid ,Please Create Socket First!\n");
    return false;
  }
  if (handle != kZyInvalidSocket) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Accept", "TCP Socket Invalid ,Please reTry\n");
    return false;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int fd = ::accept4(Fd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd < 0) return false;
  SetTCPOptions(static_cast<uint32_t>(fd));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  peerAddress = text;
  peerPort = ntohs(address.sin_port);
  handle = static_cast<uint32_t>(fd);
  return true;
}

bool ZyTCPSocket::Connect(const std::string& host, uint16_t port, int abortFd) {
  if (!HasSocket()) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Connect", "TCP Socket Invalid !\n");
    return false;
  }
  const ZyQuorixSettings settings = GetQuorixSettings();
  std::string address = ZyResolveIPv4(host);
  if (!ZyIsUsableAddress(address)) {
    if (ZyNamesDefaultServer(host, settings)) {
      address = settings.defaultServerAddress;
      if (settings.defaultServerPort != 0) port = settings.defaultServerPort;
      QX_LOG(LOG_INFO, "ZyTCPSocket::Connect", "Dst host ip. use default");
    } else {
      QX_LOG(LOG_INFO, "ZyTCPSocket::Connect", "Dst host ip invalidate.");
    }
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  int error = EINVAL;
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) == 1 && target.sin_addr.s_addr != 0 &&
      target.sin_addr.s_addr != 0xFFFFFFFFu) {
    const int flags = ::fcntl(Fd(), F_GETFL, 0);
    ::fcntl(Fd(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(Fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      error = 0;
    } else if (errno == EINPROGRESS || errno == EINTR) {
      error = FinishConnect(Fd(), settings.connectTimeoutMs, abortFd);
    } else {
      error = errno;
    }
    ::fcntl(Fd(), F_SETFL, flags);
  }
  if (error != 0) {
    Close();
    QX_LOG(LOG_WARN, "ZyTCPSocket::Connect", "TCP Connect Error!\n");
    return false;
  }
  return true;
}

int ZyTCPSocket::Send(char* data, int length) {
  if (!HasSocket()) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Send", "TCP Send Socket Invalid ,Please Create Socket First!\n");
    return -1;
  }
  const ssize_t sent = ::send(Fd(), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent > 0) return static_cast<int>(sent);
  if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Send", "TCP Send ERR = %d\n", errno);
    return 0;
  }
  return static_cast<int>(sent);
}

int ZyTCPSocket::Receive(char* data, int length) {
  if (!HasSocket()) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Receive", "TCP Socket Invalid ,Check SYS!\n");
    return -1;
  }
  const ssize_t got = ::recv(Fd(), data, static_cast<size_t>(length), 0);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)) {
    QX_LOG(LOG_INFO, "ZyTCPSocket::Receive", "TCP Receive ERR = %d\n", errno);
    return 0;
  }
  return static_cast<int>(got);
}

std::string ZyTCPSocket::GetDstAddr() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (!HasSocket() || ::getpeername(Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

uint16_t ZyTCPSocket::GetDstPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (!HasSocket() || ::getpeername(Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

uint16_t ZyTCPSocket::GetLocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (!HasSocket() || ::getsockname(Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}
