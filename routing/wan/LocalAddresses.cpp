/*
 * Lists the machine's IPv4 addresses from the system's interface table and, separately, checks
 * dotted-quad text by hand; the two functions share no state.
 */
#include "routing/wan/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string_view>

std::vector<std::string> InterfaceIPv4Addresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  // Frees the whole list on every return, so the loop may only borrow from it.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
  std::vector<std::string> addresses;
  for (const ifaddrs* i = list.get(); i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    addresses.emplace_back(text);
  }
  return addresses;
}

int bisIP(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  // Reading stops at 16 characters, one past the longest quad, so longer text still fails the size
  // test.
  const std::string_view ip(text, ::strnlen(text, 16));
  if (ip.size() < 7 || ip.size() > 15 || ip.find_first_not_of("0123456789.") != std::string_view::npos) return 2;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = ip.find('.', at);
    const std::string_view part = ip.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // A trailing dot, as in "1.2.3.4.", leaves an empty last part and gives 2.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return 2;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return 2;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4 ? 1 : 2;
}
