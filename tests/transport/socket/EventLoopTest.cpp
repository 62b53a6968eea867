// The process's event loop: dispatch order and the registration rules, and
// that registrations from other threads never wait for a busy loop.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "transport/socket/NetReactor.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;

namespace {

class Handler : public NetReactor {
 public:
  explicit Handler(int fd) { SetSocketHandle(static_cast<uint32_t>(fd)); }
  ~Handler() override { RemoveReactor(); }
  void OnRead() override {
    ++reads;
    char buffer[256];
    if (::recv(static_cast<int>(GetSocketHandle()), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) RemoveReactor();
    if (readDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs));
  }
  void OnWrite() override {
    ++writes;
    EnableWrite(false);
  }
  void OnExcept() override {
    ++excepts;
    RemoveReactor();
  }
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> excepts{0};
  int readDelayMs = 0;
};

// A loop stand-in that counts what handlers ask of it.
class CountingLoop : public Quorix {
 public:
  void AddReactor(NetReactor*) override { ++adds; }
  void ModifyReactor(NetReactor*) override { ++modifies; }
  void RemoveReactor(NetReactor*) override { ++removes; }
  int adds = 0;
  int modifies = 0;
  int removes = 0;
};

struct Pair {
  int a = -1;
  int b = -1;
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(EventLoop, InterestChangesReachTheLoopOnlyWhenABitChanges) {
  CountingLoop loop;
  {
    Pair pair;
    NetReactor handler(&loop);
    handler.EnableWrite(true);
    handler.EnableWrite(true);
    EXPECT_EQ(loop.modifies, 1);
    handler.EnableRead(false);  // was off
    EXPECT_EQ(loop.modifies, 1);
    handler.EnableWrite(false);
    EXPECT_EQ(loop.modifies, 2);
    EXPECT_EQ(handler.GetReactor(), 0u);
    handler.RemoveReactor();  // no socket: nothing asked
    EXPECT_EQ(loop.removes, 0);
  }
}

TEST(EventLoop, ReadableAndInErrorGivesOnExceptOnly) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  const int far = ConnectLoopback(port);
  const int near = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  // Data, then a reset: the socket is readable and in error at once.
  WriteAll(far, "data", 4);
  linger reset{1, 0};
  ::setsockopt(far, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::close(far);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Handler handler(near);
  handler.EnableRead(true);
  handler.AddReactor();
  ASSERT_TRUE(WaitFor([&] { return handler.excepts.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handler.reads.load(), 0);
  EXPECT_EQ(handler.excepts.load(), 1);
  ::close(near);
}

TEST(EventLoop, ReadThenWriteAndANewOwnerTakesTheSocket) {
  Pair pair;
  Handler first(pair.a);
  first.EnableRead(true);
  first.AddReactor();
  WriteAll(pair.b, "x", 1);
  ASSERT_TRUE(WaitFor([&] { return first.reads.load() == 1; }));
  first.EnableWrite(true);
  ASSERT_TRUE(WaitFor([&] { return first.writes.load() == 1; }));

  // A second handler for the same socket becomes its owner.
  Handler second(pair.a);
  second.EnableRead(true);
  second.AddReactor();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteAll(pair.b, "y", 1);
  ASSERT_TRUE(WaitFor([&] { return second.reads.load() == 1; }));
  EXPECT_EQ(first.reads.load(), 1);
  // Removal by the handler that no longer owns it changes nothing.
  first.RemoveReactor();
  WriteAll(pair.b, "z", 1);
  ASSERT_TRUE(WaitFor([&] { return second.reads.load() == 2; }));
}

TEST(EventLoop, RegistrationsFromOtherThreadsNeverWaitForABusyPass) {
  Pair slow;
  Pair other;
  Handler busy(slow.a);
  busy.readDelayMs = 2000;  // holds the loop's lock for 2 s per read
  busy.EnableRead(true);
  busy.AddReactor();
  WriteAll(slow.b, "x", 1);
  ASSERT_TRUE(WaitFor([&] { return busy.reads.load() == 1; }));  // the pass is running now
  Handler late(other.a);
  const auto start = std::chrono::steady_clock::now();
  late.EnableRead(true);
  late.AddReactor();
  late.EnableWrite(true);
  late.EnableWrite(false);
  late.EnableWrite(true);
  // Returned while the pass still runs (a loaded machine may be slow, but not
  // by most of the pass).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // They take effect once the loop comes round.
  EXPECT_TRUE(WaitFor([&] { return late.writes.load() == 1; }));
  WriteAll(other.b, "y", 1);
  EXPECT_TRUE(WaitFor([&] { return late.reads.load() == 1; }));
}

TEST(EventLoop, HundredsOfSocketsAtOnce) {
  // 300 pairs (600 descriptors) registered at once.
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<Handler>> handlers;
  for (int i = 0; i < 300; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    handlers.push_back(std::make_unique<Handler>(pairs.back()->a));
    handlers.back()->EnableRead(true);
    handlers.back()->AddReactor();
  }
  for (auto& pair : pairs) WriteAll(pair->b, "x", 1);
  EXPECT_TRUE(WaitFor([&] {
    for (auto& h : handlers) {
      if (h->reads.load() == 0) return false;
    }
    return true;
  }));
}

}  // namespace
