// The private-address test of the transports and the endpoint layer: true
// for 10.0.0.0/8, 172.16.0.0/16 and 192.168.0.0/16 (172.17.0.1 is not a LAN
// address). A text that is no dotted IPv4 address is not one either.
#pragma once

#include <string>

bool IsLanIP(const std::string& ip);
