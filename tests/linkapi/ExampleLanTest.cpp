// Two example nodes on a LAN: each in a network namespace of the test's own,
// joined by a veth pair. They announce themselves (LANReFlash), add each
// other by the announced port (AddLANEP), connect (LANConRemoteHostInfo),
// send classes 3, 4 and 5 (LANNetWrite) that arrive through NetLANCallback,
// and one removes the other (RemLANEP). Needs root; skips otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "tests/linkapi/ProgramLines.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestNamespaces.h"

namespace {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;
using linkapi_test::Word;

constexpr int kWaitMs = 15000;
constexpr char kAddressA[] = "10.87.0.2";
constexpr char kAddressB[] = "10.87.0.3";

// The value of a key in an announcement's printed text (\r\n between pairs).
std::string Value(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 1;
  return line.substr(start, line.find("\\r", start) - start);
}

// The words of a callback line "lan ID SUB KIND LEN text=...": 1 the id,
// 2 sub, 3 kind, 4 len.
bool Kind(const std::string& line, const std::string& kind) { return Starts(line, "lan ") && Word(line, 3) == kind; }

TEST(ExampleLan, TwoNodesAnnounceConnectAndExchangeEveryClass) {
  const std::string why = test_support::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  test_support::TestNamespaces spaces;
  std::string error;
  ASSERT_TRUE(spaces.Add("a", &error)) << error;
  ASSERT_TRUE(spaces.Add("b", &error)) << error;
  ASSERT_TRUE(spaces.Link("a", std::string(kAddressA) + "/24", "b", std::string(kAddressB) + "/24", &error)) << error;
  for (const char* role : {"a", "b"}) {
    ASSERT_TRUE(spaces.IpIn(role, {"link", "set", "lo", "up"}, &error)) << error;
    ASSERT_TRUE(spaces.IpIn(role, {"route", "add", "default", "via", role[0] == 'a' ? kAddressB : kAddressA}, &error))
        << error;
  }
  const std::string node = std::string(test_support::kAppRoot) + "/ostrevo_node";
  Program a({"ip", "netns", "exec", spaces.Name("a"), node});
  Program b({"ip", "netns", "exec", spaces.Name("b"), node});
  for (Program* p : {&a, &b}) {
    ASSERT_TRUE(p->Send("lan-init"));
    ASSERT_FALSE(p->WaitLine([](const std::string& l) { return l == "lan-init 1"; }, kWaitMs).empty());
  }
  ASSERT_TRUE(a.Send("lan-flash status=1"));
  ASSERT_TRUE(b.Send("lan-flash status=1"));
  const std::string bSeenByA = a.WaitLine([](const std::string& l) { return Kind(l, "11"); }, kWaitMs);
  const std::string aSeenByB = b.WaitLine([](const std::string& l) { return Kind(l, "11"); }, kWaitMs);
  ASSERT_FALSE(bSeenByA.empty());
  ASSERT_FALSE(aSeenByB.empty());
  const std::string bAtA = Word(bSeenByA, 1);
  const std::string aAtB = Word(aSeenByB, 1);
  EXPECT_NE(bAtA, "0");
  EXPECT_NE(aAtB, "0");
  const std::string bPort = Value(bSeenByA, "Prot");
  ASSERT_FALSE(bPort.empty()) << bSeenByA;

  // Adding a peer the announcement already added gives its id again.
  ASSERT_TRUE(a.Send(std::string("lan-add ") + kAddressB + " " + bPort));
  EXPECT_EQ(a.WaitLine([](const std::string& l) { return Starts(l, "lan-add "); }, kWaitMs), "lan-add " + bAtA);

  // The call's answer and the callback of the connection come from two
  // threads, in either order.
  ASSERT_TRUE(a.Send("lan-connect " + bAtA));
  EXPECT_EQ(a.WaitLine([](const std::string& l) { return Starts(l, "lan-connect "); }, kWaitMs), "lan-connect 0");
  EXPECT_FALSE(
      a.WaitLineInAnyOrder([&](const std::string& l) { return l == "lan " + bAtA + " 0 9 0"; }, kWaitMs).empty());
  EXPECT_FALSE(
      b.WaitLineInAnyOrder([&](const std::string& l) { return l == "lan " + aAtB + " 0 10 0"; }, kWaitMs).empty());

  ASSERT_TRUE(a.Send("lan-write " + bAtA + " 3 0 77 MainCmd=1;"));
  ASSERT_TRUE(a.Send("lan-write " + bAtA + " 4 2 5 an-I-frame"));
  ASSERT_TRUE(a.Send("lan-write " + bAtA + " 5 0 5 pipe-data"));
  // Written at two levels, the three are not promised to arrive in the
  // order they were written.
  for (const auto& [kind, sub, text] : {std::tuple<const char*, const char*, const char*>{"3", "77", "MainCmd=1\\r\\n"},
                                        {"4", "5", "an-I-frame"},
                                        {"5", "5", "pipe-data"}}) {
    const std::string line =
        b.WaitLineInAnyOrder([&, want = kind](const std::string& l) { return Kind(l, want); }, kWaitMs);
    EXPECT_EQ(Word(line, 1), aAtB) << line;
    EXPECT_EQ(Word(line, 2), sub) << line;
    EXPECT_TRUE(Has(line, std::string("text=") + text)) << line;
  }

  // a removes b: b hears that its peer is gone.
  ASSERT_TRUE(a.Send("lan-rem " + bAtA));
  const std::string gone = b.WaitLine(
      [&](const std::string& l) { return l == "lan " + aAtB + " 0 7 0" || l == "lan " + aAtB + " 0 8 0"; }, kWaitMs);
  EXPECT_FALSE(gone.empty());
  for (Program* p : {&a, &b}) {
    ASSERT_TRUE(p->Send("close"));
    EXPECT_FALSE(p->WaitLine([](const std::string& l) { return l == "closed"; }, kWaitMs).empty());
    EXPECT_EQ(p->Wait(), 0);
  }
}

}  // namespace
