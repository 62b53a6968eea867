// Connecting from candidate lists over fake transports: UDP test connects and
// their answers and time-outs, the priorities, the pauses (through the sleep
// seam), and candidates that no transport could ever report on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "outside/tamsel/TamselTestHooks.h"
#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace {
namespace ep_zembrot_connect_test_cpp {

using namespace zembrot_test;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

// Drives a WAN connection manager through its connect choices one event at a time and compares
// what it did with exact lists of expected lines. A test adds candidates, commits them for a
// destination, then plays the network's part by feeding in test answers and status changes. The
// manager's actions and pauses land in one shared log, so their relative order can be checked,
// while outcomes are read from a recording host and from snapshots. The connection priority is
// process-wide and has to be chosen before a commit starts anything. The last test feeds in an
// accept message instead of committing candidates.
constexpr uint32_t kPeer = 70001;

class EPZembrotConnectTest : public ::testing::Test {
 protected:
  // The priority is a global, so a value left by an earlier test would decide the connect order
  // here. The hook writes pauses into the log that also takes tests and connects, under that log's
  // lock, because the manager works on a thread of its own.
  void SetUp() override {
    g_nConPriority = CONPRIORITY_UNSET;
    ZySetSleepHook([this](uint32_t ms) {
      std::lock_guard<std::mutex> hold(factory.lock);
      factory.log.push_back("sleep " + std::to_string(ms));
    });
  }
  // The manager goes first, while the hook it may still call is in place. The hook has to be
  // cleared because it captures this fixture, which is about to be destroyed.
  void TearDown() override {
    manager.reset();
    ZySetSleepHook({});
    g_nConPriority = CONPRIORITY_UNSET;
  }

  // Each manager counts its EPIDs from 1, so calling this again restarts the numbering. The
  // assignment builds the new manager before it destroys the previous one.
  EPZembrot& Make(uint32_t self = 0) {
    manager = std::make_unique<EPZembrot>(&host, self, true, &factory);
    return *manager;
  }
  // With epid 0 a UDP candidate is spread over the local UDP endpoints only; another value adds
  // one candidate on that endpoint. A failed ASSERT leaves just this helper, and the calling test
  // runs on.
  void Add(const char* address, uint16_t port, uint16_t type, uint16_t dataID, uint32_t dst = 0, uint32_t epid = 0) {
    _ZYHOSTInfo record = Host(address, port, type);
    ASSERT_TRUE(manager->AddRemoteHostInfo(record, 0, dataID, dst, epid));
  }
  // The fake transports' log lines of tests, connects and pauses, in order;
  // a test line is shortened to its "Ip", "Prot", "DATAID" and "EPID".
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(factory.lock);
    std::vector<std::string> events;
    for (const std::string& line : factory.log) {
      // rfind with start position 0 can match only at the beginning of the line, so this is a
      // prefix check.
      if (line.rfind("test ", 0) == 0) {
        const ZyCmdPacket packet(line.substr(5));
        events.push_back("test " + packet.GetParam("Ip").GetString() + ":" + packet.GetParam("Prot").GetString() +
                         " id " + packet.GetParam("DATAID").GetString() + " via " + packet.GetParam("EPID").GetString() +
                         " cmd " + packet.GetParam("MainCmd").GetString() + " dst " +
                         packet.GetParam("DSTZYID").GetString());
      } else if (line.rfind("connect ", 0) == 0 || line.rfind("sleep ", 0) == 0) {
        events.push_back(line);
      }
    }
    // Emptying the log makes each call return only what happened since the one before, which lets
    // a test check its steps one by one.
    factory.log.clear();
    return events;
  }
  // Plays the result of one test, picked out by destination, data id and endpoint. Status 0 is an
  // answer and -1 a time-out; ip and port are the address the answer reports, which a following
  // connect uses in place of the tested one. The drain lets the manager's thread handle the packet
  // before the caller checks anything.
  void Answer(uint32_t dst, uint16_t dataID, uint32_t epid, int status, const char* ip = "", uint16_t port = 0) {
    ZyCmdPacket packet;
    packet.SetParam("MainCmd", 14);
    packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
    packet.SetParam("Ip", ip);
    packet.SetParam("Prot", static_cast<unsigned>(port));
    packet.SetParam("DATAID", static_cast<unsigned>(dataID));
    packet.SetParam("EPID", static_cast<unsigned>(epid));
    packet.SetParam("Status", status);
    Deliver(*manager, epid, RTS_SRVCMD, packet.PacketToString());
    ASSERT_TRUE(Drain(*manager));
  }
  // Reports a connect's outcome as a transport would: 9 for connected, 6 for failed.
  void Status(uint32_t dst, uint32_t epid, uint16_t status) {
    manager->OnUpdateEPStatus(dst, epid, status);
    ASSERT_TRUE(Drain(*manager));
  }
  // Reads the states in list order: 0 for a candidate with neither an answer nor a connect, 1 for
  // the one being connected, 2 for one that answered and is held back. A destination whose list is
  // gone gives an empty vector.
  std::vector<uint16_t> States(uint32_t dst) {
    std::vector<uint16_t> states;
    const auto lists = manager->TakeSnapshot().candidates;
    const auto found = lists.find(dst);
    if (found != lists.end()) {
      for (const DstHostInfo& c : found->second) states.push_back(c.state);
    }
    return states;
  }

