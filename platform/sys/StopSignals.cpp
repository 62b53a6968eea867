/*
 * Blocks SIGINT and SIGTERM in the constructing thread, so they stay pending until Wait takes one
 * with sigwait.
 */
#include "platform/sys/StopSignals.h"

#include <pthread.h>

namespace platform::sys {

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

int StopSignals::Wait() {
  int signal = 0;
  sigwait(&signals_, &signal);
  return signal;
}

}  // namespace platform::sys
