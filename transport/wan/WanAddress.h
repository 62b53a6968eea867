// How the WAN transport finds the address of a remote host text (a connect,
// a test, the address-reflection server). Once the default server's name did
// not resolve, its fallback address is used without asking again (the flag
// lives with the settings, WanFallbackTaken); other names are still looked up.
#pragma once

#include <cstdint>
#include <string>

struct WanTarget {
  std::string address;  // dotted; may be empty or unusable
  uint16_t port = 0;
};

// Where to send for `host` and `port`. A looked-up address is taken unless
// `refuseLookedUp` (a connect while the system connection is up, which then
// prefers the default server's fallback); a host text that names the default
// server gets its fallback address, and its fallback port when one is set.
// Otherwise what the look-up gave, which may be empty or unusable (the
// attempt then fails at its first send), and `port`.
WanTarget FindWanTarget(const std::string& host, uint16_t port, bool refuseLookedUp, const char* function);