  FakeTransportFactory factory;
  RecordingHost host;
  std::unique_ptr<EPZembrot> manager;
};

TEST_F(EPZembrotConnectTest, AnUnsetPriorityStartsNothing) {
  Make();
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 1, 0, 9);
  // The candidate was accepted, yet the commit returns false and neither a test nor a connect goes
  // out.
  EXPECT_FALSE(manager->CommitRemoteHostInfo(0, false));
  EXPECT_TRUE(Events().empty());
}

TEST_F(EPZembrotConnectTest, AnOnlyUDPCandidateIsConnectedWithoutATest) {
  Make();
  manager->SetConPriority(CONPRIORITY_UDP);
  // No local endpoints were created, so this is EPID 1 and the address yields a single candidate.
  // With nothing to choose between, a test would only cost time.
  const uint32_t temp = manager->CreateTempUDPEP();
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 1, 0, temp);
  EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
  EXPECT_EQ(Events(), (std::vector<std::string>{"connect 192.0.2.1:7000 via 1"}));
  EXPECT_EQ(States(0), (std::vector<uint16_t>{1}));
  EXPECT_EQ(manager->TakeSnapshot().srvIP, "192.0.2.1");
  EXPECT_EQ(manager->TakeSnapshot().srvPort, 7000);
}

TEST_F(EPZembrotConnectTest, TheFirstAnswerConnectsALaterOneIsKeptForAFailure) {
  Make();
  manager->SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(manager->CreateLocalSrv());  // UDP endpoints 1, 2, 3
  const uint32_t temp = manager->CreateTempUDPEP();
  ASSERT_EQ(temp, 4u);
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 7, 0, temp);
  EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
  // One added address became four candidates, one for each local UDP endpoint and one for the
  // temporary endpoint named in Add. They share data id 7, so only the EPID tells their answers
  // apart.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "test 192.0.2.1:7000 id 7 via 1 cmd 14 dst 0",
                          "test 192.0.2.1:7000 id 7 via 2 cmd 14 dst 0",
                          "test 192.0.2.1:7000 id 7 via 3 cmd 14 dst 0",
                          "test 192.0.2.1:7000 id 7 via 4 cmd 14 dst 0",
                      }));
  Answer(0, 7, 2, 0, "198.51.100.7", 7001);
  EXPECT_EQ(Events(), (std::vector<std::string>{"connect 198.51.100.7:7001 via 2"}));
  Answer(0, 7, 3, 0, "198.51.100.8", 7002);
  Answer(0, 7, 2, 0, "198.51.100.7", 7001);  // a repeat changes nothing
  EXPECT_TRUE(Events().empty());
  // In EPID order: 1 has not answered, 2 is connecting, 3 answered and waits, 4 has not answered.
  // The repeated answer did not push endpoint 2 from state 1 to 2.
  EXPECT_EQ(States(0), (std::vector<uint16_t>{0, 1, 2, 0}));

  Status(0, 2, 6);  // the first connect fails: the answered one follows
  EXPECT_EQ(Events(), (std::vector<std::string>{"connect 198.51.100.8:7002 via 3"}));
  // The failed candidate has left the list, so the entries now belong to endpoints 1, 3 and 4. The
  // host hears nothing while a candidate remains.
  EXPECT_EQ(States(0), (std::vector<uint16_t>{0, 1, 0}));
  EXPECT_TRUE(host.Statuses().empty());

  Status(0, 3, 9);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}}));
  EXPECT_TRUE(manager->TakeSnapshot().candidates.empty());
  EXPECT_FALSE(manager->HasEndpoint(temp));  // the unused temporary endpoint goes
  EXPECT_TRUE(manager->HasEndpoint(1) && manager->HasEndpoint(2) && manager->HasEndpoint(3));
}

