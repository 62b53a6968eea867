/*
 * Reads the machine's network setup from the interface list and the kernel's routing table. One
 * path picks a hardware address, which can then be joined with a number into the identity text.
 * The other parses default gateways by interface name, then matches them to the interfaces' IPv4
 * addresses to form broadcast targets. No state is kept, so each call sees the current setup.
 */
#include "routing/lan/LanIdentity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using IfAddrs = std::unique_ptr<ifaddrs, void (*)(ifaddrs*)>;

// A failed query gives a null list, so the callers' loops run zero times and their results come
// out empty.
IfAddrs Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) list = nullptr;
  return IfAddrs(list, ::freeifaddrs);
}

std::string Dotted(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return text;
}

}  // namespace

std::string FirstHardwareAddress() {
  const IfAddrs list = Interfaces();
  for (const ifaddrs* i = list.get(); i != nullptr; i = i->ifa_next) {
    // The null test must precede the family test, since an interface can be listed without an
    // address.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (link->sll_halen != 6) continue;
    const unsigned char* a = link->sll_addr;
    if ((a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) == 0) continue;
    // Six pairs of hex digits, five dashes and the NUL make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
  }
  return {};
}

std::string MacIPText(const std::string& hardwareAddress, unsigned number) {
  return hardwareAddress + "+" + std::to_string(number);
}

std::map<std::string, std::string> ParseDefaultGateways(std::string_view routeTable) {
  std::map<std::string, std::string> gateways;
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string destination;
    std::string gateway;
    std::string flags;
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    unsigned long dst = 0;
    unsigned long gw = 0;
    unsigned long fl = 0;
    // A column that is not hex, or is too large, makes stoul throw; only that line is dropped.
    try {
      dst = std::stoul(destination, nullptr, 16);
      gw = std::stoul(gateway, nullptr, 16);
      fl = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    // A default route has destination 0. Flags 0003 hold both RTF_UP (1) and RTF_GATEWAY (2) and
    // pass; 0001 does not. The first route kept for an interface wins over later ones.
    if (dst != 0 || gw == 0 || (fl & RTF_GATEWAY) == 0 || (fl & RTF_UP) == 0 || gateways.count(name) != 0) continue;
    // The table writes addresses as the host-order hex of network-order words.
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(gw);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    gateways.emplace(name, text);
  }
  return gateways;
}

std::vector<BroadcastTarget> DirectedBroadcastTargets() {
  // The calling thread's own namespace: /proc/net follows the process.
  std::ifstream file("/proc/thread-self/net/route");
  std::stringstream table;
  // If the table cannot be read, the text stays empty, no gateway is found and the result is
  // empty.
  table << file.rdbuf();
  const std::map<std::string, std::string> gateways = ParseDefaultGateways(table.str());
  std::vector<BroadcastTarget> targets;
  const IfAddrs list = Interfaces();
  for (const ifaddrs* i = list.get(); i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto gateway = gateways.find(i->ifa_name);
    if (gateway == gateways.end()) continue;
    targets.push_back({Dotted(i->ifa_addr), Dotted(i->ifa_netmask), gateway->second});
  }
  return targets;
}
