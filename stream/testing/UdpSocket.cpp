/*
 * Wraps one IPv4 datagram socket: construction either ends with the socket bound and its port
 * known or throws, and receiving waits in poll before it reads.
 */
#include "stream/testing/UdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

UdpSocket::UdpSocket(uint32_t address) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
  if (m_fd < 0) throw std::runtime_error("socket");
  int size = 4 << 20;
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in addr = Loopback(0);
  addr.sin_addr.s_addr = htonl(address);
  // The destructor does not run for an object whose constructor throws, so the descriptor must be
  // closed here.
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(m_fd);
    throw std::runtime_error("bind");
  }
  // Port 0 made the kernel choose a free port, so the real one is read back.
  socklen_t len = sizeof addr;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
}

UdpSocket::~UdpSocket() { ::close(m_fd); }

sockaddr_in UdpSocket::Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

void UdpSocket::SendTo(const sockaddr_in& to, const void* data, std::size_t length) {
  ::sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long UdpSocket::Receive(void* buffer, std::size_t size, int ms, sockaddr_in* from) {
  pollfd p{m_fd, POLLIN, 0};
  // A timeout and a poll error both give -1, while an empty datagram gives 0.
  if (::poll(&p, 1, ms) <= 0) return -1;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  long n = ::recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&peer), &len);
  if (from != nullptr) *from = peer;
  return n;
}
