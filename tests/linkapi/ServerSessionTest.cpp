// The end of a server session as a caller of the link API meets it, with
// p2psrv and the example node as child programs on loopback: a reconnect that
// ends the pipes of the session before tells the caller on the library's
// thread, never inside the caller's own call, and a session the server ends
// by refusing the registration is told as (0, 7), so that the node's next
// connect registers again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linkapi/Ostrevo.h"
#include "tests/linkapi/NodeHarness.h"
#include "tests/linkapi/Registration.h"

namespace {

using namespace linkapi_test;

// A callback that cannot have its caller's lock gives up after this long: a
// callback run inside the call of the thread that holds the lock would wait
// for itself for ever.
constexpr int kGiveUpMs = 20000;
constexpr auto kDeadline = std::chrono::seconds(60);

// The caller's own lock, which it holds across a call into the library and
// which its callback takes, as an outside program guards its state.
class CallerLock {
 public:
  // True once the lock is held; false after `ms`.
  bool Acquire(int ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_waiters;
    m_changed.notify_all();
    const bool free = m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !m_held; });
    --m_waiters;
    if (!free) return false;
    m_held = true;
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_held = false;
    m_changed.notify_all();
  }
  // Waits until another thread waits for the lock; false after `ms`.
  bool SomeoneWaits(int ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_waiters > 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_held = false;
  int m_waiters = 0;
};

// What the callback saw. `lock` guards it.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::map<int, int> statuses;         // kind -> times
  std::map<unsigned, bool> running;    // pipes reported running
  bool registered = false;
  int gaveUp = 0;                      // callbacks that never had the caller's lock
  int insideCallersCall = 0;           // callbacks run on the thread inside ConRemoteHostInfo
};

CallerLock g_callerLock;
Seen g_seen;
// The thread inside ConRemoteHostInfo while it holds the caller's lock.
std::atomic<std::thread::id> g_callerInside{};

void OnWAN(int id, int kind, int len, intptr_t data) {
  const bool locked = g_callerLock.Acquire(kGiveUpMs);
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (!locked) ++g_seen.gaveUp;
    if (std::this_thread::get_id() == g_callerInside.load()) ++g_seen.insideCallersCall;
    if (kind == OSTREVO_CLASS_COMMAND && len >= 2) {
      uint16_t code = 0;
      std::memcpy(&code, reinterpret_cast<const char*>(data), 2);
      if (code == OSTREVO_CMD_REGISTERED) g_seen.registered = true;
    } else if (len == 0) {
      ++g_seen.statuses[kind];
      if (kind == OSTREVO_STATUS_PIPE_RUNNING) g_seen.running[static_cast<unsigned>(id)] = true;
    }
    g_seen.changed.notify_all();
  }
  if (locked) g_callerLock.Release();
}

template <typename Condition>
bool WaitSeen(Condition condition) {
  std::unique_lock<std::mutex> hold(g_seen.lock);
  return g_seen.changed.wait_for(hold, kDeadline, condition);
}

