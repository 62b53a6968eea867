#pragma once
// IPv4 addresses as sockaddr_in: from dotted text, by name resolution, and
// back to text and port.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::sys {

// A dotted IPv4 address and port; nothing for any other text.
std::optional<sockaddr_in> Ipv4Address(const std::string& text, std::uint16_t port);
// Literal first, then name resolution (which cannot be interrupted).
std::optional<sockaddr_in> ResolveIpv4(const std::string& host, std::uint16_t port);
std::string AddressText(const sockaddr_in& address);  // "a.b.c.d"
std::uint16_t PortOf(const sockaddr_in& address);

}  // namespace platform::sys
