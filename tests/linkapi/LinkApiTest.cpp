// The exports and the router in the test's own process, with fake transports
// under the WAN manager: the failure values, the port ladder, the upcall
// mappings, the counter, and teardown from a callback and under a waiting
// writer. ctest runs every case in a process of its own, as the library's
// process-wide state (the router, the callbacks, the first connect priority)
// requires; each case also closes what it opened.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "linkapi/MainRouter.h"
#include "linkapi/OstrevoState.h"
#include "linkapi/OstrevoTestHooks.h"
#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "transport/QuorixSettings.h"
#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "tests/routing/FakeTransport.h"
#include "tests/support/TestNamespaces.h"

namespace {

using Call = std::tuple<int, int, int, int, std::string>;  // id (sub), kind, len, data

// Held by the recorders while they append and by WANCalls while it copies, so a callback on
// another thread cannot change a vector in the middle of a read.
std::mutex g_callsLock;
std::vector<Call> g_wanCalls;
std::vector<Call> g_otherCalls;

// Stores the call with sub 0, since a WAN callback carries no sub id. The payload is copied out
// during the call, so the record does not depend on how long the sender's buffer lives. The test
// for a length above 0 keeps a negative length from becoming a huge string size; such a call is
// stored with empty data.
void RecordWAN(int id, int kind, int len, intptr_t data) {
  std::lock_guard<std::mutex> hold(g_callsLock);
  const char* bytes = reinterpret_cast<const char*>(data);
  g_wanCalls.emplace_back(id, 0, kind, len, bytes && len > 0 ? std::string(bytes, len) : std::string());
}
// Keeps its calls apart from RecordWAN's, so a case can tell which of two callbacks the router
// used.
void RecordOtherWAN(int id, int kind, int len, intptr_t) {
  std::lock_guard<std::mutex> hold(g_callsLock);
  g_otherCalls.emplace_back(id, 0, kind, len, std::string());
}
// Writes into the same vector as RecordWAN, with the real sub id in the second place, so WANCalls
// also returns what the LAN callback saw.
void RecordLAN(int id, int sub, int kind, int len, intptr_t data) {
  std::lock_guard<std::mutex> hold(g_callsLock);
  const char* bytes = reinterpret_cast<const char*>(data);
  g_wanCalls.emplace_back(id, sub, kind, len, bytes && len > 0 ? std::string(bytes, len) : std::string());
}

// Returns a copy taken under the lock, so the caller can compare it while further calls are
// recorded.
std::vector<Call> WANCalls() {
  std::lock_guard<std::mutex> hold(g_callsLock);
  return g_wanCalls;
}

// Puts the process-wide state into a known form before a case and withdraws it afterwards. The
// factory and the log sink both refer to members of the fixture, so neither may stay installed
// once the fixture is gone.
class LinkApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connecting keeps a priority that is already set, so each case has to start from the unset
    // value.
    g_nConPriority = CONPRIORITY_UNSET;
    {
      std::lock_guard<std::mutex> hold(g_callsLock);
      g_wanCalls.clear();
      g_otherCalls.clear();
    }
    // Installed before a case opens anything, so that the WAN manager is built on the fake
    // transports.
    OstrevoSetTransportFactory(&factory);
    // Reading the counter also sets it to zero; the value is dropped here so that a case sums only
    // its own bytes.
    GetZYNETPacetketSize();
    LOG_SetSink([this](int level, std::string_view line) {
      std::lock_guard<std::mutex> hold(logLock);
      (void)level;
      // Only lines with the "!!!" mark are kept; other output cannot make FaultFrom answer true.
      if (line.find("!!!") != std::string_view::npos) faults.emplace_back(line);
    });
  }
  void TearDown() override {
    // The router goes first, while the factory and the sink it may still use are in place. The
    // test for a router matters because NetClose without one logs a fault of its own.
    if (RouterSlot().Has()) NetClose();
    OstrevoSetTransportFactory(nullptr);
    LOG_SetSink({});
    g_nConPriority = CONPRIORITY_UNSET;
  }
  // The "!!!" lines logged since the last call, each "level file:line function: text".
  std::vector<std::string> Faults() {
    std::lock_guard<std::mutex> hold(logLock);
    std::vector<std::string> taken;
    // The swap hands the lines over and leaves the member empty, so every line is returned once.
    taken.swap(faults);
    return taken;
  }
  // Takes all pending lines, not just the matching one: a second call about another function finds
  // nothing that was logged earlier. Ask right after the call under test.
  bool FaultFrom(const std::string& function) {
    for (const std::string& line : Faults()) {
      // The level is one character, so the file name must start at the second. The space before
      // the function name keeps short names apart from qualified ones: "InitWAN" does not match a
      // line from "MainRouter::InitWAN", where colons stand before the name.
      if (line.find(" Ostrevo:") == 1 && line.find(" " + function + ": !!!") != std::string::npos) return true;
    }
    return false;
  }
  template <typename Use>
  void WithWAN(Use&& use) {
    // Fails the case when there is no router or the router has no WAN manager. An ASSERT here
    // returns only from the lambda or from this helper, so the case itself goes on after the
    // failure is recorded.
    ASSERT_TRUE(RouterSlot().With([&](MainRouter& router) { ASSERT_TRUE(router.WithWAN(use)); }));
  }
  template <typename Use>
  void WithRouter(Use&& use) {
    ASSERT_TRUE(RouterSlot().With(use));
  }

  zembrot_test::FakeTransportFactory factory;
  // Guards faults, which the sink fills on whatever thread writes the log line.
  std::mutex logLock;
  std::vector<std::string> faults;
};

