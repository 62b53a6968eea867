#pragma once
// Quick time-outs for the cloud core, so that failures show within a few
// seconds; a sign-in step still has close to two seconds on a loaded machine.
#include "outside/corvale/Corvale.h"

namespace test_support {

inline void QuickCorvale() {
  CorvaleSetOption("login.tries", "3");
  CorvaleSetOption("login.retry_ms", "600");
  CorvaleSetOption("keepalive_ms", "200");
  CorvaleSetOption("session.timeout_ms", "2000");
  CorvaleSetOption("message.resend_ms", "100");
}

}  // namespace test_support
