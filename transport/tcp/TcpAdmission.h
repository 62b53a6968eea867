// The TCP connections one server holds, in all and by source address,
// against the caps of the settings: the accept thread admits a connection
// or refuses it, and a connection that ends (in its handshake or as a
// session) gives its place back. A connection waits from its accept until
// its stream session starts (Promote); while it waits it also counts against
// the caps of waiting connections, per address and in all, so that a crowd
// that connects again as fast as it is closed holds a corner of the door and
// a node that goes on to register finds room: the cap in all binds only
// addresses that have a connection waiting already. Nodes behind one address
// keep the larger share of an address once their stream sessions run.
// Lock: `m_lock` guards the counts (the accept thread admits, the handshake
// thread and the server's table writers promote and release).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct ZyQuorixSettings;

class TcpAdmission {
 public:
  enum class Verdict { kAdmitted, kTooManyFromAddress, kTooMany, kTooManyWaitingFromAddress, kTooManyWaiting };

  // A new connection from `address`, waiting until it is promoted.
  Verdict Admit(const std::string& address);
  // The connection's stream session runs (or none can run on this server):
  // it waits no longer.
  void Promote(const std::string& address);
  // An ended connection gives its place back; `promoted`: whether it was.
  void Release(const std::string& address, bool promoted);
  std::size_t Count() const;
  std::size_t CountFrom(const std::string& address) const;
  std::size_t CountWaiting() const;
  std::size_t CountWaitingFrom(const std::string& address) const;
  // The most connections that may wait at once in all under `settings`
  // (0: no cap of their own).
  static std::size_t WaitingCap(const ZyQuorixSettings& settings);

 private:
  struct Held {
    std::size_t all = 0;
    std::size_t waiting = 0;
  };
  mutable std::mutex m_lock;
  std::map<std::string, Held> m_byAddress;
  std::size_t m_total = 0;
  std::size_t m_waiting = 0;
};
