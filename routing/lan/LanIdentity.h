// What a LAN manager learns of the machine: its LAN identity text (MacIP) and
// the directed-broadcast targets of its interfaces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The hardware address of the first non-loopback interface that has one, as
// "00-1A-2B-3C-4D-5E"; empty when there is none.
std::string FirstHardwareAddress();

// A MacIP: the hardware address, "+" and a number (an empty address still
// gives "+number").
std::string MacIPText(const std::string& hardwareAddress, unsigned number);

struct BroadcastTarget {
  std::string ip;
  std::string netmask;
  std::string gateway;
  bool operator==(const BroadcastTarget&) const = default;
};

// The default gateway of each interface, from the kernel's routing table in
// the text form of /proc/net/route.
std::map<std::string, std::string> ParseDefaultGateways(std::string_view routeTable);

// One target per interface with an IPv4 address, a mask and a default
// gateway, in interface order.
std::vector<BroadcastTarget> DirectedBroadcastTargets();
