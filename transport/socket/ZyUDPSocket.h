// A UDP socket: bind to a chosen or random port, send to and receive from an
// IPv4 address, broadcast and address reuse, and the ICMP errors its sends
// drew.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <sys/types.h>

#include "transport/socket/ZySocket.h"

class ArrivalAddresses;

class ZyUDPSocket : public ZySocket {
 public:
  ZyUDPSocket();
  ~ZyUDPSocket() override;

  int GetClass() override { return ZYCLASS_UDP_SOCKET; }
  void Close() override;

  // Binds and configures. Port 0 draws random ports from a private
  // generator, then falls back to a port the system picks; false only when
  // no bind succeeded. The recorded port is the one bound.
  virtual bool Create(const std::string& host, uint16_t port);
  // Resolves the host text in place; the socket stays unconnected.
  virtual bool Connect(std::string& host, uint16_t port);
  virtual int SendTo(const std::string& address, uint16_t port, char* data, int length);
  virtual int ReceiveFrom(std::string& address, uint16_t& port, char* data, int length);
  virtual uint16_t ReturnBindPort() const { return m_port; }
  virtual bool EnableBroadcast();
  virtual bool DisableBroadcast();
  virtual bool IsBroadcast();
  virtual void EnableReuse();
  virtual int SetIntOptions(int level, int option, void* value, int length);
  virtual uint16_t GetListenPort() const { return m_port; }
  // After Create, on a socket bound to every address: each answer to a
  // peer leaves from the address the peer last sent to (else from the one
  // the route picks). False when the socket is bound to one address (its
  // answers leave from it anyway) or the system refuses.
  bool AnswerFromArrivalAddress();
  // After Create: the ICMP errors the socket's datagrams draw are queued
  // (UdpErrorQueue.h) for TakeUnreachable. A send that meets a pending
  // error, which may be another peer's, is made again; TakeErrorSeen then
  // says the queue is to be read. False when the system refuses.
  bool UseErrorQueue();
  // After Create: asks the system for a receive buffer of `bytes` (beyond
  // net.core.rmem_max only for a privileged process); the size the system
  // then reports, which counts its own overhead (twice the ask, when it
  // was granted), or -1 without a socket.
  int SetReceiveBuffer(int bytes);
  // Whether a send or a receive met a queued error since the last call.
  bool TakeErrorSeen() { return m_errorSeen.exchange(false); }
  // The next queued "port unreachable": where the datagram went. False
  // when the queue holds none (other errors on the way are dropped).
  bool TakeUnreachable(std::string& address, uint16_t& port);

 private:
  void SetTypeOfService(int fd);
  bool LogWithoutSocket() const;
  ssize_t SendOnce(sockaddr_in& target, char* data, int length);

  uint16_t m_port = 0;
  // Made with the socket; used while `m_fromArrival` holds (set by
  // AnswerFromArrivalAddress, cleared by Close), which any thread reads.
  std::unique_ptr<ArrivalAddresses> m_arrivals;
  std::atomic<bool> m_fromArrival{false};
  std::atomic<bool> m_errorQueue{false};  // set by UseErrorQueue, cleared by Close
  std::atomic<bool> m_errorSeen{false};
};