TEST_F(EPZembrotConnectTest, EveryTestOfTheServerTimingOutIsReportedOnce) {
  Make();
  manager->SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(manager->CreateLocalSrv());
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 3);
  EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
  // The time-outs come in the order 1, 3, 2, so the report has to depend on none being left, not
  // on the last list entry.
  Answer(0, 3, 1, -1);
  Answer(0, 3, 3, -1);
  EXPECT_TRUE(host.Statuses().empty());
  Answer(0, 3, 2, -1);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 6}}));
  Answer(0, 3, 2, -1);  // late repeats find no list
  Status(0, 2, 6);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 6}}));
  EXPECT_TRUE(manager->HasEndpoint(1) && manager->HasEndpoint(2) && manager->HasEndpoint(3));
  EXPECT_FALSE(manager->TakeSnapshot().sysConnected);
}

// The failure is the caller's call's own, but the host hears it on the
// manager's thread, as every other status: a caller holding its own lock
// across the call and taking it in its callback would wait for itself.
TEST_F(EPZembrotConnectTest, TestsThatCannotBeSentFailAtOnceAndTheHostHearsItOnTheManagersThread) {
  // Makes the fake transports refuse each test; they still log the attempt, which is why three
  // events are counted below.
  factory.testResult = -1;
  Make();
  std::atomic<std::thread::id> heardOn{};
  host.onStatus = [&heardOn](unsigned, unsigned short) { heardOn.store(std::this_thread::get_id()); };
  manager->SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(manager->CreateLocalSrv());
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 3);
  EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
  // The list is gone when the call returns; the host hears it once.
  EXPECT_TRUE(manager->TakeSnapshot().candidates.empty());
  EXPECT_EQ(Events().size(), 3u);
  // The report arrives on another thread, so it may come after the commit has returned and has to
  // be waited for.
  ASSERT_TRUE(transport_test::WaitFor([&] { return !host.Statuses().empty(); }, 60000));
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 6}}));
  EXPECT_NE(heardOn.load(), std::this_thread::get_id());
}

TEST_F(EPZembrotConnectTest, TCPFirstConnectsTheFirstTCPCandidateWithoutTests) {
  Make();
  manager->SetConPriority(CONPRIORITY_TCP);
  ASSERT_TRUE(manager->CreateLocalSrv());
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 1);
  Add("192.0.2.1", 443, ZYHOST_TCP_DIRECT, 2);
  Add("192.0.2.1", 80, ZYHOST_TCP_DIRECT, 3);
  EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
  // Local endpoints hold EPIDs 1 to 3, so the new TCP client gets 4. Port 443 comes before 80
  // because it was added first; the UDP candidate added before both is passed over.
  EXPECT_EQ(Events(), (std::vector<std::string>{"connect 192.0.2.1:443 via 4"}));
  EXPECT_EQ(factory.made.back().kind, EPTransportKind::TCPClient);

  // It fails: its client goes and the next TCP candidate is connected; when
  // that fails too, the UDP candidates are tested.
  Status(0, 4, 6);
  EXPECT_FALSE(manager->HasEndpoint(4));
  EXPECT_EQ(Events(), (std::vector<std::string>{"connect 192.0.2.1:80 via 5"}));
  Status(0, 5, 6);
  EXPECT_EQ(Events().size(), 3u);  // three tests, one per UDP endpoint
  EXPECT_TRUE(host.Statuses().empty());
}

