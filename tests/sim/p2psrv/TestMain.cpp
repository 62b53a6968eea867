// Every test of the registration server runs with the process's event loop (its TCP server needs it).
#include "tests/transport/TransportTestSupport.h"

namespace {
[[maybe_unused]] ::testing::Environment* const g_loop =
    ::testing::AddGlobalTestEnvironment(new transport_test::LoopEnvironment());
}  // namespace
