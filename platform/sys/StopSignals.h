#pragma once
// SIGINT and SIGTERM for programs that run until they are stopped: blocked in
// every thread started after the object is made, and taken by Wait() on the
// thread that calls it.
#include <csignal>

namespace platform::sys {

class StopSignals {
 public:
  StopSignals();
  // Returns the signal that asked to stop.
  int Wait();

 private:
  sigset_t signals_;
};

}  // namespace platform::sys
