// The dotted-quad test, the private-address test the router protocol uses,
// and the interface addresses of a namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/socket/LanAddress.h"
#include "routing/wan/LocalAddresses.h"
#include "tests/support/TestNamespaces.h"

namespace {

TEST(LocalAddressesTest, DottedQuadTest) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"", 0},           {nullptr, 0},         {"1.2.3.4", 1},        {"255.255.255.255", 1}, {"10.0.0.1", 1},
      {"1.2.3", 2},      {"1234567", 2},       {"1.2.3.4.5", 2},      {"1..2.3", 2},          {"01.2.3.4", 2},
      {"1.2.3.256", 2},  {"256.1.1.1", 2},     {"1.2.3.4a", 2},       {"1.2.3.", 2},          {".1.2.3", 2},
      {"100.100.100.1000", 2},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bisIP(text), expected) << (text ? text : "null");
}

TEST(LocalAddressesTest, PrivateAddressTest) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"10.1.2.3", true},     {"172.16.9.9", true},   {"172.17.0.1", false},
      {"192.168.1.1", true},  {"203.0.113.5", false},
  };
  for (const auto& [ip, lan] : cases) EXPECT_EQ(IsLanIP(ip), lan) << ip;
}

TEST(LocalAddressesTest, InterfaceAddressesLeaveLoopbackOut) {
  const std::string unavailable = test_support::NamespacesUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  test_support::TestNamespaces spaces;
  std::string error;
  ASSERT_TRUE(spaces.Add("node", &error)) << error;
  ASSERT_TRUE(spaces.Add("peer", &error)) << error;
  ASSERT_TRUE(spaces.Link("node", "10.78.0.2/24", "peer", "10.78.0.1/24", &error)) << error;
  ASSERT_TRUE(spaces.IpIn("node", {"link", "set", "lo", "up"}, &error)) << error;
  ASSERT_TRUE(spaces.IpIn("node", {"addr", "add", "192.168.78.2/24", "dev", spaces.LinkEnd(0, true)}, &error))
      << error;
  std::vector<std::string> addresses;
  // The result comes back through a captured reference, so the lambda has to run in this process
  // and finish before RunInside returns.
  ASSERT_TRUE(spaces.RunInside("node", [&] { addresses = InterfaceIPv4Addresses(); }, &error)) << error;
  // Comparing whole vectors also fixes the order and the form, without "/24".
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.78.0.2", "192.168.78.2"}));
}

}  // namespace