// The LAN manager starts a broadcast transport: only inside a network
// namespace of the test's own.
std::string EnterOwnNetwork() {
  // An empty result means the calling thread is now in its own namespace; any other text is the
  // reason to skip the case.
  const std::string why = test_support::NamespacesUnavailable();
  if (!why.empty()) return why;
  // This moves only the calling thread, and threads started later inherit the namespace from it.
  // It therefore has to come before the LAN manager is made.
  if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
  // Loopback starts down in a new network namespace, and the LAN cases use 127.0.0.1.
  test_support::RunProgram({"ip", "link", "set", "lo", "up"});
  return {};
}

TEST_F(LinkApi, OpeningTwiceAndInitOnAnOpenRouterFail) {
  EXPECT_EQ(NetOpen(), 0);
  EXPECT_EQ(NetOpen(), -1);
  EXPECT_TRUE(FaultFrom("NetOpen"));
  EXPECT_EQ(NetInit(RecordWAN), -1);
  EXPECT_TRUE(FaultFrom("NetInit"));
  // The refused NetInit must not have added a WAN manager to the router that was already open:
  // WithWAN answers false when there is none.
  WithRouter([](MainRouter& router) { EXPECT_FALSE(router.WithWAN([](EPZembrot&) {})); });
  NetClose();
  // The first close succeeds; this second one finds no router and logs the fault checked next.
  NetClose();
  EXPECT_TRUE(FaultFrom("NetClose"));
  NetUnInit();
  EXPECT_TRUE(FaultFrom("NetUnInit"));
  // NetInit makes the router and its WAN manager in one call, which is why it needs the slot
  // empty, as the two closes above left it.
  EXPECT_EQ(NetInit(RecordWAN), 1);
  WithWAN([](EPZembrot&) {});
  NetUnInit();
  EXPECT_FALSE(RouterSlot().Has());
}

TEST_F(LinkApi, ASecondInitWANKeepsTheFirstCallback) {
  ASSERT_EQ(NetOpen(), 0);
  EXPECT_EQ(InitWAN(RecordWAN), 0);
  // The return value is 0 as for the first call, so the logged fault and the callback that gets
  // the status are what tell the two apart.
  EXPECT_EQ(InitWAN(RecordOtherWAN), 0);
  EXPECT_TRUE(FaultFrom("MainRouter::InitWAN"));
  WithRouter([](MainRouter& router) { router.OnUpdatePipeStatus(0, 9); });
  EXPECT_EQ(WANCalls(), (std::vector<Call>{{0, 0, 9, 0, ""}}));
  EXPECT_TRUE(g_otherCalls.empty());
}

TEST_F(LinkApi, ExportsWithoutRouterOrManagerAnswerTheirFailureValues) {
  char text[] = "UDPSize=0\r\n";
  _ZYHOSTInfo server;
  server.SetHost("127.0.0.1");
  _ZYPacketInfo info;
  char buf[4] = {1, 2, 3, 4};
  // Without router.
  EXPECT_EQ(InitWAN(RecordWAN), -1);
  EXPECT_EQ(InitLAN(RecordLAN), -1);
  EXPECT_EQ(AddLocalHostInfo(), -1);
  EXPECT_EQ(ConRemoteHostInfo(&server), -1);
  EXPECT_EQ(NetWrite(&info, buf, 4), 0);
  EXPECT_EQ(AddLANEP("127.0.0.1", 9000), 0xFFFF);
  EXPECT_EQ(LANNetWrite(1, &info, buf, 4), -1);
  EXPECT_EQ(GetLANEPNodeInfo(1, buf, 4), 0xFFFF);
  EXPECT_EQ(LANConRemoteHostInfo(1), -1);
  // This export is called here without a check of its own: it returns nothing to compare and is
  // not in the list of functions expected to log a fault.
  SetMonPortInfoList(text, 0);
  LANReFlash("Name=x\r\n", 8);
  RemLANEP(1);
  UnInitWAN();
  UnInitLAN();
  for (const char* function : {"InitWAN", "InitLAN", "AddLocalHostInfo", "ConRemoteHostInfo", "NetWrite", "AddLANEP",
                               "LANNetWrite", "GetLANEPNodeInfo", "LANConRemoteHostInfo", "LANReFlash", "RemLANEP",
                               "UnInitWAN", "UnInitLAN"}) {
    bool seen = false;
    // Searches the list directly because FaultFrom would empty it at the first name and leave
    // nothing for the other twelve.
    for (const std::string& line : faults) seen = seen || line.find(std::string(" ") + function + ": !!!") != std::string::npos;
    EXPECT_TRUE(seen) << function;
  }
  // Drops the lines of the first half, so that a fault found below must come from a router without
  // managers.
  Faults();
  // A router without managers.
  ASSERT_EQ(NetOpen(), 0);
  // With a router but no manager this already answers 1, unlike ConRemoteHostInfo below, which
  // still answers -1.
  EXPECT_EQ(AddLocalHostInfo(), 1);
  EXPECT_EQ(NetWrite(&info, buf, 4), 0);
  EXPECT_EQ(ConRemoteHostInfo(&server), -1);
  EXPECT_EQ(AddLANEP("127.0.0.1", 9000), 0xFFFF);
  EXPECT_TRUE(FaultFrom("MainRouter::JoinLAN"));
  EXPECT_EQ(LANNetWrite(1, &info, buf, 4), -1);
  EXPECT_TRUE(FaultFrom("MainRouter::Write"));
  EXPECT_EQ(LANConRemoteHostInfo(1), -1);
  UnInitWAN();
  EXPECT_TRUE(FaultFrom("MainRouter::UnInitWAN"));
  UnInitLAN();
  EXPECT_TRUE(FaultFrom("MainRouter::UnInitLAN"));
  EXPECT_EQ(NetBindPipe(), 0);
  EXPECT_EQ(NetUnBindPipe(), 0);
}