TEST_F(EPZembrotConnectTest, UDPFirstFallsBackToTCPWhenEveryTestTimesOut) {
  Make();
  manager->SetConPriority(CONPRIORITY_UDP);
  _ZYHOSTInfo proxy = Host("0.0.0.0", 0, ZYHOST_UDP_CENTER);
  // The proxy gives the manager one UDP endpoint instead of three, so two addresses make two
  // tests, both via EPID 1. They differ only in their data ids.
  ASSERT_TRUE(manager->CreateProxySrv(proxy));
  Add("192.0.2.1", 7000, ZYHOST_UDP_CENTER, 1);
  Add("192.0.2.2", 7000, ZYHOST_UDP_CENTER, 2);
  Add("192.0.2.1", 443, ZYHOST_TCP_DIRECT, 3);
  EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
  EXPECT_EQ(Events().size(), 2u);
  // One test is still open, so the fallback to TCP must wait.
  Answer(0, 1, 1, -1);
  EXPECT_TRUE(Events().empty());
  Answer(0, 2, 1, -1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"connect 192.0.2.1:443 via 2"}));
  // The TCP candidate was the last one left, so its failure ends the attempt and is reported as 6.
  Status(0, 2, 6);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 6}}));
}

TEST_F(EPZembrotConnectTest, PausesComeBeforeTheFirstPublicAddressAndTheServersDNSPort) {
  struct Case {
    const char* what;
    uint32_t dst;
    bool lanFirst;
    std::vector<std::pair<const char*, uint16_t>> addresses;
    std::vector<std::string> events;
  };
  // A pause comes at most once and only after something else was tried. With the LAN preference it
  // precedes the first public address, but not when that address heads the list. For destination 0
  // it precedes the first port 53, and the second port 53 follows without another.
  const std::vector<Case> cases{
      {"LAN then public", kPeer, true, {{"192.168.1.5", 7000}, {"203.0.113.5", 7000}, {"203.0.113.6", 7000}},
       {"test 192.168.1.5:7000", "sleep 500", "test 203.0.113.5:7000", "test 203.0.113.6:7000"}},
      {"public first", kPeer, true, {{"203.0.113.5", 7000}, {"192.168.1.5", 7000}},
       {"test 203.0.113.5:7000", "test 192.168.1.5:7000"}},
      {"no LAN preference", kPeer, false, {{"192.168.1.5", 7000}, {"203.0.113.5", 7000}},
       {"test 192.168.1.5:7000", "test 203.0.113.5:7000"}},
      {"the server's port 53", 0, false, {{"203.0.113.5", 7000}, {"203.0.113.5", 53}, {"203.0.113.6", 53}},
       {"test 203.0.113.5:7000", "sleep 500", "test 203.0.113.5:53", "test 203.0.113.6:53"}},
      {"port 53 of a peer", kPeer, false, {{"203.0.113.5", 7000}, {"203.0.113.5", 53}},
       {"test 203.0.113.5:7000", "test 203.0.113.5:53"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    g_nConPriority = CONPRIORITY_UDP;
    // As the only endpoint it gives one candidate per address, so the tests follow the order of
    // the table. Each row has at least two addresses, since a lone UDP candidate would be
    // connected untested.
    const uint32_t temp = manager->CreateTempUDPEP();
    uint16_t dataID = 1;
    for (const auto& [address, port] : c.addresses) Add(address, port, ZYHOST_UDP_CENTER, dataID++, c.dst, temp);
    EXPECT_TRUE(manager->CommitRemoteHostInfo(c.dst, c.lanFirst));
    std::vector<std::string> events;
    for (const std::string& e : Events()) events.push_back(e.substr(0, e.find(" id ")));
    EXPECT_EQ(events, c.events);
  }
}

// No status will ever arrive for these candidates, so the manager has to fail them itself or their
// lists would stay for good.
TEST_F(EPZembrotConnectTest, CandidatesNoTransportCanReportOnFailLikeAConnect) {
  struct Case {
    const char* what;
    bool tcpClientRuns;
    std::vector<std::pair<uint16_t, uint32_t>> candidates;  // type, epid
  };
  const std::vector<Case> cases{
      {"a TCP client that cannot be made", false, {{ZYHOST_TCP_DIRECT, 0}}},
      {"two of them", false, {{ZYHOST_TCP_DIRECT, 0}, {ZYHOST_TCP_DIRECT, 0}}},
      {"a UDP candidate without endpoint", true, {{ZYHOST_UDP_CENTER, 99}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    factory.tcpClientRuns = c.tcpClientRuns;
    RecordingHost own;
    manager = std::make_unique<EPZembrot>(&own, 0, true, &factory);
    g_nConPriority = CONPRIORITY_UDP;
    uint16_t dataID = 1;
    for (const auto& [type, epid] : c.candidates) Add("192.0.2.1", 7000, type, dataID++, 0, epid);
    // The data ids run on from the server's candidates: with two candidates the server has 1 and
    // 2, the peer 3 and 4.
    for (const auto& [type, epid] : c.candidates) Add("192.0.2.1", 7000, type, dataID++, kPeer, epid);
    EXPECT_TRUE(manager->CommitRemoteHostInfo(0, false));
    EXPECT_TRUE(manager->CommitRemoteHostInfo(kPeer, false));
    ASSERT_TRUE(transport_test::WaitFor([&] { return manager->TakeSnapshot().candidates.empty(); }));
    // An empty list does not mean the host has been told, as the report is made on the manager's
    // thread. The drain closes that gap.
    ASSERT_TRUE(Drain(*manager));
    // One report per destination, even in the row with two failing candidates.
    EXPECT_EQ(own.Statuses(), (Statuses{{0, 6}}));
    // The peer's failure goes to the router, here the host (no id yet).
    const std::vector<std::string> texts = own.Payloads();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("MainCmd=12\r\nZYID=0\r\nDSTZYID=70001"), std::string::npos);
    EXPECT_EQ(manager->TakeSnapshot().endpoints, 0u);
  }
}

}  // namespace ep_zembrot_connect_test_cpp
}  // namespace

namespace {
namespace ep_zembrot_connect_test_cpp {

// A connect accept (class 9) before any system node is known makes its
// sender the system node only when its id is a system id; a peer's accept
// leaves the manager without one.
TEST(EPZembrotAccept, OnlyASystemIdBecomesTheSystemNode) {
  // The rows sit on both sides of the limit: 0xFFFE (65534) is the highest system id, and 0xFFFF
  // already counts as no system id.
  struct Row {
    uint32_t id;
    bool system;
  } const rows[] = {{2, true}, {0xFFFE, true}, {0xFFFF, false}, {kPeer, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    FakeTransportFactory factory;
    RecordingHost host;
    EPZembrot manager(&host, 0, true, &factory);
    // No endpoint has been created; the 1 is just the EPID the accept is said to have come in on.
    Deliver(manager, 1, RTS_CONNECT_ACK, "Ip=10.0.0.9", row.id);
    ASSERT_TRUE(Drain(manager));
    const EPZembrot::Snapshot s = manager.TakeSnapshot();
    // For a refused sender the system id stays 0 and no route to it is entered.
    EXPECT_EQ(s.sysZYID, row.system ? row.id : 0u);
    EXPECT_EQ(s.dstEP.count(row.id), row.system ? 1u : 0u);
  }
}

}  // namespace ep_zembrot_connect_test_cpp
}  // namespace
