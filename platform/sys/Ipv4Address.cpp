/*
 * Converts between text and socket addresses: dotted text is parsed directly, other names go to
 * the system resolver, and two helpers read an address back. Ports are in host byte order at this
 * interface and in network order inside the structure.
 */
#include "platform/sys/Ipv4Address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::sys {

std::optional<sockaddr_in> Ipv4Address(const std::string& text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return std::nullopt;
  return address;
}

std::optional<sockaddr_in> ResolveIpv4(const std::string& host, std::uint16_t port) {
  if (host.empty()) return std::nullopt;
  if (auto literal = Ipv4Address(host, port)) return literal;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  sockaddr_in address{};
  // The hints admit AF_INET results alone, so the first one is a sockaddr_in; further results are
  // ignored.
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  address.sin_port = htons(port);
  return address;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

std::uint16_t PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

}  // namespace platform::sys
