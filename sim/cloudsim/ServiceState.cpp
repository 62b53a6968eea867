#include "sim/cloudsim/ServiceState.h"

#include <cstdio>

#include "platform/sys/Clock.h"

namespace cloudsim {
namespace {

// Values that must not reach a terminal.
bool Secret(const std::string& key) {
  return key == "wifipassword" || key == "pswd" || key == "Psw" || key == "admindid" || key == "newpasswd";
}

}  // namespace

bool ServiceState::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const std::int64_t deadline = platform::sys::ProcessClock().TickMs() + timeout.count();
  std::unique_lock lock(mutex);
  for (;;) {
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    const std::int64_t left = deadline - platform::sys::ProcessClock().TickMs();
    if (left <= 0) return false;
    changed.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(left, 50)));
  }
}

void ServiceState::Print(const LoggedCommand& command) const {
  if (!config.printLog) return;
  std::string line = command.via + " " + command.from + (command.refused ? " refused:" : ":");
  for (const auto& [key, value] : command.keys) {
    line += " " + key + "=" + (Secret(key) ? std::string("***") : value.substr(0, 80));
  }
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace cloudsim
