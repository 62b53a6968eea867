// A TCP socket with the option set every TCP connection of the system
// carries (address reuse, keep-alive 5 s idle / 1 s apart, the settings'
// kernel time-out as the user time-out, retransmissions at most 3 s apart
// where the kernel allows, linger 0, 32 KB buffers, no delay, type of
// service 160).
#pragma once

#include <cstdint>
#include <string>

#include "transport/socket/ZySocket.h"

class ZyTCPSocket : public ZySocket {
 public:
  ZyTCPSocket();
  // Takes over an existing handle and sets nothing on it.
  explicit ZyTCPSocket(uint32_t handle);
  ~ZyTCPSocket() override;

  int GetClass() override { return ZYCLASS_TCP_SOCKET; }
  void Close() override;

  // Makes a new socket when there is none.
  void InitSock();
  uint32_t GetTCPSocket() const { return m_socket; }

  // Binds to host and port; port 0 takes the first free port from 5000 to
  // 9999 and answers false when none binds.
  bool Create(const std::string& host, uint16_t port);
  static void SetTCPOptions(uint32_t handle);
  // The bound on the time between retransmissions for a path whose
  // smoothed round trip is `rttUs` (1 to 3 s; SetTCPOptions sets 3 s), and
  // setting it on a connected socket (a kernel without the bound ignores it).
  static int RetransmissionBoundMs(uint32_t rttUs);
  static void BoundRetransmissions(uint32_t handle, int ms);
  bool Listen(int backlog);
  // `handle` must be kZyInvalidSocket on entry. On failure errno tells why;
  // a failed accept is the caller's to log.
  bool Accept(uint32_t& handle, std::string& peerAddress, uint16_t& peerPort);
  // Connects within the connect time-out of the settings (the socket's mode
  // is kept); the default server's address stands in for a name that does
  // not resolve when the name contains the default server's name.
  // A readable `abortFd` (an eventfd of the caller's) ends the wait early.
  bool Connect(const std::string& host, uint16_t port, int abortFd = -1);
  // One send: the count sent, 0 when it would block or was interrupted, -1
  // on an error or without socket.
  int Send(char* data, int length);
  // One receive: the count, 0 when it would block or was interrupted and
  // also when the peer closed (the system's 0), -1 on an error.
  int Receive(char* data, int length);

  std::string GetDstAddr() const;
  uint16_t GetDstPort() const;
  // The port the socket is bound to (0 when unbound).
  uint16_t GetLocalPort() const;
};
