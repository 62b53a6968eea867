// The WAN manager over fake transports: status handling and what reaches the
// host and the router, EPIDs across DelSysConnect, the monitor list, the
// router branch of WritePipeData, and teardown with a writer waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace {

using namespace zembrot_test;
using transport_test::WaitFor;

// Feeds endpoint statuses straight into a manager and checks how they change its routing tables,
// what it tells its host and what text it sends to the router. Statuses are queued and handled on
// the manager's own thread, so a test drains that thread before it looks at snapshots, the
// recording host or the transport log. The manager's own id matters throughout: 0 and ids below
// 0xFFFF behave differently from an ordinary node's. Later tests cover endpoint creation and its
// failures, then writes that are sent, refused or left waiting for room.
constexpr uint32_t kNode = 0x10000;  // an ordinary node's id
constexpr uint32_t kPeer = 70000;

class EPZembrotTest : public ::testing::Test {
 protected:
  // Reset before and after each test, because the priority is a global that outlives the manager
  // which set it.
  void SetUp() override { g_nConPriority = CONPRIORITY_UNSET; }
  void TearDown() override { g_nConPriority = CONPRIORITY_UNSET; }

  // Tests keep the result in a local variable, so the manager is destroyed before the fixture's
  // factory and host, which it points to.
  std::unique_ptr<EPZembrot> Make(uint32_t selfZYID) {
    return std::make_unique<EPZembrot>(&host, selfZYID, true, &factory, 60000);
  }
  void Status(EPZembrot& manager, uint32_t dst, uint32_t epid, uint16_t status) {
    manager.OnUpdateEPStatus(dst, epid, status);
    ASSERT_TRUE(Drain(manager));
  }
  // Returns a copy and leaves the log as it is, so counts taken from it are running totals since
  // the test began.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(factory.lock);
    return factory.log;
  }
  // Lines of the fake transports' log that carry a router text with this
  // MainCmd.
  int RouterTexts(const std::string& mainCmd) {
    int n = 0;
    for (const std::string& line : Log()) {
      // The line break after the value makes the match exact: a search for command 1 would not
      // count "MainCmd=10".
      if (line.rfind("send ", 0) == 0 && line.find("MainCmd=" + mainCmd + "\r\n") != std::string::npos) ++n;
    }
    return n;
  }

  FakeTransportFactory factory;
  RecordingHost host;
};

using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

TEST_F(EPZembrotTest, TheServerConnectionComesUpOnceAndSetsThePriorityByItsEndpoint) {
  auto manager = Make(0);
  manager->SetConPriority(CONPRIORITY_UDP);
  // The first choice stands; a second call does not replace it.
  manager->SetConPriority(CONPRIORITY_TCP);
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_UDP);
  ASSERT_TRUE(manager->CreateLocalSrv());  // EPIDs 1..3, UDP
  Status(*manager, 0, 1, 9);
  // The server connection stays on endpoint 1 and the host is not told a second time.
  Status(*manager, 0, 2, 9);  // already connected: nothing
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}}));
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_TRUE(s.sysConnected);
  EXPECT_EQ(s.sysRouter, (std::map<uint32_t, uint32_t>{{0, 1}}));
  EXPECT_EQ(s.dstEP, (std::map<uint32_t, uint32_t>{{0, 1}}));
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_UDP);

  // Over a TCP client endpoint the priority becomes TCP first.
  auto second = Make(0);
  _ZYHOSTInfo server = Host("127.0.0.1", 9000, ZYHOST_TCP_DIRECT);
  second->AddRemoteHostInfo(server, 0, 1, 0, 0);
  // The only candidate is a TCP one, so it is connected even though the priority is still UDP from
  // the first manager. Its client is this manager's first endpoint and gets EPID 1.
  ASSERT_TRUE(second->CommitRemoteHostInfo(0, false));
  ASSERT_EQ(second->TakeSnapshot().endpoints, 1u);
  Status(*second, 0, 1, 9);
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_TCP);
  EXPECT_TRUE(second->TakeSnapshot().candidates.empty());
}

