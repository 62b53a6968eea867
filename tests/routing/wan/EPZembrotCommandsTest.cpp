// The server's packets and the router's texts at a node over fake
// transports: registration accepted and refused, router texts for this node
// and for others, short packets, the local report, the peer disconnect, the
// connect accept and the relayed registration; the router's pipe set-up and
// removal at a destination, a relay and an origin, the set-up's refusals,
// peer connects by address kind, NAT tries and the switch report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>

#include "quorix/RTSHead.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "transport/QuorixLog.h"

namespace {
namespace ep_zembrot_commands_test_cpp {

using namespace zembrot_test;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

constexpr uint32_t kNode = 65537;
constexpr uint32_t kPeer = 70002;

std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

class EPZembrotCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_nConPriority = CONPRIORITY_UNSET; }
  void TearDown() override {
    manager.reset();
    g_nConPriority = CONPRIORITY_UNSET;
  }
  // A node with three local UDP endpoints whose server connection came up
  // on endpoint 1 after a direct connect to 198.51.100.1:7000.
  void Connected(uint32_t self) {
    manager = std::make_unique<EPZembrot>(&host, self, true, &factory);
    g_nConPriority = CONPRIORITY_UDP;
    ASSERT_TRUE(manager->CreateLocalSrv());
    _ZYHOSTInfo server = Host("198.51.100.1", 7000, ZYHOST_UDP_CENTER);
    manager->AddRemoteHostInfo(server, 0, 1, 0, 0);
    ASSERT_TRUE(manager->CommitRemoteHostInfo(0, false));
    Answer(1);
    Status(0, 1, 9);
    Lines("");  // forget what came so far
  }
  // Connected(self) on a path whose relay is reached over endpoint 2 and
  // whose other nodes over endpoint 3.
  void ConnectedOnPath(uint32_t self, uint32_t relay, std::initializer_list<uint32_t> others) {
    Connected(self);
    Status(relay, 2, 10);
    for (uint32_t other : others) {
      if (other != self) Status(other, 3, 10);
    }
  }
  void Answer(uint32_t epid) {
    Deliver(*manager, epid, RTS_SRVCMD, "Status=0;DSTZYID=0;Ip=198.51.100.1;Prot=7000;DATAID=1;EPID=" +
                                            std::to_string(epid));
    ASSERT_TRUE(Drain(*manager));
  }
  void Status(uint32_t dst, uint32_t epid, uint16_t status) {
    manager->OnUpdateEPStatus(dst, epid, status);
    ASSERT_TRUE(Drain(*manager));
  }
  void Server(const std::string& payload, uint32_t epid = 1) {
    Deliver(*manager, epid, RTS_OCMD, payload);
    ASSERT_TRUE(Drain(*manager));
  }
  // The log lines beginning with `prefix`; the log is emptied unless `keep`.
  std::vector<std::string> Lines(const std::string& prefix, bool keep = false) {
    std::lock_guard<std::mutex> hold(factory.lock);
    std::vector<std::string> lines;
    for (const std::string& line : factory.log) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    if (!keep) factory.log.clear();
    return lines;
  }

  // The router texts sent so far (to the router or to a neighbour), each as
  // its destination and compact text; the log is emptied.
  std::vector<std::pair<uint32_t, std::string>> RouterTexts() {
    std::vector<std::pair<uint32_t, std::string>> texts;
    for (const std::string& line : Lines("send ")) {
      const std::size_t space = line.find(' ', 5);
      if (line.compare(space + 1, 2, U16(101)) != 0) continue;
      texts.emplace_back(std::stoul(line.substr(5, space - 5)),
                         ZyCmdPacket(line.substr(space + 3)).PacketToCompactString());
    }
    return texts;
  }
  void Router(const std::string& text) { Server(U16(101) + "MAINID=" + std::to_string(manager->GetSelfZYID()) + ";" + text); }
  template <typename F>
  auto WithTables(F&& f) {
    std::lock_guard<std::recursive_mutex> hold(manager->TableLock());
    return f(manager->Pipes().Tables());
  }

  FakeTransportFactory factory;
  RecordingHost host;
  std::unique_ptr<EPZembrot> manager;
};

