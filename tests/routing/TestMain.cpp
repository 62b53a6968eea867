// Every manager test runs with the process's event loop, as the endpoints'
// real transports need it.
#include "tests/transport/TransportTestSupport.h"

namespace {
[[maybe_unused]] ::testing::Environment* const g_loop =
    ::testing::AddGlobalTestEnvironment(new transport_test::LoopEnvironment());
}  // namespace
