// IPv4 socket handles of the transports. ZySocket holds one handle (all bits
// set: none) and never closes it; ZyTCPSocket and ZyUDPSocket close theirs.
// No lock: each socket is used by the threads of the transport that owns it.
// Every send passes MSG_NOSIGNAL, so a broken peer never raises SIGPIPE.
#pragma once

#include <cstdint>
#include <string>

#include "quorix/NetOptions.h"

constexpr uint32_t kZyInvalidSocket = 0xFFFFFFFFu;

class ZySocket {
 public:
  ZySocket() = default;
  virtual ~ZySocket() = default;
  ZySocket(const ZySocket&) = delete;
  ZySocket& operator=(const ZySocket&) = delete;

  virtual operator unsigned int() const { return m_socket; }
  // Takes over a handle; the previous one is neither closed nor kept.
  virtual void Attach(uint32_t handle) { m_socket = handle; }
  // Forgets the handle without closing it.
  virtual void Detach() { m_socket = kZyInvalidSocket; }
  virtual int ReturnAdress() { return 0; }
  virtual uint32_t ReturnSocket() const { return m_socket; }
  virtual int GetClass() { return ZYCLASS_SOCKET; }
  virtual void Close() {}

  bool SetNoneBlocking(bool nonBlocking);
  static int SetOptions(uint32_t handle, int level, int option, void* value, int length);

  bool HasSocket() const { return m_socket != kZyInvalidSocket; }

 protected:
  int Fd() const { return static_cast<int>(m_socket); }
  uint32_t m_socket = kZyInvalidSocket;
};

// Binds a socket to a host text (empty or "0.0.0.0": any address; otherwise
// a dotted IPv4 address, no name lookup) and a port. True when it bound.
bool ZyBindIPv4(int fd, const std::string& host, uint16_t port);
// The first IPv4 address of a name as dotted text; empty when it does not
// resolve.
std::string ZyResolveIPv4(const std::string& host);
// True for a resolved address a peer can be reached at: not empty, not
// "0.0.0.0", not "255.255.255.255".
bool ZyIsUsableAddress(const std::string& address);
// True when the host text contains the default server's name of the
// settings (never when that name is empty).
struct ZyQuorixSettings;
bool ZyNamesDefaultServer(const std::string& host, const ZyQuorixSettings& settings);