TEST_F(EPZembrotCommandsTest, ARegistrationGivesTheIdTheReportAndTheRememberedServerToTheEndpoints) {
  Connected(0);
  manager->SetLocalAddressSource([] { return std::vector<std::string>{"192.168.1.20", "203.0.113.9"}; });
  const std::string text = "ServerIP=;ServerPort=0";
  Server(U16(334) + U32(kNode) + text);
  EXPECT_EQ(manager->GetSelfZYID(), kNode);
  EXPECT_EQ(manager->TakeSnapshot().localAddresses, (std::vector<std::string>{"192.168.1.20", "203.0.113.9"}));
  // At offset 9 the host finds 334 and the text.
  const std::vector<std::string> payloads = host.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], U16(334) + text);

  const std::vector<std::string> sets = Lines("set ");
  std::vector<std::string> expected;
  for (int epid = 1; epid <= 3; ++epid) expected.push_back("set 26 via " + std::to_string(epid) + " ZYID=65537");
  for (int epid = 1; epid <= 3; ++epid) {
    expected.push_back("set 11 via " + std::to_string(epid) + " ServerIP=198.51.100.1;ServerPort=7000");
  }
  EXPECT_EQ(sets, expected);
}

TEST_F(EPZembrotCommandsTest, TheLocalReportListsEachAddressOnTheFirstListeningEndpoint) {
  Connected(0);
  manager->SetLocalAddressSource([] { return std::vector<std::string>{"192.168.1.20", "203.0.113.9"}; });
  Server(U16(334) + U32(kNode) + "ServerIP=203.0.113.1;ServerPort=3478");
  const std::vector<std::string> sends = Lines("send ");
  ASSERT_EQ(sends.size(), 1u);  // over the server connection, as an ordinary node
  const std::string& line = sends[0];
  ASSERT_EQ(line.substr(0, std::strlen("send 0 ")), "send 0 ");
  const std::string body = line.substr(std::strlen("send 0 "));
  EXPECT_EQ(body.substr(0, 2), U16(101));
  EXPECT_EQ(ZyCmdPacket(body.substr(2)).PacketToCompactString(),
            "LOCALIP_0=192.168.1.20;LANIP_0=1;LOCALPORT_0=4321;LOCALPOTO_0=14;EPID_0=1;"
            "LOCALIP_1=203.0.113.9;LANIP_1=0;LOCALPORT_1=4321;LOCALPOTO_1=14;EPID_1=1;"
            "ZYID=65537;MainCmd=16;LOCALCNT=2");
}

TEST_F(EPZembrotCommandsTest, ARefusalDropsTheIdAndTheEndpointsAndReachesTheHostUnchanged) {
  Connected(0);
  const std::string packet = U16(335) + "whatever";
  Server(packet);
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_EQ(s.endpoints, 0u);
  EXPECT_TRUE(s.dstEP.empty());
  EXPECT_TRUE(s.localEPIDs.empty());
  EXPECT_EQ(host.Payloads(), (std::vector<std::string>{packet}));
}

TEST_F(EPZembrotCommandsTest, RouterTextsForThisNodeAreHandledOthersGoToTheHost) {
  Connected(kNode);
  const std::string other = U16(101) + "MAINID=65538;MainCmd=7;PIPEID=5";
  Server(other);
  EXPECT_EQ(host.Payloads(), (std::vector<std::string>{other}));
  Server(U16(101) + "MAINID=65537;MainCmd=7;PIPEID=5");
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {5, 13}}));
  EXPECT_EQ(host.Payloads().size(), 1u);
  Server(U16(77) + "x");  // another code goes up unchanged
  EXPECT_EQ(host.Payloads().size(), 2u);
}

TEST_F(EPZembrotCommandsTest, ShortServerPacketsAreDropped) {
  Connected(0);
  Server(std::string(1, '\x4e'));        // no whole code
  Server(U16(334) + std::string(3, 1));  // no whole id
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  EXPECT_TRUE(host.Payloads().empty());
  EXPECT_TRUE(Lines("set ").empty());
}

