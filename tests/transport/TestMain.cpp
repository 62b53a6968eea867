// Every transport test runs with the process's event loop.
#include "tests/transport/TransportTestSupport.h"

namespace {
[[maybe_unused]] ::testing::Environment* const g_loop =
    ::testing::AddGlobalTestEnvironment(new transport_test::LoopEnvironment());
}  // namespace
