/*
 * Holds the IPv4 steps the transports' sockets share: switching the blocking mode, setting an
 * option, binding to a host text and turning a name into dotted text. The helpers keep no state of
 * their own. A TCP connect chains three of them: it resolves the name, judges the result, and on a
 * bad one checks whether the name mentions the settings' default server.
 */
#include "transport/socket/ZySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "transport/QuorixSettings.h"

bool ZySocket::SetNoneBlocking(bool nonBlocking) {
  if (!HasSocket()) return false;
  const int flags = ::fcntl(Fd(), F_GETFL, 0);
  if (flags < 0) return false;
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK changes.
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(Fd(), F_SETFL, wanted) == 0;
}

int ZySocket::SetOptions(uint32_t handle, int level, int option, void* value, int length) {
  return ::setsockopt(static_cast<int>(handle), level, option, value, static_cast<socklen_t>(length));
}

bool ZyBindIPv4(int fd, const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (host.empty() || host == "0.0.0.0") {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return false;
  }
  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string ZyResolveIPv4(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast of ai_addr to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return text;
}

bool ZyIsUsableAddress(const std::string& address) {
  return !address.empty() && address != "0.0.0.0" && address != "255.255.255.255";
}

bool ZyNamesDefaultServer(const std::string& host, const ZyQuorixSettings& settings) {
  return !settings.defaultServerName.empty() && host.find(settings.defaultServerName) != std::string::npos;
}