TEST_F(EPZembrotCommandsTest, ADisconnectAskedForReleasesATemporaryEndpointNoOneElseUses) {
  Connected(kNode);
  const uint32_t temp = manager->CreateTempUDPEP();
  const uint32_t shared = manager->CreateTempUDPEP();
  Status(kPeer, temp, 10);
  Status(kPeer + 1, shared, 10);
  Status(kPeer + 2, shared, 10);
  Status(kPeer + 3, 2, 10);  // over a local endpoint
  for (uint32_t peer : {kPeer, kPeer + 1, kPeer + 3}) {
    Server(U16(101) + "MAINID=65537;MainCmd=10;ZYID=65537;DSTZYID=" + std::to_string(peer));
  }
  Server(U16(101) + "MAINID=65537;MainCmd=10;ZYID=65599;DSTZYID=" + std::to_string(kPeer + 2));  // not ours
  EXPECT_FALSE(manager->HasEndpoint(temp));
  EXPECT_TRUE(manager->HasEndpoint(shared));  // still serves kPeer + 2
  EXPECT_TRUE(manager->HasEndpoint(2));
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_EQ(s.dstEP.count(kPeer), 0u);
  EXPECT_EQ(s.dstEP.count(kPeer + 2), 1u);
  EXPECT_EQ(Lines("connect").size(), 0u);
}

TEST_F(EPZembrotCommandsTest, APeersAcceptAndAPublicAddressReplyGoToTheRouter) {
  Connected(kNode);
  Deliver(*manager, 2, RTS_CONNECT_ACK, "Ip=192.168.7.7;Prot=5000", kPeer);
  Deliver(*manager, 3, RTS_CONNECT_ACK, "Ip=203.0.113.7;Prot=5000", kPeer + 1);
  Deliver(*manager, 2, RTS_NATREPLY, "Ip=203.0.113.8;Prot=6000");
  ASSERT_TRUE(Drain(*manager));
  const std::vector<std::string> sends = Lines("send ");
  ASSERT_EQ(sends.size(), 3u);
  // "send <dst> " then u16 101 and the text.
  auto text = [](const std::string& line) {
    return ZyCmdPacket(line.substr(line.find(' ', 5) + 3)).PacketToCompactString();
  };
  EXPECT_EQ(text(sends[0]), "Ip=192.168.7.7;Prot=5000;ZYID=65537;EPID=2;DSTZYID=70002;HPOTO=14;MainCmd=11;ConLan=1");
  EXPECT_EQ(text(sends[1]), "Ip=203.0.113.7;Prot=5000;ZYID=65537;EPID=3;DSTZYID=70003;HPOTO=14;MainCmd=11;ConLan=0");
  EXPECT_EQ(text(sends[2]), "Ip=203.0.113.8;Prot=6000;ZYID=65537;EPID=2;HPOTO=14;MainCmd=15");
}

TEST_F(EPZembrotCommandsTest, ARelayedRegistrationAtTheRegisteringNode) {
  Connected(0);
  _RTSHead head;
  head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  std::string data = U16(0) + U32(0) + "ServerIP=203.0.113.1;ServerPort=3478";
  manager->DowitchSYSSuccess(1, kNode, head, data.data(), static_cast<uint16_t>(data.size()));
  EXPECT_EQ(manager->GetSelfZYID(), kNode);
  std::string refused = U16(0) + U32(0) + "x";
  RecordingHost other;
  EPZembrot fresh(&other, 0, true, &factory);
  fresh.DowitchSYSFail(1, kNode, head, refused.data(), static_cast<uint16_t>(refused.size()));
  // The host finds the code at offset 9, as with a 334 from the server: 9
  // bytes of room for the head, 334 (or 335) and the text. It hears it on
  // the manager's thread.
  ASSERT_TRUE(transport_test::WaitFor([&] { return !host.Data().empty() && !other.Data().empty(); }, 60000));
  const std::string room(9, '\0');
  EXPECT_EQ(host.Data(), (std::vector<std::string>{room + U16(334) + "ServerIP=203.0.113.1;ServerPort=3478"}));
  EXPECT_EQ(other.Data(), (std::vector<std::string>{room + U16(335) + "x"}));
}