TEST_F(LinkApi, GetLANEPNodeInfoChecksItsArguments) {
  ASSERT_EQ(NetOpen(), 0);
  char buf[8] = "abcdefg";
  EXPECT_EQ(GetLANEPNodeInfo(1, nullptr, 8), 0xFFFF);
  EXPECT_TRUE(FaultFrom("GetLANEPNodeInfo"));
  // 0x10000 has nothing in its low 16 bits and is refused like a null buffer, while 0x10008
  // further down has 8 there and is let through.
  EXPECT_EQ(GetLANEPNodeInfo(1, buf, 0x10000), 0xFFFF);
  EXPECT_TRUE(FaultFrom("GetLANEPNodeInfo"));
  // Arguments that pass the export's check reach the router, which logs that it has no LAN manager
  // and answers 0, not 0xFFFF.
  EXPECT_EQ(GetLANEPNodeInfo(1, buf, 8), 0);
  EXPECT_TRUE(FaultFrom("MainRouter::GetLANEPNodeInfo"));
  const std::string skip = EnterOwnNetwork();
  if (!skip.empty()) GTEST_SKIP() << "the LAN manager's part " << skip;
  // The router is opened anew after the thread has changed its namespace, so that everything the
  // LAN part uses is made inside it.
  NetClose();
  ASSERT_EQ(NetOpen(), 0);
  ASSERT_EQ(InitLAN(RecordLAN), 1);
  EXPECT_EQ(GetLANEPNodeInfo(1, buf, 0x10008), 0);
  // An answer of 0 leaves the caller's buffer as it was.
  EXPECT_STREQ(buf, "abcdefg");
}

TEST_F(LinkApi, InitLANTwiceFailsAndKeepsTheFirstManager) {
  const std::string skip = EnterOwnNetwork();
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(NetOpen(), 0);
  EXPECT_EQ(InitLAN(RecordLAN), 1);
  EXPECT_EQ(InitLAN(RecordLAN), -1);
  EXPECT_TRUE(FaultFrom("MainRouter::InitLAN"));
  // The answer 0 is neither a peer's id nor the failure value 0xFFFF.
  EXPECT_EQ(AddLANEP("127.0.0.1", 0), 0) << "a peer without port is not added";
  UnInitLAN();
  EXPECT_EQ(InitLAN(RecordLAN), 1) << "a manager can be made again";
}

TEST_F(LinkApi, TheCounterIsReadAndSetToZero) {
  ASSERT_EQ(NetInit(RecordWAN), 1);
  // The counter takes the whole message, head included: two messages of kSize + 5 bytes must add
  // up to 2 * (kSize + 5).
  std::vector<char> message(_RTSHead::kSize + 5, 'x');
  _RTSHead head;
  head.SetKind(RTS_DATA, 0, 0);
  WithRouter([&](MainRouter& router) {
    router.OnReceivePipeData(head, message.data(), static_cast<unsigned short>(message.size()));
    router.OnReceivePipeData(head, message.data(), static_cast<unsigned short>(message.size()));
  });
  EXPECT_EQ(GetZYNETPacetketSize(), 2 * message.size());
  EXPECT_EQ(GetZYNETPacetketSize(), 0u);
}

TEST_F(LinkApi, TheCounterLosesNoSumAddedOnTwoThreads) {
  ASSERT_EQ(NetInit(RecordWAN), 1);
  constexpr int kRounds = 20000;
  std::vector<char> message(_RTSHead::kSize, 0);
  _RTSHead head;
  // This class produces no upcall, so the run exercises the counter alone and the recorded calls
  // stay empty.
  head.SetKind(RTS_EVENT, 0, 0);  // counted, never handed on
  std::atomic<bool> done{false};
  uint64_t read = 0;
  // Takes and clears the counter while two threads add to it. A read and a reset done as two
  // separate steps would lose whatever was added between them, and the total would come out short.
  std::thread reader([&] {
    while (!done) read += GetZYNETPacetketSize();
  });
  WithRouter([&](MainRouter& router) {
    const auto add = [&] {
      for (int i = 0; i < kRounds; ++i) router.OnReceivePipeData(head, message.data(), 9);
    };
    std::thread other(add);
    add();
    // Joined inside the lambda, since the other thread uses the router reference that is lent only
    // for the length of this call.
    other.join();
  });
  done = true;
  reader.join();
  // Picks up what was added after the reader's last pass. The plain variable may be used here
  // because the reader has been joined. The total is 2 * 20000 * 9 = 360000.
  read += GetZYNETPacetketSize();
  EXPECT_EQ(read, uint64_t{2} * kRounds * 9);
  EXPECT_TRUE(WANCalls().empty());
}

