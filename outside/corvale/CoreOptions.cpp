/*
 * Turns option text into checked settings and works out where LAN traffic goes by default. Set
 * picks the field by key and stores a value only once it has passed its range or address check.
 */
#include "outside/corvale/CoreOptions.h"

#include <vector>

#include "outside/corvale/Udp.h"
#include "platform/sys/DecimalText.h"
#include "platform/sys/Ipv4Address.h"

namespace corvale {
namespace {


}  // namespace

bool CoreOptions::Set(const std::string& key, const std::string& value) {
  auto number = [&](long long low, long long high, auto& field) {
    return platform::sys::ParseDecimalAs(value, low, high, &field);
  };
  if (key == "login.tries") return number(1, 20, loginTries);
  if (key == "login.retry_ms") return number(50, 60000, loginRetryMs);
  if (key == "keepalive_ms") return number(50, 600000, keepAliveMs);
  if (key == "session.timeout_ms") return number(200, 3600000, sessionTimeoutMs);
  if (key == "message.resend_ms") return number(10, 60000, link.resendMs);
  if (key == "message.sends") return number(1, 50, link.maxSends);
  if (key == "join.timeout_ms") return number(100, 600000, link.joinTimeoutMs);
  if (key == "lan.port") return number(0, 65535, lanPort);
  if (key == "lan.node") return number(0, 0xFFFFFFFFLL, lanNode);
  if (key == "lan.address") {
    if (!platform::sys::Ipv4Address(value, 0)) return false;
    lanAddress = value;
    return true;
  }
  if (key == "lan.destinations") {
    std::vector<sockaddr_in> parsed;
    // The parsed addresses only prove that the text is good; the text itself is stored. Port 0 is
    // replaced here because it means any free port when binding and names nothing to send to.
    if (!ParseDestinations(value, lanPort == 0 ? kDefaultLanPort : lanPort, &parsed)) return false;
    lanDestinations = value;
    return true;
  }
  return false;
}

std::string CoreOptions::Destinations() const {
  if (!lanDestinations.empty()) return lanDestinations;
  return "255.255.255.255:" + std::to_string(lanPort == 0 ? kDefaultLanPort : lanPort);
}

}  // namespace corvale