// A pipe 9 on route 1 along the path D (index 0), R (1), O (2); R is
// reached over endpoint 2, the others over endpoint 3.
constexpr uint32_t kD = 65601, kR = 65602, kO = 65603;
std::string SetUpStep(unsigned pos, const std::string& extra = "") {
  return "MainCmd=5;ZYSIZE=3;PIPEID=9;DSTZYID=65601;Pos=" + std::to_string(pos) +
         ";ZYID=65603;ROUNTID=1;ZYID0=65601;ZYID1=65602;ZYID2=65603" + extra;
}
// The step as forwarded: addressed to the next node, one position on.
std::string Step(uint32_t to, unsigned pos) { return "MAINID=" + std::to_string(to) + ";" + SetUpStep(pos); }

TEST_F(EPZembrotCommandsTest, ASetUpStepBuildsTheTablesAtTheDestinationARelayAndTheOrigin) {
  struct Case {
    uint32_t self;
    unsigned pos;
    std::vector<uint32_t> next;
    uint32_t pre;
    bool bound, running;
    std::vector<uint32_t> storeDsts;
    std::vector<std::string> options;  // 23 on the endpoints
    std::vector<std::pair<uint32_t, std::string>> texts;
  };
  const std::string onD = "set 23 via 3 PIPEID=9;ZYID=65601", onR = "set 23 via 2 PIPEID=9;ZYID=65602",
                    onO = "set 23 via 3 PIPEID=9;ZYID=65603";
  const Case cases[] = {
      {kD, 0, {}, kR, true, false, {}, {onR}, {{kR, Step(kR, 1)}}},
      {kR, 1, {kD}, kO, false, false, {}, {onD, onO}, {{kO, Step(kO, 2)}}},
      {kO, 2, {kR}, 0, false, true, {kD}, {onR},
       {{kO, "ZYID=65603;PIPEID=9;DSTZYID=65601;ROUNTID=1;MainCmd=20"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self);
    ConnectedOnPath(c.self, kR, {kD, kO});
    Lines("");
    Router(SetUpStep(c.pos));
    EXPECT_EQ(Lines("set 23", true), c.options);
    EXPECT_EQ(RouterTexts(), c.texts);
    WithTables([&](PipeTables& t) {
      std::vector<uint32_t> next;
      EXPECT_TRUE(t.GetDstListFromPipeAndRouter(next, 9, 1));
      EXPECT_EQ(next, c.next);
      EXPECT_EQ(t.GetPreIDFromPipeAndRouter(9, 1), c.pre);
      EXPECT_EQ(t.IsBind(9), c.bound);
      if (c.bound) {
        EXPECT_EQ(t.BoundPipes().at(9), kO);
      }
      EXPECT_EQ(t.FindPipeRunRountID(9), c.running);
      EXPECT_EQ(t.GetNextFromPipeIDAndDstRouter(9, kD, 1), c.self == kD ? 0u : c.next.front());
      EXPECT_NE(t.FindPipeManger(9), nullptr);
    });
    EXPECT_EQ(manager->Pipes().Stores().GetDstListFromNoLostDataBuf(9), c.storeDsts);
    manager.reset();
  }
}

// The router removes a pipe at its origin with one 8 for each route: the host
// hears 14 once, from the 8 that leaves nothing, and not for a repeated one.
TEST_F(EPZembrotCommandsTest, AnOriginWithTwoRoutesHearsOne14WhenTheLastGoes) {
  const std::string route2 = "MainCmd=5;ZYSIZE=3;PIPEID=9;DSTZYID=65601;Pos=2;ZYID=65603;ROUNTID=2;"
                             "ZYID0=65601;ZYID1=65602;ZYID2=65603";
  const std::string remove1 = "MainCmd=8;PIPEID=9;ZYID=65603;DSTZYID=65601;NEXTID=65602;ROUNTID=1";
  const std::string remove2 = "MainCmd=8;PIPEID=9;ZYID=65603;DSTZYID=65601;NEXTID=65602;ROUNTID=2";
  ConnectedOnPath(kO, kR, {kD, kO});
  Router(SetUpStep(2));
  Router(route2);
  const std::size_t before = host.Statuses().size();
  Router(remove1);
  EXPECT_EQ(host.Statuses().size(), before) << "a route is left";
  Router(remove2);
  Router(remove2);
  const Statuses statuses = host.Statuses();
  EXPECT_EQ(Statuses(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end()), (Statuses{{9, 14}}));
}

TEST_F(EPZembrotCommandsTest, SetUpStepsThatCannotBeTakenAnswer21AndChangeNothing) {
  const std::string fail = "ZYID=65603;PIPEID=9;DSTZYID=65601;ROUNTID=1;MainCmd=21";
  struct Case {
    const char* what;
    std::string text;
    bool connectD;  // the relay's next hop has a connection
    std::string answer;
  };
  const Case cases[] = {
      {"no size", "MainCmd=5;ZYSIZE=0;PIPEID=9;DSTZYID=65601;Pos=1;ZYID=65603;ROUNTID=1", true, fail},
      {"no pipe", "MainCmd=5;ZYSIZE=3;PIPEID=0;DSTZYID=65601;Pos=1;ZYID=65603;ROUNTID=1;ZYID1=65602", true,
       "ZYID=65603;PIPEID=0;DSTZYID=65601;ROUNTID=1;MainCmd=21"},
      {"past the end", SetUpStep(4), true, fail},
      {"at the end, not the origin", SetUpStep(3), true, fail},
      {"a size beyond the cap", "MainCmd=5;ZYSIZE=65535;PIPEID=9;DSTZYID=65601;Pos=64;ZYID=65603;ROUNTID=1", true,
       fail},
      {"no connection toward the destination", SetUpStep(1), false, fail},
      {"no connection toward the origin", SetUpStep(1, ";ZYID2=70999"), true, fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connected(kR);
    if (c.connectD) Status(kD, 2, 10);
    Status(kO, 3, 10);
    Lines("");
    Router(c.text);
    const std::vector<std::pair<uint32_t, std::string>> texts = RouterTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].second, c.answer);
    EXPECT_EQ(texts[0].first, kR);  // over the server connection
    manager.reset();
  }
}

TEST_F(EPZembrotCommandsTest, RemovalLeavesNoPipeTablesOrStoreAtAnyNode) {
  struct Case {
    uint32_t self;
    unsigned pos;
    std::vector<std::string> removal;
    Statuses statuses;  // what the removal gives the host
  };
  const Case cases[] = {
      {kD, 0, {"MainCmd=8;PIPEID=9;ZYID=65601;DSTZYID=65601;NEXTID=0;ROUNTID=1"}, {{9, 14}}},
      {kR, 1, {"MainCmd=6;PIPEID=9;ZYID=65602;DSTZYID=65601;NEXTID=65601;ROUNTID=1"}, {}},
      {kO,
       2,
       {"MainCmd=8;PIPEID=9;ZYID=65603;DSTZYID=65601;NEXTID=65602;ROUNTID=1",
        "MainCmd=31;PIPEID=9;ZYID=65603;DSTZYID=65601", "MainCmd=33;PIPEID=9;ROUNTID=0"},
       {{9, 14}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self);
    ConnectedOnPath(c.self, kR, {kD, kO});
    Router(SetUpStep(c.pos));
    // A removal for another node, or without pipe, changes nothing.
    Router("MainCmd=6;PIPEID=9;ZYID=70999;DSTZYID=65601;NEXTID=65601;ROUNTID=1");
    Router("MainCmd=8;PIPEID=0;ZYID=" + std::to_string(c.self) + ";DSTZYID=65601;NEXTID=65601;ROUNTID=1");
    EXPECT_TRUE(WithTables([](PipeTables& t) { return t.Knows(9); }));
    Lines("");
    const std::size_t before = host.Statuses().size();
    for (const std::string& text : c.removal) Router(text);
    EXPECT_TRUE(WithTables([](PipeTables& t) { return t.IsEmpty(); }));
    EXPECT_TRUE(manager->Pipes().Stores().IsEmpty());
    const Statuses statuses = host.Statuses();
    EXPECT_EQ(Statuses(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end()), c.statuses);
    // Unregistered from the endpoint toward the next hop, or toward the
    // previous hop when the entry went.
    EXPECT_FALSE(Lines("set 24").empty());
    manager.reset();
  }
}

// Whatever ends a pipe at a node when nobody is left to move or close it (the
// server connection made anew or refused, a hop's connection lost while the
// server connection is down) takes it from every table and store; its ends
// hear 14 once, a relay nothing. A hop lost while the server connection is
// up is the router's to repair, and the server's loss alone leaves a pipe
// that does not go through it.
TEST_F(EPZembrotCommandsTest, APipeEndsWhereNothingIsLeftToRepairItAndItsEndsHearItOnce) {
  struct Case {
    const char* what;
    std::function<void(uint32_t lostHop)> events;
    bool ends;
  };
  const auto serverLost = [this](uint32_t) { Status(0, 1, 7); };
  const auto hopLost = [this](uint32_t hop) { Status(hop, hop == kR ? 2 : 3, 7); };
  const Case cases[] = {
      {"the server connection is lost", serverLost, false},
      {"a hop is lost while the server connection is up", hopLost, false},
      {"the server connection is lost, then a hop",
       [&](uint32_t hop) {
         serverLost(hop);
         hopLost(hop);
       },
       true},
      {"the server connection is made anew", [this](uint32_t) { manager->DelSysConnect(); }, true},
      {"the server refuses the registration", [this](uint32_t) { Server(U16(335) + "x"); }, true},
  };
  struct At {
    uint32_t self;
    unsigned pos;
    uint32_t lostHop;  // a neighbour on the pipe's route
    bool end;          // an end of the pipe, whose host hears 14
  };
  const At ats[] = {{kD, 0, kR, true}, {kR, 1, kO, false}, {kO, 2, kR, true}};
  for (const Case& c : cases) {
    for (const At& at : ats) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at.self));
      ConnectedOnPath(at.self, kR, {kD, kO});
      Router(SetUpStep(at.pos));
      const std::size_t before = host.Statuses().size();
      c.events(at.lostHop);
      if (!c.ends) {
        EXPECT_TRUE(WithTables([](PipeTables& t) { return t.Knows(9); })) << "ended though it can be repaired";
        manager.reset();
        continue;
      }
      EXPECT_TRUE(WithTables([](PipeTables& t) { return t.IsEmpty(); }));
      EXPECT_TRUE(manager->Pipes().Stores().IsEmpty());
      // What a call of the test's queued reaches the host on the manager's
      // thread.
      ASSERT_TRUE(Drain(*manager));
      const Statuses statuses = host.Statuses();
      const Statuses told(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end());
      EXPECT_EQ(std::count(told.begin(), told.end(), std::pair<unsigned, unsigned short>{9, 14}), at.end ? 1 : 0);
      manager.reset();
    }
  }
}