// The ladder as the manager keeps it for destination 0: (port, type, data id),
// one entry per data id.
std::vector<std::tuple<int, int, int>> Ladder(EPZembrot& manager) {
  std::vector<std::tuple<int, int, int>> entries;
  const auto lists = manager.TakeSnapshot().candidates;
  const auto found = lists.find(0);
  if (found == lists.end()) return entries;
  for (const DstHostInfo& c : found->second) {
    // One rung may stand in the list several times under the same data id. Only neighbours are
    // compared, so this relies on equal ids standing together.
    if (!entries.empty() && std::get<2>(entries.back()) == c.dataID) continue;
    entries.emplace_back(c.host.port, c.host.type, c.dataID);
  }
  return entries;
}

TEST_F(LinkApi, ThePortLadder) {
  struct Case {
    uint16_t port;
    uint16_t type;
    int priority;
    std::vector<std::tuple<int, int, int>> ladder;
  };
  // The caller's port normally comes first with the caller's type, and type 3 rungs on the common
  // ports follow. Port 80 with type 14 tries 8000 with type 14 next and leaves 80 with type 3 to
  // the end. Port 8000 with type 3 gives the same port and type under ids 1 and 2, which is why
  // Ladder goes by data id. Port 53 starts with type 3 although type 14 was asked for, yet the
  // priority is still UDP.
  const std::vector<Case> cases = {
      {9000, 14, CONPRIORITY_UDP, {{9000, 14, 1}, {9000, 3, 2}, {8000, 3, 3}, {81, 3, 4}, {8080, 3, 5}, {80, 3, 6}}},
      {80, 14, CONPRIORITY_UDP, {{80, 14, 1}, {8000, 14, 2}, {81, 3, 3}, {8080, 3, 4}, {80, 3, 5}}},
      {8000, 3, CONPRIORITY_TCP, {{8000, 3, 1}, {8000, 3, 2}, {81, 3, 3}, {8080, 3, 4}, {80, 3, 5}}},
      {53, 14, CONPRIORITY_UDP, {{53, 3, 1}, {8000, 3, 2}, {81, 3, 3}, {8080, 3, 4}, {80, 3, 5}}},
  };
  // Replaces the library's sleeps with nothing, so that connecting does not take real time. The
  // hook outlives the router and is taken out again at the end.
  ZySetSleepHook([](uint32_t) {});
  factory.testResult = 3;
  for (const Case& c : cases) {
    // Without this the priority of the first row would hold for all later ones, and the TCP row
    // would fail.
    g_nConPriority = CONPRIORITY_UNSET;
    ASSERT_EQ(NetInit(RecordWAN), 1);
    char ports[] = "UDPSize=1\r\nUDPPort0=0\r\nTCPSize=0\r\n";
    SetMonPortInfoList(ports, sizeof ports);
    _ZYHOSTInfo server;
    server.SetHost("192.0.2.1");
    server.port = c.port;
    server.type = c.type;
    EXPECT_EQ(ConRemoteHostInfo(&server), 1) << c.port;
    // The call writes the last rung, port 80 and type 3, back into the caller's record. A record
    // used again must have its port and type set again first.
    EXPECT_EQ(server.port, 80) << c.port;
    EXPECT_EQ(server.type, 3) << c.port;
    EXPECT_EQ(g_nConPriority.load(), c.priority) << c.port;
    WithWAN([&](EPZembrot& manager) { EXPECT_EQ(Ladder(manager), c.ladder) << c.port; });
    NetClose();
  }
  ZySetSleepHook({});
}

