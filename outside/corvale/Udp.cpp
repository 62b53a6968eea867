/*
 * Wraps the IPv4 socket calls and the parsing of destination texts. OpenUdp makes a bound socket,
 * BoundPort tells which port it got, and SendDatagram sends through it to an address that
 * ResolveHostPort or ParseDestinations can supply. Nothing here keeps state between calls;
 * failures come back as empty, zero or false results.
 */
#include "outside/corvale/Udp.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/sys/DecimalText.h"
#include "platform/sys/Ipv4Address.h"

namespace corvale {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

platform::sys::UniqueFd OpenUdp(const std::string& address, std::uint16_t port, bool broadcast, std::string* error) {
  const auto bindAddress = platform::sys::Ipv4Address(address, port);
  if (!bindAddress) {
    if (error) *error = "not an IPv4 address: " + address;
    return {};
  }
  // Non-blocking matters to a reader that drains the socket until EAGAIN, as ReceiveLoop does: a
  // blocking read would stall its thread.
  platform::sys::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  // Room for a burst of media; the kernel caps it at its own limit.
  const int buffer = 4 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // Without this option the kernel refuses sends to a broadcast address.
  if (broadcast) {
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*bindAddress), sizeof *bindAddress) != 0) {
    if (error) *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return {};
  }
  return fd;
}

// Asks the kernel, so it also finds the port chosen for a socket bound to port 0. Returns 0 on
// failure.
std::uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return platform::sys::PortOf(address);
}

bool SendDatagram(int fd, const sockaddr_in& to, wire::ByteView bytes) {
  for (;;) {
    const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to);
    if (n >= 0) return static_cast<std::size_t>(n) == bytes.size();
    // Only an interrupted call is retried. A full send buffer (EAGAIN) gives false at once,
    // without waiting.
    if (errno != EINTR) return false;
  }
}

std::optional<sockaddr_in> ResolveHostPort(const std::string& text, std::uint16_t defaultPort) {
  std::string host = text;
  std::uint16_t port = defaultPort;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (!platform::sys::ParseDecimalAs(portText, 1, 65535, &port)) return std::nullopt;
  }
  // Reached with 0 when the text names no port and the caller has no default.
  if (port == 0) return std::nullopt;
  return platform::sys::ResolveIpv4(host, port);
}

bool ParseDestinations(const std::string& text, std::uint16_t defaultPort, std::vector<sockaddr_in>* out) {
  std::vector<sockaddr_in> found;
  std::size_t start = 0;
  // For "a:1, b:2," the items are "a:1", "b:2" and an empty one, which is skipped. Empty text
  // therefore succeeds with no addresses, and `out` is written only when every item resolved.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    item.erase(0, item.find_first_not_of(' '));
    // For an item of spaces only, npos + 1 wraps to 0, which leaves it empty.
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) {
      const auto address = ResolveHostPort(item, defaultPort);
      if (!address) return false;
      found.push_back(*address);
    }
    start = end + 1;
  }
  *out = std::move(found);
  return true;
}

// Both sides are in network byte order, so equality needs no conversion.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace corvale
