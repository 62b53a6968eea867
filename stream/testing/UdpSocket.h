// A UDP socket for tests and benchmarks, bound to 127.0.0.1 unless a test
// that runs inside network namespaces of its own names another address.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

class UdpSocket {
 public:
  // Bound to `address` (host order; INADDR_ANY: every address) on a free
  // port; throws on failure.
  explicit UdpSocket(uint32_t address = INADDR_LOOPBACK);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int Fd() const { return m_fd; }
  uint16_t Port() const { return m_port; }
  void SendTo(const sockaddr_in& to, const void* data, std::size_t length);
  // Waits up to `ms` for a datagram; its length, or -1 when none came.
  long Receive(void* buffer, std::size_t size, int ms, sockaddr_in* from = nullptr);

  static sockaddr_in Loopback(uint16_t port);

 private:
  int m_fd;
  uint16_t m_port = 0;
};
