#pragma once
// The settings of the cloud core (CorvaleSetOption): time-outs of sign-in,
// keep-alive and messages, and where LAN networking listens and announces.
#include <cstdint>
#include <string>

#include "outside/corvale/PeerLink.h"

namespace corvale {

inline constexpr std::uint16_t kDefaultLanPort = 20337;

struct CoreOptions {
  int loginTries = 3;         // Hello or Proof sent at most this often
  int loginRetryMs = 1000;    // ... this long apart; the sign-in bound is their product
  int keepAliveMs = 2000;     // a keep-alive this often while signed in
  int sessionTimeoutMs = 10000;  // nothing heard from the service this long: the session is lost
  LinkLimits link;
  std::string lanAddress = "0.0.0.0";
  std::uint16_t lanPort = kDefaultLanPort;
  // Where announcements and messages to every node go; empty: the broadcast
  // address on the LAN port.
  std::string lanDestinations;
  std::uint32_t lanNode = 0;  // this core's node id on the LAN; 0: a random one

  // Applies "key" = "value"; false (nothing changed) for an unknown key or a
  // value out of range. Keys: login.tries, login.retry_ms, keepalive_ms,
  // session.timeout_ms, message.resend_ms, message.sends, join.timeout_ms,
  // lan.address, lan.port, lan.destinations, lan.node.
  bool Set(const std::string& key, const std::string& value);
  std::string Destinations() const;
};

}  // namespace corvale