// The server record's second text names the fallback the transports take
// for the server's name; a text that does not read names none, and so does
// a record without one, whatever an earlier record named.
TEST_F(LinkApi, TheServerRecordNamesItsFallback) {
  struct Case {
    const char* text;
    const char* name;
    const char* address;
    uint16_t port;
  };
  // A good text may leave out the port, which then reads as 0, or give a name that resolves. The
  // bad ones follow the good ones on purpose: a fallback left over from the third row would show
  // in the fourth. 70000 must be refused, not cut to 16 bits, where it would become 4464.
  const std::vector<Case> cases = {
      {"127.0.0.1:7001", "p2p.example.invalid", "127.0.0.1", 7001},
      {"127.0.0.2", "p2p.example.invalid", "127.0.0.2", 0},
      {"localhost:7002", "p2p.example.invalid", "127.0.0.1", 7002},
      {"", "", "", 0},
      {"127.0.0.1:0", "", "", 0},
      {"127.0.0.1:70000", "", "", 0},
      {"127.0.0.1:-5", "", "", 0},
      {"127.0.0.1:", "", "", 0},
      {"no-such-fallback.invalid:7001", "", "", 0},
      {"0.0.0.0:7001", "", "", 0},
  };
  ZySetSleepHook([](uint32_t) {});
  // One router serves all rows, so that each record meets the settings left by the one before.
  ASSERT_EQ(NetInit(RecordWAN), 1);
  for (const Case& c : cases) {
    _ZYHOSTInfo server;
    server.SetHost("p2p.example.invalid");
    server.port = 9000;
    server.SetSecondText(c.text);
    // A fallback that does not read does not stop the connect; only the settings end up without
    // one.
    EXPECT_EQ(ConRemoteHostInfo(&server), 1) << c.text;
    const ZyQuorixSettings settings = GetQuorixSettings();
    EXPECT_EQ(settings.defaultServerName, c.name) << c.text;
    EXPECT_EQ(settings.defaultServerAddress, c.address) << c.text;
    EXPECT_EQ(settings.defaultServerPort, c.port) << c.text;
  }
  NetClose();
  ZySetSleepHook({});
}

// Memory of a caller's record or text that ends at a page edge: the next
// page cannot be read, so a read past the last byte faults at once.
class AtPageEdge {
 public:
  // The size may be at most one page. Failure is not thrown but leaves At() null, so a caller has
  // to check it before use.
  explicit AtPageEdge(std::size_t size) : m_page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* pages = ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    m_pages = static_cast<char*>(pages);
    if (::mprotect(m_pages + m_page, m_page, PROT_NONE) != 0) return;
    // The block's last byte is the last readable one: with 4096-byte pages and a size of 16 it
    // starts at offset 4080. A record placed here is still aligned, because its size is a multiple
    // of its alignment.
    m_at = m_pages + m_page - size;
  }
  ~AtPageEdge() {
    // Tests the mapping and not At(), so the pages are also released when the protection could not
    // be set.
    if (m_pages != nullptr) ::munmap(m_pages, 2 * m_page);
  }
  // A copy would unmap the same pages a second time.
  AtPageEdge(const AtPageEdge&) = delete;
  AtPageEdge& operator=(const AtPageEdge&) = delete;
  // Null when the pages could not be had.
  char* At() const { return m_at; }

 private:
  std::size_t m_page;
  char* m_pages = nullptr;
  char* m_at = nullptr;
};

// A server record that cannot be read whole, or names no port, is refused at
// the call: nothing is connected, dropped or set, and the record stays as
// the caller wrote it. Each record ends at a page edge, so a text read past
// its field faults.
TEST_F(LinkApi, AServerRecordThatDoesNotReadIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    void (*spoil)(_ZYHOSTInfo&);
  };
  // Each row breaks one rule of an otherwise good record. In the fallback row the field begins
  // with a valid address and colon, and the digits of the port then run to the end of the field
  // without a terminator.
  const std::vector<Case> cases = {
      {"a host text without its end", [](_ZYHOSTInfo& r) { std::memset(r.host, 'h', sizeof r.host); }},
      {"an id text without its end", [](_ZYHOSTInfo& r) { std::memset(r.idText, '7', sizeof r.idText); }},
      {"a second text without its end", [](_ZYHOSTInfo& r) { std::memset(r.secondText, 'a', sizeof r.secondText); }},
      {"a fallback address without its end",
       [](_ZYHOSTInfo& r) {
         std::memset(r.secondText, '1', sizeof r.secondText);
         std::memcpy(r.secondText, "127.0.0.1:", 10);
       }},
      {"every text without its end",
       [](_ZYHOSTInfo& r) {
         std::memset(r.host, 'h', sizeof r.host);
         std::memset(r.idText, '7', sizeof r.idText);
         std::memset(r.secondText, 'a', sizeof r.secondText);
       }},
      {"port 0", [](_ZYHOSTInfo& r) { r.port = 0; }},
  };
  ZySetSleepHook([](uint32_t) {});
  ASSERT_EQ(NetInit(RecordWAN), 1);
  char ports[] = "UDPSize=1\r\nUDPPort0=0\r\nTCPSize=0\r\n";
  SetMonPortInfoList(ports, sizeof ports);
  // Drops what the set-up logged, so that the faults counted below belong to the refused records.
  Faults();
  AtPageEdge memory(sizeof(_ZYHOSTInfo));
  ASSERT_NE(memory.At(), nullptr);
  for (const Case& c : cases) {
    // Builds a fresh record in the same memory for each row, so nothing spoiled by an earlier row
    // remains.
    _ZYHOSTInfo* server = new (memory.At()) _ZYHOSTInfo();
    server->SetHost("192.0.2.1");
    server->port = 9000;
    server->type = OSTREVO_HOST_UDP;
    c.spoil(*server);
    // A copy of every byte, taken after the spoiling, since the texts cannot be compared as
    // strings when they have no end.
    std::vector<char> before(memory.At(), memory.At() + sizeof(_ZYHOSTInfo));
    EXPECT_EQ(ConRemoteHostInfo(server), -1) << c.what;
    EXPECT_TRUE(FaultFrom("ConRemoteHostInfo")) << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), memory.At())) << c.what << ": the record was rewritten";
  }
  // Checked once after all rows: a single refused record that got through would leave its mark in
  // the priority, the endpoints, the ladder or the calls.
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_UNSET) << "a refused record set the connect priority";
  {
    std::lock_guard<std::mutex> hold(factory.lock);
    EXPECT_TRUE(factory.made.empty()) << "a refused record made local endpoints";
  }
  WithWAN([](EPZembrot& manager) { EXPECT_TRUE(Ladder(manager).empty()); });
  EXPECT_TRUE(WANCalls().empty());

  // A whole record still connects.
  _ZYHOSTInfo* server = new (memory.At()) _ZYHOSTInfo();
  server->SetHost("192.0.2.1");
  server->port = 9000;
  EXPECT_EQ(ConRemoteHostInfo(server), 1);
  // Port 9000 gives six rungs, as in the first row of ThePortLadder.
  WithWAN([](EPZembrot& manager) { EXPECT_EQ(Ladder(manager).size(), 6u); });
  NetClose();
  ZySetSleepHook({});
}

