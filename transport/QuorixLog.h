// Logging of the transport library through Tamsel's logger.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/LogLimiter.h"

#define QX_LOG(level, function, ...) \
  do { \
    if (LOG_IsEnabled(level)) LOG_Print(level, __FILE__, function, __LINE__, __VA_ARGS__); \
  } while (0)

// LOG_Print through a limiter behind the same level check: a line that is off
// costs neither its arguments nor the limiter's lock.
#define QX_LOG_LIMITED(limiter, key, level, function, ...)                                                      \
  do {                                                                                                          \
    if (LOG_IsEnabled(level)) LOG_PrintLimited(limiter, key, level, __FILE__, function, __LINE__, __VA_ARGS__); \
  } while (0)

// The limiter's key of a line about a datagram or a connection from ip:port:
// the sender and the line that tells of it. A sender's flood of one kind then
// leaves one line an interval, and another sender, or another kind of fault
// of the same sender, still has a line of its own.
inline uint64_t QxSenderKey(const std::string& ip, uint16_t port, int line) {
  in_addr address{};
  uint64_t host = 0;
  if (::inet_pton(AF_INET, ip.c_str(), &address) == 1) {
    host = ntohl(address.s_addr);
  } else {
    for (unsigned char c : ip) host = (host ^ c) * 0x01000193u;  // no IPv4 text: a hash of it
  }
  return ((host & 0xFFFFFFFFu) << 32) | (static_cast<uint64_t>(port) << 16) | (static_cast<uint64_t>(line) & 0xFFFF);
}

// A line that a datagram or connection from ip:port can cause, whatever its
// level: through `limiter`, keyed by the sender and the line.
#define QX_LOG_FROM(limiter, ip, port, level, function, ...) \
  QX_LOG_LIMITED(limiter, QxSenderKey(ip, port, __LINE__), level, function, __VA_ARGS__)
