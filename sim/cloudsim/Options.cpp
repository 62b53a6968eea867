/*
 * Builds a service configuration from command-line arguments, starting from the demo configuration
 * and changing it option by option. WalkOptions drives two callbacks: one for flags that stand
 * alone, one for options with a value, which checks the value, stores it and answers with an error
 * text, empty on success. Accounts are appended in the order of their options. Nothing is written
 * to the caller's configuration on failure, because the work is done on a local copy that is
 * dropped.
 */
#include "sim/cloudsim/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/sys/DecimalText.h"
#include "platform/sys/Ipv4Address.h"
#include "sim/options/OptionWalk.h"

namespace cloudsim {
namespace {

// The result must be checked before `out` is used; the bounds given here are what make the later
// narrowing casts lossless.
bool ParseInt(const std::string& text, int low, int high, int* out) {
  return platform::sys::ParseDecimalAs(text, low, high, out);
}

}  // namespace

// The variable's name is spliced in from the constant that getenv also uses, so the help and the
// lookup cannot drift apart. Wrapping it in std::string is what lets + join it to the literals.
std::string Usage() {
  return "usage: cloudsim [options]\n"
         "  --address ADDRESS    where the service listens (127.0.0.1)\n"
         "  --port N             its UDP port (8080; 0: any free port)\n"
         "  --account NAME:PASSWORD  another account, with the demo account's devices (repeatable)\n"
         "  --demo-account NAME:N  an account with N online cameras of its own (NAME-01...),\n"
         "                       its password taken from the environment variable\n"
         "                       " + std::string(kDemoPasswordVariable) + "\n"
         "  --load-accounts N    N accounts user0001... (password = name), two devices each\n"
         "  --fps N              frames per second of the devices (1..60, default 10)\n"
         "  --no-h264            \"MPEG4\" video as JPEG even where FFmpeg has an H.264 encoder\n"
         "  --lan                the devices also announce themselves and answer on the LAN\n"
         "  --lan-address ADDRESS  where the LAN socket listens (127.0.0.1; 0.0.0.0 hears\n"
         "                       broadcast: only inside a network namespace)\n"
         "  --lan-port N         its port (0: any free port, the default)\n"
         "  --lan-to HOST:PORT[,...]  where announcements go (a client's LAN port)\n"
         "  --session-timeout-ms N  a silent session ends after this (30000)\n"
         "  --quiet              no line per command received\n";
}

// Both `error` and `help` may be null; each is tested before it is written.
std::optional<CloudSimConfig> ParseOptions(const std::vector<std::string>& args, std::string* error, bool* help) {
  CloudSimConfig config = DemoConfig();
  // Set here whatever DemoConfig chose, so that the program logs unless --quiet turns it off
  // below.
  config.printLog = true;
  auto fail = [&](const std::string& why) -> std::optional<CloudSimConfig> {
    if (error) *error = why;
    return std::nullopt;
  };
  const sim::OptionWalkResult walk = sim::WalkOptions(
      args,
      [&](const std::string& option) {
        if (option == "--no-h264") {
          config.h264 = false;
        } else if (option == "--lan") {
          config.lan = true;
        } else if (option == "--quiet") {
          config.printLog = false;
        } else {
          // False means "not a flag"; a name unknown to both callbacks is refused at the end of
          // the second one.
          return false;
        }
        return true;
      },
      [&](const std::string& option, const std::string& v) -> std::string {
        int n = 0;
        if (option == "--address") {
          // The address object is built just to test the text, with 0 as a placeholder port; the
          // configuration keeps the text itself.
          if (!platform::sys::Ipv4Address(v, 0)) return "bad --address: " + v;
          config.address = v;
        } else if (option == "--port") {
          // The range makes the cast to 16 bits exact: 70000 is refused instead of wrapping to
          // 4464.
          if (!ParseInt(v, 0, 65535, &n)) return "bad --port: " + v;
          config.port = static_cast<std::uint16_t>(n);
        } else if (option == "--account") {
          // The first colon splits, so a password may hold colons: "bob:a:b" gives the name "bob"
          // and the password "a:b". An empty name (colon at 0) or an empty password (colon at the
          // end) is refused, as is a '$' anywhere in the value.
          const std::size_t colon = v.find(':');
          if (colon == std::string::npos || colon == 0 || colon + 1 == v.size() || v.find('$') != std::string::npos) {
            return "bad --account (NAME:PASSWORD): " + v;
          }
          // The front account is the template for the device list, so the configuration must hold
          // at least one account here. It is copied before push_back, which may move the vector's
          // elements.
          AccountConfig account = config.accounts.front();
          account.name = v.substr(0, colon);
          account.password = v.substr(colon + 1);
          config.accounts.push_back(std::move(account));
        } else if (option == "--demo-account") {
          // Splits at the last colon: "lab:3" gives "lab" and 3. Without a colon the name stays
          // empty, and the name test below refuses it before the number is looked at.
          const std::size_t colon = v.rfind(':');
          const std::string name = colon == std::string::npos ? std::string() : v.substr(0, colon);
          // The name also makes the device ids, which go into the protocol's texts.
          const bool plain = std::all_of(name.begin(), name.end(), [](unsigned char c) {
            return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
          });
          if (name.empty() || !plain || name.size() > 100 ||
              !ParseInt(v.substr(colon + 1), 1, 64, &n)) {
            return "bad --demo-account (NAME:N, N from 1 to 64): " + v;
          }
          const char* password = std::getenv(kDemoPasswordVariable);
          // Unset and empty count alike, and '$' is refused as for --account. The message names
          // the variable and leaves its value out.
          if (password == nullptr || *password == 0 || std::string(password).find('$') != std::string::npos) {
            return std::string("--demo-account needs its password in ") + kDemoPasswordVariable;
          }
          AddDemoAccount(config, name, password, n);
        } else if (option == "--load-accounts") {
          if (!ParseInt(v, 1, 100000, &n)) return "bad --load-accounts: " + v;
          AddLoadAccounts(config, n);
        } else if (option == "--fps") {
          // Parsed straight into the configuration; these are the same bounds VideoProducer::Run
          // clamps its frame rate to.
          if (!ParseInt(v, 1, 60, &config.frameRate)) return "bad --fps: " + v;
        } else if (option == "--lan-address") {
          if (!platform::sys::Ipv4Address(v, 0)) return "bad --lan-address: " + v;
          config.lanAddress = v;
        } else if (option == "--lan-port") {
          if (!ParseInt(v, 0, 65535, &n)) return "bad --lan-port: " + v;
          config.lanPort = static_cast<std::uint16_t>(n);
        } else if (option == "--lan-to") {
          // Kept as typed; the comma-separated list is not split or checked here.
          config.lanDestinations = v;
        } else if (option == "--session-timeout-ms") {
          if (!ParseInt(v, 200, 3600000, &config.sessionTimeoutMs)) return "bad --session-timeout-ms: " + v;
        } else {
          return "unknown option: " + option;
        }
        return "";
      });
  // Tested before the error, so a walk that reports help returns a configuration, not nothing, and
  // `error` is left untouched.
  if (walk.help) {
    if (help) *help = true;
    return config;
  }
  if (!walk.error.empty()) return fail(walk.error);
  return config;
}

}  // namespace cloudsim