// A LAN peer whose address is no dotted IPv4 address, or whose port does not
// fit 16 bits, is refused with the failure value and gets no id; the
// address text is read no further than the longest address.
TEST_F(LinkApi, ALANPeerThatDoesNotReadIsRefused) {
  const std::string skip = EnterOwnNetwork();
  if (!skip.empty()) GTEST_SKIP() << skip;
  AtPageEdge unended(16);
  ASSERT_NE(unended.At(), nullptr);
  std::memset(unended.At(), '1', 16);
  struct Case {
    const char* ip;
    int port;
  };
  // The port has to be checked as an int: cut to 16 bits, -1 would become 65535, 70000 would
  // become 4464 and 65536 would become 0.
  const std::vector<Case> cases = {
      {"not-an-address", 9000}, {"127.0.0.1", -1},      {"127.0.0.1", 70000}, {"127.0.0.1", 65536},
      {"300.1.1.1", 9000},      {"127.0.0.1 ", 9000},   {"", 9000},           {nullptr, 9000},
      {unended.At(), 9000},
  };
  ASSERT_EQ(NetOpen(), 0);
  ASSERT_EQ(InitLAN(RecordLAN), 1);
  Faults();
  for (const Case& c : cases) {
    // The text without an end must not be turned into a string, as that would read into the
    // unreadable page; it is recognised by its address.
    const std::string what = c.ip == nullptr ? "(null)" : c.ip == unended.At() ? "(no end)" : c.ip;
    EXPECT_EQ(AddLANEP(c.ip, c.port), 0xFFFF) << what << " " << c.port;
    EXPECT_TRUE(FaultFrom("AddLANEP")) << what << " " << c.port;
  }
  // 65535 is the highest port that fits, so it marks the accepted side of the limit that 65536
  // above breaks.
  const unsigned short id = AddLANEP("127.0.0.1", 65535);
  EXPECT_NE(id, 0);
  EXPECT_NE(id, 0xFFFF);
  EXPECT_EQ(AddLANEP("127.0.0.1", 65535), id) << "the same peer keeps its id";
}

TEST_F(LinkApi, OnlyTheFirstPriorityOfTheProcessHolds) {
  ZySetSleepHook([](uint32_t) {});
  ASSERT_EQ(NetInit(RecordWAN), 1);
  _ZYHOSTInfo server;
  server.SetHost("192.0.2.1");
  server.port = 9000;
  server.type = 3;
  ASSERT_EQ(ConRemoteHostInfo(&server), 1);
  // The first connect left port 80 and type 3 in the record, so both are written again. The second
  // connect succeeds with type 14, but the priority stays at TCP.
  server.port = 9000;
  server.type = 14;
  ASSERT_EQ(ConRemoteHostInfo(&server), 1);
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_TCP);
  ZySetSleepHook({});
}

TEST_F(LinkApi, WANStatusesReachTheCallerAsTheRouterMapsThem) {
  ASSERT_EQ(NetInit(RecordWAN), 1);
  WithRouter([](MainRouter& router) {
    router.OnUpdatePipeStatus(65536, 14);
    router.OnUpdatePipeStatus(65535, 7);
    router.OnUpdatePipeStatus(12, 14);
    router.OnUpdatePipeStatus(70000, 13);
    router.OnUpdatePipeStatus(0, 9);
  });
  // Status 14 for id 65536 arrives with id 0, and 70000 keeps its id. The statuses for 65535 and
  // 12 do not arrive at all.
  EXPECT_EQ(WANCalls(), (std::vector<Call>{{0, 0, 14, 0, ""}, {70000, 0, 13, 0, ""}, {0, 0, 9, 0, ""}}));
}

