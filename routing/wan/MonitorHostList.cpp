/*
 * Builds lists of endpoints on the wildcard address, either a fixed set or one read from numbered
 * port keys; entries differ only in port and type.
 */
#include "routing/wan/MonitorHostList.h"

#include <string>

namespace {

_ZYHOSTInfo AnyAddress(uint16_t port, uint16_t type) {
  _ZYHOSTInfo host;
  host.SetHost("0.0.0.0");
  host.port = port;
  host.type = type;
  return host;
}

void AddListed(const ZyCmdPacket& packet, const char* sizeKey, const char* portKey, uint16_t type,
               std::vector<_ZYHOSTInfo>& list) {
  const unsigned count = packet.GetParam(sizeKey).GetUShort();
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t port = packet.GetParam(portKey + std::to_string(i)).GetUShort();
    // A zero port is skipped but still uses up its index: with size 3 and ports 5000, 0, 5002, two
    // entries result.
    if (port != 0) list.push_back(AnyAddress(port, type));
  }
}

}  // namespace

std::vector<_ZYHOSTInfo> DefaultMonHostInfoList() {
  return std::vector<_ZYHOSTInfo>(3, AnyAddress(0, ZYHOST_UDP_CENTER));
}

std::vector<_ZYHOSTInfo> ParseMonHostInfoList(const ZyCmdPacket& packet) {
  std::vector<_ZYHOSTInfo> list;
  AddListed(packet, "UDPSize", "UDPPort", ZYHOST_UDP_CENTER, list);
  // Added whatever the packet names, so the list is never empty.
  list.push_back(AnyAddress(0, ZYHOST_UDP_CENTER));
  AddListed(packet, "TCPSize", "TCPPort", ZYHOST_TCP_SERVER, list);
  return list;
}
