// The TCP connections one server holds, in all and by source address,
// against the caps of the settings: the accept thread admits a connection
// or refuses it, and a connection that ends (in its handshake or as a
// session) gives its place back.
// Lock: `m_lock` guards the counts (the accept thread admits, the handshake
// thread and the server's table writers release).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class TcpAdmission {
 public:
  enum class Verdict { kAdmitted, kTooManyFromAddress, kTooMany };

  Verdict Admit(const std::string& address);
  void Release(const std::string& address);
  std::size_t Count() const;
  std::size_t CountFrom(const std::string& address) const;

 private:
  mutable std::mutex m_lock;
  std::map<std::string, std::size_t> m_byAddress;
  std::size_t m_total = 0;
};
