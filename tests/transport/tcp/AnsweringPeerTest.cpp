// TCP connections whose peer's kernel still answers, each pair of ends in a
// network namespace of the test's own: a path whose packet filter drops 30 %
// of the segments each way, and a receiver whose process is stopped, so that
// its window shuts while its kernel answers every probe. Both are kept with
// every message once and in order; the kernel's own time-out does not end
// them. Needs root and nft; skips otherwise.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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
namespace answering_peer_test_cpp {

using namespace transport_test;
using Clock = std::chrono::steady_clock;

// The numbers of the messages one end received, in the order they came.
class Owner : public ZyTCPSessionMessage {
 public:
  void OnTCPReceiveDataBuf(uint32_t, uint32_t, char* data, uint16_t length) override {
    uint32_t number = 0;
    if (length >= 4) std::memcpy(&number, data, 4);
    std::lock_guard<std::mutex> hold(m_lock);
    m_numbers.push_back(length >= 4 ? number : ~0u);
    m_last = Clock::now();
    if (m_numbers.size() > 1) m_longestGap = std::max(m_longestGap, m_last - m_previous);
    m_previous = m_last;
  }
  void OnTCPReceiveDataBuf(uint32_t, uint16_t, _RTSHead&, char*, uint16_t) override {}
  void OnTCPDisconnected(uint32_t, uint32_t) override { disconnects.fetch_add(1); }

  std::size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_numbers.size();
  }
  // Whether the messages 0..count-1 came, each once and in order.
  bool InOrder(uint32_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_numbers.size() != count) return false;
    for (uint32_t n = 0; n < count; ++n) {
      if (m_numbers[n] != n) return false;
    }
    return true;
  }
  double LongestGapSeconds() {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::chrono::duration<double>(m_longestGap).count();
  }

  std::atomic<int> disconnects{0};

 private:
  std::mutex m_lock;
  std::vector<uint32_t> m_numbers;
  Clock::time_point m_last{};
  Clock::time_point m_previous{};
  Clock::duration m_longestGap{};
};

// Runs the periodic step of the connections given, as their owner does.
class Stepper {
 public:
  explicit Stepper(std::vector<ZyTCPSession*> sessions) : m_sessions(std::move(sessions)) {
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        for (ZyTCPSession* session : m_sessions) session->CheckTCPSessionEX();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Stepper() {
    m_stop.store(true);
    m_thread.join();
  }

 private:
  std::vector<ZyTCPSession*> m_sessions;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class TCPAnsweringPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test_support::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (test_support::RunProgram({"nft", "--version"}) != 0) GTEST_SKIP() << "needs nft (nftables)";
    std::string error;
    ASSERT_TRUE(m_spaces.Add("lab", &error) && m_spaces.IpIn("lab", {"link", "set", "lo", "up"}, &error)) << error;
  }

  // Connected pairs of sockets inside the namespace: {near, far} each.
  std::vector<std::pair<int, int>> Pairs(int count) {
    std::vector<std::pair<int, int>> pairs;
    std::string error;
    EXPECT_TRUE(m_spaces.RunInside(
        "lab",
        [&] {
          uint16_t port = 0;
          const int listener = ListenLoopback(port);
          for (int i = 0; i < count; ++i) {
            const int far = ConnectLoopback(port);
            const int near = ::accept(listener, nullptr, nullptr);
            pairs.emplace_back(near, far);
          }
          ::close(listener);
        },
        &error))
        << error;
    return pairs;
  }

  // Every segment on the namespace's loopback passes its input hook once:
  // `percent` of them are dropped there, in either direction.
  bool Lossy(int percent) {
    return test_support::RunProgram({"ip", "netns", "exec", m_spaces.Name("lab"), "nft",
                                     "add table inet lossy; add chain inet lossy input { type filter hook input "
                                     "priority 0; policy accept; }; add rule inet lossy input meta l4proto tcp "
                                     "numgen random mod 100 < " +
                                         std::to_string(percent) + " drop"}) == 0;
  }
  bool Clear() {
    return test_support::RunProgram({"ip", "netns", "exec", m_spaces.Name("lab"), "nft", "delete table inet lossy"}) ==
           0;
  }

