// The node's own IPv4 addresses, reported to the router, and the dotted-quad
// test of the router protocol.
#pragma once

#include <string>
#include <vector>

// Every non-loopback IPv4 address of the machine's interfaces, as dotted
// quads in interface order. (A lookup of the host name gives only loopback
// here.)
std::vector<std::string> InterfaceIPv4Addresses();

// 0 for an empty text, 1 for a dotted quad of four parts 0..255 without
// leading zeros, 2 for anything else.
int bisIP(const char* text);
