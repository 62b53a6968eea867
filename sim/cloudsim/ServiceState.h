#pragma once
// What the parts of one simulated service share: the world under its one
// mutex, the fault modes, and the condition that waits for changes.
//
// Lock: mutex guards world and faults. Whoever changes them calls Changed()
// after releasing it; WaitUntil checks its condition without the lock.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "sim/cloudsim/CloudCommands.h"
#include "sim/cloudsim/Model.h"
#include "sim/cloudsim/World.h"

namespace cloudsim {

struct Faults {
  int delayMs = 0;            // slow: every answer (sign-in included) waits this long
  bool silent = false;        // nothing is answered, sign-in included
  bool refuseSignIn = false;  // every sign-in is refused
};

struct ServiceState {
  explicit ServiceState(CloudSimConfig c) : config(std::move(c)), world(config), commands(world) {}

  void Changed() { changed.notify_all(); }
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
  // Logs a command that the world's handlers did not (LAN, and refused ones).
  void Print(const LoggedCommand& command) const;

  const CloudSimConfig config;
  std::mutex mutex;
  std::condition_variable changed;
  World world;
  CloudCommands commands;
  Faults faults;
};

}  // namespace cloudsim