// Status 10 maps a peer to its endpoint at any node. A manager with id 0 or a system id such as
// 0xFFFE enters it in sysRouter too, while kNode (65536) does not. The host hears of neither case.
TEST_F(EPZembrotTest, AcceptedPeersAreMappedAndASysNodeAlsoRoutesThem) {
  struct Case {
    uint32_t self;
    bool inSysRouter;
  };
  for (const Case& c : {Case{0, true}, Case{0xFFFE, true}, Case{kNode, false}}) {
    SCOPED_TRACE(c.self);
    auto manager = Make(c.self);
    Status(*manager, 0, 3, 10);  // only logs
    EXPECT_TRUE(manager->TakeSnapshot().dstEP.empty());
    Status(*manager, kPeer, 2, 10);
    const EPZembrot::Snapshot s = manager->TakeSnapshot();
    EXPECT_EQ(s.dstEP, (std::map<uint32_t, uint32_t>{{kPeer, 2}}));
    EXPECT_EQ(s.sysRouter.count(kPeer), c.inSysRouter ? 1u : 0u);
    EXPECT_TRUE(host.Statuses().empty());
  }
}

TEST_F(EPZembrotTest, LosingAPeerTellsTheRouterAndLosingTheServerTellsTheHost) {
  auto manager = Make(kNode);
  ASSERT_TRUE(manager->CreateLocalSrv());
  Status(*manager, 0, 1, 9);
  // Local endpoints take EPIDs 1 to 3, so the temporary one is 4. The peer is placed on it to show
  // that its loss removes this endpoint, while losing the server on endpoint 1 removes none.
  const uint32_t temp = manager->CreateTempUDPEP();
  ASSERT_EQ(temp, 4u);
  Status(*manager, kPeer, temp, 10);
  Status(*manager, kPeer, temp, 7);
  EXPECT_FALSE(manager->HasEndpoint(temp));  // a temporary endpoint goes with its peer
  EXPECT_EQ(manager->TakeSnapshot().dstEP.count(kPeer), 0u);
  // The peer's loss goes out as router command 10 over the server connection, so the host's list
  // still holds only the connect.
  EXPECT_EQ(RouterTexts("10"), 1);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}}));

  Status(*manager, 0, 1, 7);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {0, 7}}));
  EXPECT_TRUE(manager->HasEndpoint(1));  // local endpoints stay
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_TRUE(s.sysRouter.empty());
  EXPECT_TRUE(s.dstEP.empty());
  EXPECT_EQ(s.conState.count(0), 0u);
}

// Status 8 clears the peer from the tables at both nodes; only the report to the host depends on
// the node's own id.
TEST_F(EPZembrotTest, APeerGoneReachesTheHostOnlyAtASystemNode) {
  for (uint32_t self : {uint32_t{5}, kNode}) {
    SCOPED_TRACE(self);
    RecordingHost own;
    auto manager = std::make_unique<EPZembrot>(&own, self, true, &factory);
    Status(*manager, kPeer, 2, 10);
    Status(*manager, kPeer, 2, 8);
    const EPZembrot::Snapshot s = manager->TakeSnapshot();
    EXPECT_EQ(s.dstEP.count(kPeer), 0u);
    EXPECT_EQ(s.sysRouter.count(kPeer), 0u);
    EXPECT_EQ(s.conState.count(kPeer), 0u);
    // Id 5 is below 0xFFFF, so its host gets {70000, 8}; kNode is 65536 and its host gets nothing.
    EXPECT_EQ(own.Statuses(), self < 0xFFFF ? (Statuses{{kPeer, 8}}) : Statuses{});
  }
}

// Status 12 becomes router command 13 only when it names an endpoint that is neither 0 nor the one
// carrying the server connection. Here EPID 1 carries it, so of the three statuses only the one on
// EPID 2 counts.
TEST_F(EPZembrotTest, AWarningIsReportedForPeerEndpointsOnly) {
  auto manager = Make(kNode);
  ASSERT_TRUE(manager->CreateLocalSrv());
  Status(*manager, 0, 1, 9);
  Status(*manager, kPeer, 1, 12);  // the server connection's endpoint
  Status(*manager, kPeer, 0, 12);
  EXPECT_EQ(RouterTexts("13"), 0);
  Status(*manager, kPeer, 2, 12);
  EXPECT_EQ(RouterTexts("13"), 1);
}

// This manager has a system id and no server connection, so the text about the lost peer is handed
// to the host as a payload instead of being sent.
TEST_F(EPZembrotTest, RouterTextsWithoutAnIdOfItsOwnGoToTheHost) {
  auto manager = Make(0xFFFE);
  Status(*manager, kPeer, 2, 10);
  Status(*manager, kPeer, 2, 7);
  const std::vector<std::string> payloads = host.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  // The length 2 is given because the second byte is zero, and a string built from the bare
  // literal would end before it.
  EXPECT_EQ(payloads[0].substr(0, 2), std::string("\x65\x00", 2));
  EXPECT_NE(payloads[0].find("MainCmd=10\r\nZYID=65534\r\nDSTZYID=70000"), std::string::npos);
}

