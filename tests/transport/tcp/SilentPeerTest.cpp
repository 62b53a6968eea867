// A TCP connection whose peer falls silent without a word, in a network
// namespace of the test's own whose packet filter then drops every TCP
// segment (no reset, no ICMP): the connection's periodic step gives it up
// after the settings' TCP silence, whether data waits for it or it is idle
// (its keep-alive's probes go unanswered); the kernel's own time-out, a
// backstop, ends it later. Needs root and nft; skips otherwise.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/QuorixSettings.h"
#include "transport/tcp/ZyTCPSession.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/TransportTestSupport.h"

namespace {
namespace silent_peer_test_cpp {

using namespace transport_test;

// Short, so that the cases take seconds: the silence, and the kernel's
// time-out above it.
constexpr uint32_t kSilenceMs = 4000;
constexpr uint32_t kKernelTimeoutMs = 8000;

class Owner : public ZyTCPSessionMessage {
 public:
  void OnTCPReceiveDataBuf(uint32_t, uint32_t, char*, uint16_t) override {}
  void OnTCPReceiveDataBuf(uint32_t, uint16_t, _RTSHead&, char*, uint16_t) override {}
  void OnTCPDisconnected(uint32_t, uint32_t) override { disconnects.fetch_add(1); }
  std::atomic<int> disconnects{0};
};

struct SilentCase {
  const char* name;
  bool writes;           // data waits for the peer throughout
  bool stepped;          // the owner runs the connection's periodic step
  bool kernelTimeOut;    // the socket keeps the user time-out it was given
  uint32_t endsAfterMs;  // when the connection ends
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class TCPSilentPeer : public ::testing::TestWithParam<SilentCase> {
 protected:
  void SetUp() override {
    const std::string why = test_support::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (test_support::RunProgram({"nft", "--version"}) != 0) GTEST_SKIP() << "needs nft (nftables)";
    std::string error;
    ASSERT_TRUE(m_spaces.Add("lab", &error) && m_spaces.IpIn("lab", {"link", "set", "lo", "up"}, &error)) << error;
  }

  // From now on the namespace drops every TCP segment as it arrives.
  void Silence() {
    ASSERT_EQ(
        test_support::RunProgram({"ip", "netns", "exec", m_spaces.Name("lab"), "nft",
                                  "add table inet silent; add chain inet silent input { type filter hook input "
                                  "priority 0; policy accept; }; add rule inet silent input meta l4proto tcp drop"}),
        0);
  }

  test_support::TestNamespaces m_spaces;
};

TEST_P(TCPSilentPeer, IsGivenUpAfterTheSilenceWhetherDataWaitsOrNot) {
  const SilentCase& c = GetParam();
  ScopedSettings quick([](ZyQuorixSettings& s) {
    s.tcpSilenceMs = kSilenceMs;
    s.tcpKernelTimeoutMs = kKernelTimeoutMs;
  });
  int nearFd = -1;
  int farFd = -1;
  std::string error;
  ASSERT_TRUE(m_spaces.RunInside(
      "lab",
      [&] {
        uint16_t port = 0;
        const int listener = ListenLoopback(port);
        farFd = ConnectLoopback(port);
        nearFd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
      },
      &error))
      << error;
  ASSERT_GE(nearFd, 0);
  ASSERT_GE(farFd, 0);
  Owner owner;
  auto session = std::make_unique<ZyTCPSession>(&owner, nearFd, 4, true);
  unsigned timeOut = 0;
  socklen_t length = sizeof timeOut;
  ASSERT_EQ(::getsockopt(nearFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeOut, &length), 0);
  EXPECT_EQ(timeOut, kKernelTimeoutMs) << "the connection's socket does not carry the kernel's time-out";
  if (!c.kernelTimeOut) {
    unsigned none = 0;
    ASSERT_EQ(::setsockopt(nearFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &none, sizeof none), 0);
  }
  // The path works: a message crosses it.
  std::vector<char> message = NumberedPayload(0, 1000);
  ASSERT_EQ(session->SendData(message.data(), static_cast<uint16_t>(message.size())), 0);
  std::vector<char> frame(2 + message.size());
  ASSERT_TRUE(ReadExact(farFd, frame.data(), frame.size()));
  // The peer's acknowledgement of it is the last that comes: both give-ups
  // count from about now.
  const auto from = std::chrono::steady_clock::now();

  std::atomic<bool> stop{false};
  std::thread step([&] {
    while (c.stepped && !stop.load()) {
      session->CheckTCPSessionEX();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ASSERT_NO_FATAL_FAILURE(Silence());
  const auto until = from + std::chrono::milliseconds(c.endsAfterMs + 6000);
  for (uint32_t n = 1; owner.disconnects.load() == 0 && std::chrono::steady_clock::now() < until; ++n) {
    if (c.writes) {
      message = NumberedPayload(n, 1000);
      session->SendData(message.data(), static_cast<uint16_t>(message.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto took = std::chrono::steady_clock::now() - from;
  stop.store(true);
  step.join();
  ASSERT_EQ(owner.disconnects.load(), 1) << "the connection to the silent peer was kept";
  EXPECT_GE(took, std::chrono::milliseconds(c.endsAfterMs - 100)) << "given up before its time";
  EXPECT_LT(took, std::chrono::milliseconds(c.endsAfterMs + 3500));
  session.reset();
  ::close(farFd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TCPSilentPeer,
    ::testing::Values(SilentCase{"TheStepGivesUpABusyConnection", true, true, false, kSilenceMs},
                      SilentCase{"TheKernelGivesUpABusyConnectionLater", true, false, true, kKernelTimeoutMs},
                      SilentCase{"BothGiveUpABusyConnection", true, true, true, kSilenceMs},
                      SilentCase{"TheStepGivesUpAnIdleConnection", false, true, false, kSilenceMs},
                      SilentCase{"TheKeepAliveGivesUpAnIdleConnectionLater", false, false, true, kKernelTimeoutMs}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

}  // namespace silent_peer_test_cpp
}  // namespace