TEST_F(LinkApi, WANDataReachesTheCallerWithoutItsHead) {
  ASSERT_EQ(NetInit(RecordWAN), 1);
  // Builds a message as the router receives it: the bytes of the head, followed by the payload.
  // The head is returned as well, because the router takes it separately.
  const auto message = [](uint8_t msgClass, uint32_t id, const std::string& payload) {
    _RTSHead head;
    head.SetKind(msgClass, 0, 0);
    head.SetID(id);
    std::string bytes(_RTSHead::kSize, '\0');
    head.ToBytes(bytes.data());
    return std::make_pair(head, bytes + payload);
  };
  WithRouter([&](MainRouter& router) {
    // The three classes that are handed on arrive as kinds 3, 4 and 5. The first, sent with id 7,
    // is reported with id 0, while the others keep theirs. An empty payload is still handed on,
    // with length 0.
    for (const auto& [msgClass, id, payload] : std::vector<std::tuple<uint8_t, uint32_t, std::string>>{
             {RTS_OCMD, 7, "N\x01text"}, {RTS_MEDIA, 70001, "frame"}, {RTS_DATA, 70002, "data"}, {RTS_IBCMD, 0, "no"},
             {RTS_DATA, 70003, ""}}) {
      auto [head, bytes] = message(msgClass, id, payload);
      router.OnReceivePipeData(head, bytes.data(), static_cast<unsigned short>(bytes.size()));
    }
    // Shorter than a head: counted, dropped.
    _RTSHead head;
    head.SetKind(RTS_DATA, 0, 0);
    char few[4] = {};
    router.OnReceivePipeData(head, few, 4);
  });
  EXPECT_EQ(WANCalls(), (std::vector<Call>{{0, 0, 3, 6, "N\x01text"},
                                           {70001, 0, 4, 5, "frame"},
                                           {70002, 0, 5, 4, "data"},
                                           {70003, 0, 5, 0, ""}}));
  // Five heads of 9 bytes, the payloads of 6, 5, 4, 2 and 0 bytes, and the 4 bytes of the short
  // message: 66 in all.
  EXPECT_EQ(GetZYNETPacetketSize(), 5u * 9 + 6 + 5 + 4 + 2 + 4) << "class 2 and the short message are counted";
}

