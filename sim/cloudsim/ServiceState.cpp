/*
 * Waits for changes to the shared state and prints commands as single lines. Print reads just the
 * const configuration and its argument, so it takes no lock.
 */
#include "sim/cloudsim/ServiceState.h"

#include <cstdio>

#include "platform/sys/WaitUntil.h"

namespace cloudsim {
namespace {

// Values that must not reach a terminal.
bool Secret(const std::string& key) {
  return key == "wifipassword" || key == "pswd" || key == "Psw" || key == "admindid" || key == "newpasswd";
}

}  // namespace

bool ServiceState::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return platform::sys::WaitUntil(mutex, changed, condition, timeout);
}

void ServiceState::Print(const LoggedCommand& command) const {
  if (!config.printLog) return;
  std::string line = command.via + " " + command.from + (command.refused ? " refused:" : ":");
  for (const auto& [key, value] : command.keys) {
    // Key names are compared exactly, case included; other values are cut to 80 bytes.
    line += " " + key + "=" + (Secret(key) ? std::string("***") : value.substr(0, 80));
  }
  // Line breaks inside values would otherwise split one command over several lines.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace cloudsim