TEST_F(EPZembrotTest, EPIDsStartAt1AfterDelSysConnectAndAStaleStatusCannotTouchTheNewEndpoint) {
  auto manager = Make(0);
  ASSERT_TRUE(manager->CreateLocalSrv());
  EXPECT_EQ(manager->CreateTempUDPEP(), 4u);
  // Hold the manager thread in a host callback while statuses of the old
  // endpoints are queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  host.onStatus = [&](unsigned, unsigned short status) {
    // Only the connect status blocks; any other passes through, so the callback cannot stop the
    // thread again later.
    if (status != 9) return;
    holding = true;
    released.wait();
  };
  manager->OnUpdateEPStatus(0, 1, 9);
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  // Both wait behind the blocked callback, so they are handled only after endpoint 1 has been
  // deleted and its number given out again.
  manager->OnUpdateEPStatus(kPeer, 1, 6);  // would delete a new endpoint 1
  manager->OnUpdateEPStatus(kPeer, 1, 7);
  // Runs on the test's thread while the manager's thread is stuck in the callback, so it must
  // return without waiting for that thread.
  manager->DelSysConnect();  // the host callback holds no table lock
  const uint32_t fresh = manager->CreateTempUDPEP();
  EXPECT_EQ(fresh, 1u);
  // Has to come before the drain, which could not finish while the manager's thread is still held.
  release.set_value();
  ASSERT_TRUE(Drain(*manager));
  // The new endpoint 1 has the number named by the stale statuses and must survive them. Had they
  // been applied, status 6 would have removed it and status 7 would have sent router command 10.
  EXPECT_TRUE(manager->HasEndpoint(1));
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_EQ(s.endpoints, 1u);
  EXPECT_EQ(s.conState.count(kPeer), 0u);
  EXPECT_EQ(RouterTexts("10"), 0);
  EXPECT_EQ(s.selfZYID, 0u);
  EXPECT_FALSE(s.sysConnected);
}

TEST_F(EPZembrotTest, TheMonitorListDecidesTheLocalEndpointsAndTheirPorts) {
  auto manager = Make(0);
  EXPECT_EQ(manager->TakeSnapshot().monHosts.size(), 3u);
  manager->SetMonHostInfoList(nullptr, 0);  // changes nothing
  EXPECT_EQ(manager->TakeSnapshot().monHosts.size(), 3u);
  const std::string text = "UDPSize=2\r\nUDPPort0=5000\r\nUDPPort1=0\r\nTCPSize=1\r\nTCPPort0=80\r\n";
  manager->SetMonHostInfoList(text.c_str(), static_cast<unsigned short>(text.size()));
  ASSERT_TRUE(manager->CreateLocalSrv());
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  ASSERT_EQ(s.localPorts.size(), 3u);
  // Pairs of port and type: UDP entries come first with type 14, then TCP with type 9, and EPIDs
  // follow that order. The UDP port given as 0 comes out as 4321.
  const std::vector<std::pair<uint16_t, uint16_t>> expected{{5000, 14}, {4321, 14}, {80, 9}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.localPorts[i].port, expected[i].first);
    EXPECT_EQ(s.localPorts[i].type, expected[i].second);
    EXPECT_EQ(s.localPorts[i].EPID, i + 1);
  }
  // Only the UDP endpoints carry UDP candidates.
  _ZYHOSTInfo server = Host("192.0.2.1", 7000, ZYHOST_UDP_CENTER);
  // Endpoint 3 is the TCP one and gets no candidate. EPID 9 is added because the call names it,
  // although no such endpoint exists yet.
  manager->AddRemoteHostInfo(server, 0, 5, 0, 9);
  const DstHostListMap::List list = manager->TakeSnapshot().candidates.at(0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].EPID, 1u);
  EXPECT_EQ(list[1].EPID, 2u);
  EXPECT_EQ(list[2].EPID, 9u);
}