  test_support::TestNamespaces m_spaces;
};

// Several connections at once through a path that drops 30 % of the
// segments each way, five runs: busy ones, each writing 1000-byte messages at
// 50 a second one way and one a second back, and idle ones, which only the
// keep-alive's probes cross. Retransmissions are often backed off to seconds
// there, a segment may be lost many times over and most probes go
// unanswered, yet something gets through every few seconds: no connection
// may end, and every message arrives once and in order. Before, the kernel's
// own time-out ended connections the path still carried: an idle one once
// three keep-alive probes in a row were lost, which a minute on such a path
// makes likely.
TEST_F(TCPAnsweringPeer, APathThatDrops30PercentEachWayIsKeptRunAfterRun) {
  constexpr int kRuns = 5;
  constexpr std::size_t kBusyPairs = 12;
  constexpr std::size_t kIdlePairs = 6;
  constexpr int kStretchMs = 36000;
  constexpr int kForthPerSecond = 50;
  double longestGap = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const std::vector<std::pair<int, int>> fds = Pairs(static_cast<int>(kBusyPairs + kIdlePairs));
    ASSERT_EQ(fds.size(), kBusyPairs + kIdlePairs);
    // Ends 2p and 2p+1 are pair p's near and far ends; the busy pairs first.
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<std::unique_ptr<ZyTCPSession>> sessions;
    std::vector<ZyTCPSession*> stepped;
    for (const auto& [near, far] : fds) {
      for (int fd : {near, far}) {
        owners.push_back(std::make_unique<Owner>());
        sessions.push_back(
            std::make_unique<ZyTCPSession>(owners.back().get(), fd, static_cast<uint32_t>(sessions.size() + 1), true));
        stepped.push_back(sessions.back().get());
      }
    }
    const std::size_t busyEnds = 2 * kBusyPairs;
    Stepper stepper(stepped);
    ASSERT_TRUE(Lossy(30));
    const auto from = Clock::now();
    uint32_t forth = 0;
    uint32_t back = 0;
    while (Clock::now() - from < std::chrono::milliseconds(kStretchMs)) {
      for (std::size_t p = 0; p < busyEnds; p += 2) {
        const std::vector<char> message = NumberedPayload(forth, 1000);
        sessions[p]->SendData(message.data(), static_cast<uint16_t>(message.size()));
        if (forth % kForthPerSecond == 0) {
          const std::vector<char> answer = NumberedPayload(back, 200);
          sessions[p + 1]->SendData(answer.data(), static_cast<uint16_t>(answer.size()));
        }
      }
      if (forth % kForthPerSecond == 0) ++back;
      ++forth;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kForthPerSecond));
    }
    // The path heals; what waits goes within a few retransmissions.
    ASSERT_TRUE(Clear());
    for (std::size_t p = 0; p < busyEnds; p += 2) {
      EXPECT_TRUE(
          WaitFor([&] { return owners[p + 1]->Count() >= forth || owners[p + 1]->disconnects.load() > 0; }, 30000));
      EXPECT_TRUE(WaitFor([&] { return owners[p]->Count() >= back || owners[p]->disconnects.load() > 0; }, 30000));
    }
    for (std::size_t p = 0; p < sessions.size(); ++p) {
      const bool busy = p < busyEnds;
      EXPECT_EQ(owners[p]->disconnects.load(), 0)
          << (busy ? "busy" : "idle") << " connection end " << p << " was given up";
      const uint32_t expected = !busy ? 0 : p % 2 == 1 ? forth : back;
      EXPECT_TRUE(owners[p]->InOrder(expected)) << "end " << p << " got " << owners[p]->Count()
                                                << " messages, not each of " << expected << " once and in order";
      if (busy && p % 2 == 1) longestGap = std::max(longestGap, owners[p]->LongestGapSeconds());
    }
    if (HasFailure()) break;
  }
  std::printf("30 %% loss each way: the longest wait for the next message was %.1f s\n", longestGap);
}