TEST_F(LinkApi, APayloadAboveFourGiBReachesTheCallbackWhole) {
  ASSERT_EQ(NetInit(RecordWAN), 1);
  // A mapping placed far above 4 GiB, so that a payload address cut to 32
  // bits would point elsewhere.
  constexpr std::size_t kSize = 1 << 16;
  // The address is only a hint to the kernel, so the assertion below checks that the mapping
  // really lies above 4 GiB. Where the hint is followed, a payload address cut to 32 bits would be
  // 9, the size of the head.
  void* wanted = reinterpret_cast<void*>(uintptr_t{0x5a5a00000000});
  void* region = ::mmap(wanted, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_GT(reinterpret_cast<uintptr_t>(region), uintptr_t{0xFFFFFFFF});
  char* bytes = static_cast<char*>(region);
  _RTSHead head;
  head.SetKind(RTS_DATA, 0, 0);
  head.SetID(70001);
  head.ToBytes(bytes);
  // Large, yet 60000 + 9 still fits the 16-bit length that the router takes.
  const std::string payload(60000, 'p');
  std::memcpy(bytes + _RTSHead::kSize, payload.data(), payload.size());
  WithRouter([&](MainRouter& router) {
    router.OnReceivePipeData(head, bytes, static_cast<unsigned short>(_RTSHead::kSize + payload.size()));
  });
  EXPECT_EQ(WANCalls(), (std::vector<Call>{{70001, 0, 5, 60000, payload}}));
  ::munmap(region, kSize);
}

TEST_F(LinkApi, LANUpcallsReachTheLANCallback) {
  const std::string skip = EnterOwnNetwork();
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(NetOpen(), 0);
  ASSERT_EQ(InitLAN(RecordLAN), 1);
  WithRouter([](MainRouter& router) {
    router.OnUpdateLANPipeStatus(3, 9);
    _RTSHead head;
    head.SetKind(RTS_MEDIA, 2, 0);
    // The sub id reported to the callback is 0x34, the low part of this id, without the 0x12 above
    // it.
    head.SetID(0x00120034);
    std::string bytes(_RTSHead::kSize, '\0');
    bytes += "media";
    router.OnReceiveLANPipeData(3, head, bytes.data(), static_cast<unsigned short>(bytes.size()));
    head.SetKind(RTS_SRVCMD, 0, 0);
    std::string text = "Prot=1\r\n";
    // A message of this class is handed over whole, all 8 bytes as kind 11, so the text has no
    // head in front. The head object still holds the earlier id, hence sub 0x34 again.
    router.OnReceiveLANPipeData(4, head, text.data(), static_cast<unsigned short>(text.size()));
    head.SetKind(RTS_KEEPLIVE, 0, 0);
    // Passed in to show that this class makes no upcall: the expected list ends with the call
    // before it.
    router.OnReceiveLANPipeData(4, head, bytes.data(), static_cast<unsigned short>(bytes.size()));
  });
  EXPECT_EQ(WANCalls(), (std::vector<Call>{{3, 0, 9, 0, ""}, {3, 0x34, 4, 5, "media"}, {4, 0x34, 11, 8, "Prot=1\r\n"}}));
}

// A refusal is logged once an interval however often a looping caller
// repeats it: each case below comes an interval after the one before.
TEST_F(LinkApi, WritesThatDoNotFitAFrameAreRefused) {
  ASSERT_EQ(NetInit(RecordWAN), 1);
  uint32_t offset = 0;
  // Moves the clock that the log limiter reads, so that the next refusal is logged without waiting
  // for real time to pass.
  const auto nextInterval = [&offset] {
    offset += ZyLogLimiter::kDefaultIntervalMs;
    ZySetTickOffset(offset);
  };
  std::vector<char> data(70000, 'd');
  _ZYPacketInfo info;
  info.id = 70001;
  info.type = RTS_DATA;
  // A head of 9 bytes and a payload of 65527 come to 65536, one more than 16 bits hold; level 0
  // already refuses 8 bytes less. 65536 + 5 would look like a length of 5 if it were cut to 16
  // bits, and -1 must not pass as a small number.
  for (const auto& [level, len] : std::vector<std::pair<uint16_t, int>>{{0, 65519}, {1, 65527}, {1, 65536 + 5}, {1, -1}}) {
    nextInterval();
    info.level = level;
    EXPECT_EQ(NetWrite(&info, data.data(), len), 0) << len;
    EXPECT_TRUE(FaultFrom("NetWrite")) << len;
  }
  // Refused like the last row but within the same interval, so it leaves no second line.
  EXPECT_EQ(NetWrite(&info, data.data(), -1), 0);
  EXPECT_FALSE(FaultFrom("NetWrite")) << "a refusal repeated at once is logged again";
  nextInterval();
  info.level = 1;
  // 65526 + 9 = 65535 just fits. The answer is 0 here too, so the missing fault line is what shows
  // that the length was accepted.
  EXPECT_EQ(NetWrite(&info, data.data(), 65526), 0);
  EXPECT_FALSE(FaultFrom("NetWrite")) << "the largest payload goes down";
  EXPECT_EQ(NetWrite(nullptr, data.data(), 4), 0);
  // Nothing has been refused since the clock was last moved, so this refusal is logged.
  EXPECT_TRUE(FaultFrom("NetWrite"));
  ZySetTickOffset(0);
}

// A callback that tries to tear the stack down: refused, and the stack goes
// on.
void TearDownFromCallback(int, int kind, int, intptr_t) {
  if (kind != 9) return;
  UnInitWAN();
  NetClose();
  NetUnInit();
  // Reached only if the three calls above returned instead of waiting for the very callback they
  // were made from.
  RecordWAN(0, kind, 0, 0);
}

TEST_F(LinkApi, TeardownFromInsideACallbackIsRefused) {
  ASSERT_EQ(NetInit(TearDownFromCallback), 1);
  WithRouter([](MainRouter& router) { router.OnUpdatePipeStatus(0, 9); });
  EXPECT_EQ(WANCalls().size(), 1u);
  int refused = 0;
  for (const std::string& line : Faults()) refused += line.find("inside a callback") != std::string::npos;
  // One line for each of UnInitWAN, NetClose and NetUnInit.
  EXPECT_EQ(refused, 3);
  // The manager must still be there after the refused calls; the same NetClose then works from
  // outside a callback.
  WithWAN([](EPZembrot&) {});
  NetClose();
  EXPECT_FALSE(RouterSlot().Has());
}

TEST_F(LinkApi, CloseWhileAWriterWaitsReturnsAfterTheWriterLeft) {
  // The first round takes down only the WAN manager under the waiting writer, the second the whole
  // router.
  for (const bool wholeRouter : {false, true}) {
    ASSERT_EQ(NetInit(RecordWAN), 1);
    // A level-0 pipe with no acknowledgements: the fourth write waits.
    WithWAN([](EPZembrot& manager) {
      // The pipe is entered by hand, under the manager's own table lock, so no other thread sees
      // it half built.
      std::lock_guard<std::recursive_mutex> hold(manager.TableLock());
      PipeTables& tables = manager.Pipes().Tables();
      tables.AddEPToPIPE(70002, 0, 70001, 1);
      tables.AddRountNextIDTOPipeDstIDMap(70001, 70002, 1, 70002);
      tables.SetPipeStartRunRountID(70001, 1);
      manager.Pipes().Stores().AddDstZYIDToPipeNoLostDatabuf(70001, 70002);
    });
    // Read by the test while the writer is still running, hence atomic.
    std::atomic<int> written{0};
    std::thread writer([&] {
      _ZYPacketInfo info;
      info.id = 70001;
      info.type = RTS_DATA;
      info.level = 0;
      char data[16] = "numbered";
      for (int i = 0; i < 5; ++i) {
        NetWrite(&info, data, sizeof data);
        ++written;
      }
    });
    // Gives the writer time to get through the first three writes and into the fourth, so that
    // teardown meets it while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(written.load(), 5) << "the fourth write should have waited";
    if (wholeRouter) {
      NetClose();
    } else {
      UnInitWAN();
    }
    // Teardown returned with the waiting writer released: its last writes
    // fail at once, and nothing it touches was freed under it (ASan would
    // say). Its count is read after it ends: between a write's return and
    // the count's step it is outside, where teardown does not wait.
    writer.join();
    EXPECT_EQ(written.load(), 5);
    // UnInitWAN leaves the router open, and NetInit in the next round would answer -1 on an open
    // router.
    if (!wholeRouter) NetClose();
  }
}

}  // namespace