// A writer waiting for room in the store of a pipe that ends returns with a
// failure at once, and what the store held is gone with it.
TEST_F(EPZembrotCommandsTest, AWriterWaitingInTheStoreOfAPipeThatEndsReturnsWithAFailure) {
  ConnectedOnPath(kO, kR, {kD, kO});
  Router(SetUpStep(2));
  char data[] = "abc";
  _ZYPacketInfo info;
  info.type = 5;
  info.level = 0;
  info.id = 9;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(manager->WritePipeData(info, data, 3), 0);
  std::atomic<bool> entered{false};
  auto writer = std::async(std::launch::async, [&] {
    entered = true;
    return manager->WritePipeData(info, data, 3);
  });
  ASSERT_TRUE(transport_test::WaitFor([&] { return entered.load(); }, 10000));
  manager->DelSysConnect();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the writer still waits";
  EXPECT_EQ(writer.get(), -1);
  EXPECT_TRUE(manager->Pipes().Stores().IsEmpty());
  EXPECT_EQ(manager->WritePipeData(info, data, 3), -1) << "a write to the pipe that ended";
}

TEST_F(EPZembrotCommandsTest, APeerConnectTriesTheAddressesOfItsKind) {
  constexpr uint32_t kTemp = 4;  // after the three local endpoints
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> tries;  // test connects and connects
    bool tempKept;
    bool fails;  // MainCmd 12 for the peer
  };
  const Case cases[] = {
      {"local addresses (3)",
       "IPTYPE=3;LOCALCNT=2;MCUIP_0=192.168.5.5;MCUPORT_0=6000;MCUPOTO_0=14;MCUIP_1=;MCUPORT_1=6001;MCUPOTO_1=14",
       {"test MainCmd=14;DSTZYID=70002;Ip=192.168.5.5;Prot=6000;DATAID=1;EPID=1",
        "test MainCmd=14;DSTZYID=70002;Ip=192.168.5.5;Prot=6000;DATAID=1;EPID=2",
        "test MainCmd=14;DSTZYID=70002;Ip=192.168.5.5;Prot=6000;DATAID=1;EPID=3",
        "test MainCmd=14;DSTZYID=70002;Ip=192.168.5.5;Prot=6000;DATAID=1;EPID=4"},
       true,
       false},
      {"NAT addresses (2), only TCP", "IPTYPE=2;LOCALCNT=1;NATIP_0=203.0.113.7;NATPORT_0=8000;NATPOTO_0=3",
       {"connect 203.0.113.7:8000 via 5"},
       false,
       false},
      {"another kind (5)", "IPTYPE=5;LOCALCNT=1;NATIP_0=203.0.113.7;NATPORT_0=8000;NATPOTO_0=14", {}, false, true},
      {"no valid address", "IPTYPE=2;LOCALCNT=2;NATIP_0=203.0.113.7;NATPORT_0=0;NATPOTO_0=14;NATIP_1=10.0.0.1", {},
       false, true},
      {"an address past the cap",
       "IPTYPE=2;LOCALCNT=4000000000;NATIP_64=203.0.113.7;NATPORT_64=8000;NATPOTO_64=3", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connected(kNode);
    Router("MainCmd=9;ZYID=65537;DSTZYID=70002;" + c.text);
    std::vector<std::string> tries = Lines("test ", true);
    for (const std::string& line : Lines("connect ", true)) tries.push_back(line);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(manager->HasEndpoint(kTemp), c.tempKept);
    std::vector<std::pair<uint32_t, std::string>> texts = RouterTexts();
    if (c.fails) {
      EXPECT_EQ(texts, (std::vector<std::pair<uint32_t, std::string>>{
                           {kNode, "MainCmd=12;ZYID=65537;DSTZYID=70002"}}));
      EXPECT_EQ(manager->TakeSnapshot().candidates.count(70002), 0u);
    } else {
      EXPECT_TRUE(texts.empty());
      EXPECT_EQ(manager->TakeSnapshot().candidates.count(70002), 1u);
    }
    manager.reset();
  }
}