// This process is a node A with a pipe to it from the example node B through
// the server, on which B writes. A's caller holds its own lock across the
// reconnect that ends that pipe and takes the lock in its callback, where
// the library's thread is held by a message of B's when the reconnect
// begins: the reconnect returns, and the (0, 14) of the pipe of the session
// before comes on the library's thread once the lock is free.
TEST(ServerSession, ACallerHoldingItsLockAcrossConRemoteHostInfoAndInItsCallbackReturns) {
  Server server;
  ASSERT_TRUE(server.Start());
  std::unique_ptr<Program> b = StartNode(server, "beta");
  ASSERT_TRUE(Registered(*b)) << Tail(*b);
  const unsigned bId = server.NextRegistration(5000);
  ASSERT_NE(bId, 0u);

  ASSERT_EQ(NetInit(OnWAN), 1);
  std::string ports = "UDPSize=1\r\nUDPPort0=0\r\nTCPSize=0\r\n";
  SetMonPortInfoList(ports.data(), static_cast<int>(ports.size()));
  _ZYHOSTInfo record{};
  std::snprintf(record.host, sizeof record.host, "127.0.0.1");
  record.port = static_cast<uint16_t>(server.UdpPort());
  record.type = OSTREVO_HOST_UDP;
  _ZYHOSTInfo working = record;
  ASSERT_EQ(ConRemoteHostInfo(&working), 1);
  ASSERT_TRUE(WaitSeen([] { return g_seen.statuses[OSTREVO_STATUS_ACCEPTED] > 0; })) << "no (0, 9)";
  SendRegistration("caller");
  ASSERT_TRUE(WaitSeen([] { return g_seen.registered; })) << "no 334";
  const unsigned aId = server.NextRegistration(5000);
  ASSERT_NE(aId, 0u);
  const std::string answer = server.Command("pipe " + std::to_string(aId) + " 7 " + std::to_string(bId));
  const unsigned pipe = static_cast<unsigned>(NumberAfter(answer, " ok pipe "));
  ASSERT_NE(pipe, 0u) << answer;
  ASSERT_TRUE(WaitSeen([pipe] { return g_seen.running[pipe]; })) << "the pipe did not run here";
  ASSERT_TRUE(PipeRuns(*b, pipe)) << Tail(*b);
  b->Send("writer " + std::to_string(pipe) + " 5 1 100000 100 50");

  ASSERT_TRUE(g_callerLock.Acquire(kGiveUpMs));
  ASSERT_TRUE(g_callerLock.SomeoneWaits(60000)) << "no message of B's came";
  g_callerInside.store(std::this_thread::get_id());
  working = record;
  const int again = ConRemoteHostInfo(&working);
  g_callerInside.store(std::thread::id{});
  g_callerLock.Release();
  EXPECT_EQ(again, 1);

  EXPECT_TRUE(WaitSeen([] { return g_seen.statuses[OSTREVO_STATUS_PIPE_STOPPED] > 0; }))
      << "the pipe of the session before was not told stopped";
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    EXPECT_EQ(g_seen.insideCallersCall, 0) << "a callback ran inside the caller's own ConRemoteHostInfo";
    EXPECT_EQ(g_seen.gaveUp, 0) << "a callback waited for the lock of the caller it ran inside";
  }
  NetClose();
  b->Send("close");
  EXPECT_EQ(b->WaitLine(Is("closed"), 20000), "closed");
}

// p2psrv takes one node: B's registration is refused (335) and the server
// ends B's session. B hears that as (0, 7), and once A has gone, B's
// reconnect registers it.
TEST(ServerSession, ANodeTheServerRefusedHearsTheSessionEndAndItsReconnectRegisters) {
  Server server({}, "127.0.0.1", {"--max", "1"});
  ASSERT_TRUE(server.Start());
  std::unique_ptr<Program> a = StartNode(server, "alpha");
  ASSERT_TRUE(Registered(*a)) << Tail(*a);
  ASSERT_NE(server.NextRegistration(5000), 0u);

  std::unique_ptr<Program> b = StartNode(server, "beta");
  ASSERT_FALSE(b->WaitLine([](const std::string& l) { return Starts(l, "wan 0 3 ") && Has(l, " code=335 "); }, 20000)
                   .empty())
      << "B was not refused" << Tail(*b);
  EXPECT_TRUE(Printed(*b, Is("wan 0 7 0"), 20000)) << "B was not told that the server ended its session" << Tail(*b);

  a->Send("close");
  ASSERT_EQ(a->WaitLine(Is("closed"), 20000), "closed");
  ASSERT_FALSE(server.Lines().WaitLine(Contains(" lost "), kPeerLostMs).empty()) << "A's end went unnoticed";
  b->Send("reconnect");
  EXPECT_TRUE(Registered(*b, 30000)) << "B's reconnect did not register" << Tail(*b);
  b->Send("close");
  EXPECT_EQ(b->WaitLine(Is("closed"), 20000), "closed");
}

}  // namespace
