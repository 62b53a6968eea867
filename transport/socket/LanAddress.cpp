#include "transport/socket/LanAddress.h"

#include <arpa/inet.h>

bool IsLanIP(const std::string& ip) {
  in_addr address{};
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
  const uint32_t value = ntohl(address.s_addr);
  return (value & 0xFF000000u) == 0x0A000000u || (value & 0xFFFF0000u) == 0xAC100000u ||
         (value & 0xFFFF0000u) == 0xC0A80000u;
}