TEST_F(EPZembrotCommandsTest, NatTriesGoToEachLocalEndpointAndTheSwitchReportListsThem) {
  Connected(kNode);
  Router("MainCmd=28;ZYID=65537;DSTZYID=70002;LOCALCNT=2;NATIP_0=203.0.113.7;NATPORT_0=8000;NATIP_1=203.0.113.8;"
         "NATPORT_1=8001");
  std::vector<std::string> expected;
  for (int epid = 1; epid <= 3; ++epid) {
    for (int i = 0; i < 2; ++i) {
      expected.push_back("set 19 via " + std::to_string(epid) + " MainCmd=28;ZYID=65537;DSTZYID=70002;EPID=" +
                         std::to_string(epid) + ";NATIP=203.0.113." + std::to_string(7 + i) + ";NATPORT=" +
                         std::to_string(8000 + i));
    }
  }
  EXPECT_EQ(Lines("set 19"), expected);  // and nothing else was sent

  manager->SetLocalAddressSource([] { return std::vector<std::string>{"192.168.1.20", "203.0.113.9"}; });
  manager->SendMCUInfoToSwitch(7, 2);
  const std::vector<std::pair<uint32_t, std::string>> texts = RouterTexts();
  ASSERT_EQ(texts.size(), 1u);
  // The default endpoints listen on every address: the public one stands for each.
  EXPECT_EQ(texts[0].second,
            "MainCmd=18;AsCode=7;AsType=2;McuNum=3;McuPortN0=4321;McuIpN0=203.0.113.9;McuPotoN0=14;"
            "McuPortN1=4321;McuIpN1=203.0.113.9;McuPotoN1=14;McuPortN2=4321;McuIpN2=203.0.113.9;McuPotoN2=14");

  ZyCmdPacket proxy("ServerIP=198.51.100.77;ServerPort=9000");
  manager->ConnectMediaProxy(proxy);
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_EQ(s.srvIP, "198.51.100.77");
  EXPECT_EQ(s.srvPort, 9000);
  EXPECT_TRUE(Lines("connect").empty());
}

}  // namespace ep_zembrot_commands_test_cpp
}  // namespace