TEST_F(EPZembrotTest, ProxyAndTemporaryEndpointsAndTheirFailures) {
  auto manager = Make(0);
  g_nConPriority = CONPRIORITY_TCP;
  _ZYHOSTInfo proxy = Host("0.0.0.0", 0, ZYHOST_UDP_CENTER);
  // Creating the proxy turns the priority from TCP to UDP, although SetConPriority would have kept
  // the earlier value.
  EXPECT_TRUE(manager->CreateProxySrv(proxy));
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_UDP);
  EXPECT_EQ(manager->TakeSnapshot().localEPIDs, (std::vector<uint32_t>{1}));
  // From here no transport starts. CreateTempUDPEP reports that with 0, which is never a valid
  // EPID, but CreateLocalSrv still returns true, so a caller learns of the failure only from the
  // empty localPorts.
  factory.runs = false;
  EXPECT_FALSE(manager->CreateProxySrv(proxy));
  EXPECT_EQ(manager->CreateTempUDPEP(), 0u);
  EXPECT_TRUE(manager->CreateLocalSrv());  // still true
  EXPECT_EQ(manager->TakeSnapshot().localPorts.size(), 0u);
}

// The return value tells three cases apart: the byte count when the text was sent, -1 when there
// is no server connection or no data, and 0 when the type and id do not lead to the router.
TEST_F(EPZembrotTest, MessagesToTheRouterGoOverTheServerConnection) {
  auto manager = Make(kNode);
  char text[] = "hello";
  _ZYPacketInfo info;
  info.type = 3;
  EXPECT_EQ(manager->WritePipeData(info, text, 5), -1);  // no server connection
  ASSERT_TRUE(manager->CreateLocalSrv());
  Status(*manager, 0, 2, 9);
  EXPECT_EQ(manager->WritePipeData(info, text, 5), 5);
  EXPECT_EQ(manager->WritePipeData(info, nullptr, 0), -1);
  info.type = 4;  // any type with id 0 goes to the router
  EXPECT_EQ(manager->WritePipeData(info, text, 5), 5);
  info.type = 7;
  info.id = 12;  // other types with an id are not sent
  EXPECT_EQ(manager->WritePipeData(info, text, 5), 0);
  int sends = 0;
  // Adds 1 for each exact match. The sender is kNode, written as 65536, and only the two calls
  // that returned 5 may have left a line.
  for (const std::string& line : Log()) sends += line == "send 65536 hello";
  EXPECT_EQ(sends, 2);
}

// A pipe whose store already holds three unacknowledged messages and has no
// route yet: the fourth level-0 write waits for room.
void FillStore(EPZembrot& manager, uint32_t pipe) {
  ASSERT_TRUE(manager.Pipes().Stores().AddDstZYIDToPipeNoLostDatabuf(pipe, kPeer));
  char data[] = "abc";
  _ZYPacketInfo info;
  info.type = 5;
  info.level = 0;
  info.id = pipe;
  // Each write returns 0 because the data is stored without being sent.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(manager.WritePipeData(info, data, 3), 0);
}

TEST_F(EPZembrotTest, TheDestructorReleasesAWriterWaitingInAFullStore) {
  auto manager = Make(kNode);
  FillStore(*manager, 77);
  std::atomic<bool> entered{false};
  // The async policy forces a thread of its own; a deferred call would not start before get() and
  // nothing would be waiting when the manager goes.
  auto writer = std::async(std::launch::async, [&] {
    char data[] = "def";
    _ZYPacketInfo info;
    info.type = 5;
    info.id = 77;
    entered = true;
    return manager->WritePipeData(info, data, 3);
  });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  // The flag is set just before the write, so it does not prove that the writer is already
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the wait
  const auto start = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The released write fails with -1 instead of claiming its data was stored.
  EXPECT_EQ(writer.get(), -1);
}

// Host callbacks run on the manager's thread, so waiting for room there would stop the manager
// itself. The same write from another thread would wait.
TEST_F(EPZembrotTest, AHostCallbackWritingOnAFullPipeFailsAtOnce) {
  auto manager = Make(kNode);
  FillStore(*manager, 78);
  std::promise<int> result;
  host.onStatus = [&](unsigned, unsigned short status) {
    // A promise takes one value and throws on a second, so only the connect status may reach
    // set_value.
    if (status != 9) return;
    char data[] = "xyz";
    _ZYPacketInfo info;
    info.type = 5;
    info.id = 78;
    result.set_value(manager->WritePipeData(info, data, 3));
  };
  ASSERT_TRUE(manager->CreateLocalSrv());
  manager->OnUpdateEPStatus(0, 1, 9);
  std::future<int> written = result.get_future();
  // The bounded wait turns a blocked callback into a test failure, where a bare get() would hang.
  ASSERT_EQ(written.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(written.get(), -1);
  ASSERT_TRUE(Drain(*manager));  // the manager thread goes on
}

}  // namespace