// The far end's process, a child of the test's, reads 60-KB frames and
// reports each message's number through a pipe; it is stopped for a while
// (SIGSTOP), so that its kernel's buffer fills and its window shuts, while
// the near end keeps writing. The kernel answers every window probe: the
// connection is kept, and once the child goes on every message arrives once
// and in order. Before, the kernel's time-out ended it 20 s into the stop.
struct StopCase {
  const char* name;
  int stopSeconds;
  uint32_t kernelTimeoutMs;  // 0: the settings' own
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class TCPStoppedReceiver : public TCPAnsweringPeer, public ::testing::WithParamInterface<StopCase> {};

// The child's loop: async-signal-safe calls only (it is a fork of a process
// with threads). Ends at the end of the stream.
[[noreturn]] void ReadAndReport(int fd, int report) {
  static char buffer[65536];
  while (true) {
    std::size_t held = 0;
    auto readInto = [&](std::size_t want) {
      while (held < want) {
        const ssize_t got = ::read(fd, buffer + held, want - held);
        if (got <= 0) ::_exit(0);
        held += static_cast<std::size_t>(got);
      }
    };
    readInto(2);
    const std::size_t length = static_cast<unsigned char>(buffer[0]) | static_cast<unsigned char>(buffer[1]) << 8;
    held = 0;
    readInto(length);
    if (::write(report, buffer, 4) != 4) ::_exit(1);
  }
}

TEST_P(TCPStoppedReceiver, IsKeptWhileItsKernelAnswersAndGetsEveryMessage) {
  const StopCase& c = GetParam();
  ScopedSettings kernel([&](ZyQuorixSettings& s) {
    if (c.kernelTimeoutMs != 0) s.tcpKernelTimeoutMs = c.kernelTimeoutMs;
  });
  const std::vector<std::pair<int, int>> fds = Pairs(1);
  ASSERT_EQ(fds.size(), 1u);
  const auto [nearFd, farFd] = fds[0];
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } reportEnd{report[0]};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(nearFd);
    ::close(report[0]);
    ReadAndReport(farFd, report[1]);
  }
  ::close(farFd);
  ::close(report[1]);
  std::mutex lock;
  std::vector<uint32_t> numbers;
  std::jthread reader([&] {
    uint32_t number = 0;
    while (::read(report[0], &number, 4) == 4) {
      std::lock_guard<std::mutex> hold(lock);
      numbers.push_back(number);
    }
  });
  // A case that ends early leaves no stopped child behind, and its end of
  // the report pipe closes, so that the reader above leaves.
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaped{child};
  auto arrived = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return numbers.size();
  };

  Owner owner;
  auto session = std::make_unique<ZyTCPSession>(&owner, nearFd, 1, true);
  {
    Stepper stepper({session.get()});
    uint32_t sent = 0;
    auto write = [&](int seconds) {
      for (int i = 0; i < seconds * 4 && owner.disconnects.load() == 0; ++i) {
        const std::vector<char> message = NumberedPayload(sent++, 60000);
        session->SendData(message.data(), static_cast<uint16_t>(message.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    };
    write(2);
    EXPECT_TRUE(WaitFor([&] { return arrived() == sent; }, 10000)) << "the path does not carry the messages";
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    write(c.stopSeconds);
    EXPECT_EQ(owner.disconnects.load(), 0) << "the stopped receiver was given up";
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    write(2);
    EXPECT_TRUE(WaitFor([&] { return arrived() == sent || owner.disconnects.load() > 0; }, 30000));
    EXPECT_EQ(owner.disconnects.load(), 0) << "the receiver was given up after it went on";
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(numbers.size(), sent) << "not every message arrived";
    for (uint32_t n = 0; n < sent; ++n) ASSERT_EQ(numbers[n], n) << "out of order";
  }
  session.reset();
}

INSTANTIATE_TEST_SUITE_P(Stops, TCPStoppedReceiver,
                         ::testing::Values(StopCase{"ThirtySeconds", 30, 0}, StopCase{"SixtySeconds", 60, 0},
                                           StopCase{"ThreeTimesTheKernelsTimeOut", 15, 5000}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace answering_peer_test_cpp
}  // namespace
