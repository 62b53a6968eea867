#pragma once
// UDP sockets of the core and the simulated service: non-blocking, close on
// exec, with room for bursts of media.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/corvale/Wire.h"
#include "platform/sys/UniqueFd.h"

namespace corvale {

// Milliseconds of the monotonic clock; the core's one time source.
std::int64_t NowMs();

// A socket bound to address:port (port 0: a free port); `broadcast` allows
// sending to broadcast addresses. Empty, with a reason, on failure.
platform::sys::UniqueFd OpenUdp(const std::string& address, std::uint16_t port, bool broadcast, std::string* error);
std::uint16_t BoundPort(int fd);

// One datagram; false when the socket refused it (the caller counts it).
bool SendDatagram(int fd, const sockaddr_in& to, wire::ByteView bytes);

// "host" or "host:port" (the port overriding `defaultPort`); resolved
// addresses only (IPv4). Nothing for an empty host, a bad port or a name
// that does not resolve.
std::optional<sockaddr_in> ResolveHostPort(const std::string& text, std::uint16_t defaultPort);
// "a:p, b:p" as addresses; false when one of them is wrong.
bool ParseDestinations(const std::string& text, std::uint16_t defaultPort, std::vector<sockaddr_in>* out);

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b);

}  // namespace corvale
