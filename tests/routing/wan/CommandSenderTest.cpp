// Which connection a node takes the server's packets and the router's texts
// from, over fake transports: a registered node whose server connection is
// on endpoint 1, with one peer on an endpoint of its own and one on the
// server's endpoint (the WAN UDP transport names the connection a command
// came on in its head). A peer's 334, 335 and router orders are refused and
// change nothing; the server's are obeyed; a set-up step a peer forwards is
// taken. Before the first 334 and at a system node the same rules hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorix/RTSHead.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace {
namespace command_sender_test_cpp {

using namespace zembrot_test;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

constexpr uint32_t kServer = 5;
constexpr uint32_t kNode = 65537;
constexpr uint32_t kPeer = 70002;  // on endpoint 2, its own
constexpr uint32_t kNear = 70003;  // on endpoint 1, beside the server
constexpr uint32_t kServerEP = 1;
constexpr uint32_t kPipe = 9;

std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Text(const std::string& text) { return U16(101) + text; }

class CommandSenderTest : public ConPriorityTest {
 protected:
  void TearDown() override {
    manager.reset();
    ConPriorityTest::TearDown();
  }
  // A node connected to the server over endpoint 1 (of three) and accepted
  // by it, without an id yet.
  void Accepted() {
    manager = std::make_unique<EPZembrot>(&host, 0, true, &factory);
    g_nConPriority = CONPRIORITY_UDP;
    ASSERT_TRUE(manager->CreateLocalSrv());
    _ZYHOSTInfo server = Host("198.51.100.1", 7000, ZYHOST_UDP_CENTER);
    manager->AddRemoteHostInfo(server, 0, 1, 0, 0);
    ASSERT_TRUE(manager->CommitRemoteHostInfo(0, false));
    From(kServerEP, 0, RTS_SRVCMD, "Status=0;DSTZYID=0;Ip=198.51.100.1;Prot=7000;DATAID=1;EPID=1");
    From(kServerEP, kServer, RTS_CONNECT_ACK, "Ip=198.51.100.1");
    Status(0, kServerEP, 9);
  }
  // Accepted(), registered as kNode, with both peers connected and the pipe
  // kPipe running from this node to kPeer on route 1: its set-up step came
  // from kPeer, the pipe's destination, as forwarded steps do.
  void Registered() {
    Accepted();
    FromServer(U16(334) + U32(kNode) + "ServerIP=;ServerPort=0");
    ASSERT_EQ(manager->GetSelfZYID(), kNode);
    Status(kPeer, 2, 10);
    Status(kNear, kServerEP, 10);
    From(2, kPeer, RTS_OCMD, Text(SetUpStepText(kPipe, 1, {kPeer, kNode}, 1)));
    FromServer(Text(PipeRunsText(kNode, kPipe)));
    ASSERT_TRUE(SendsOnPipe(*manager, kPipe));
  }

  void From(uint32_t epid, uint32_t id, uint8_t msgClass, const std::string& payload) {
    Deliver(*manager, epid, msgClass, payload, id);
    ASSERT_TRUE(Drain(*manager));
  }
  void FromServer(const std::string& payload) { From(kServerEP, kServer, RTS_OCMD, payload); }
  void Status(uint32_t dst, uint32_t epid, uint16_t status) {
    manager->OnUpdateEPStatus(dst, epid, status);
    ASSERT_TRUE(Drain(*manager));
  }

  // What a command could change at the node, as one text: its ids, tables,
  // endpoints and candidates, the pipe, what its host heard and what it asked
  // of its transports.
  std::string State() {
    const EPZembrot::Snapshot s = manager->TakeSnapshot();
    std::ostringstream out;
    out << "self " << s.selfZYID << " sys " << s.sysZYID << " endpoints " << s.endpoints << " dst";
    for (const auto& [dst, epid] : s.dstEP) out << " " << dst << ":" << epid;
    out << " router";
    for (const auto& [id, epid] : s.sysRouter) out << " " << id << ":" << epid;
    out << " local " << s.localEPIDs.size() << " candidates " << s.candidates.size();
    {
      std::lock_guard<std::recursive_mutex> hold(manager->TableLock());
      PipeTables& tables = manager->Pipes().Tables();
      std::vector<uint32_t> next;
      tables.GetDstListFromPipeAndRouter(next, kPipe, 1);
      out << " pipe sends " << tables.FindPipeRunRountID(kPipe) << " next " << next.size() << " stores "
          << manager->Pipes().Stores().GetDstListFromNoLostDataBuf(kPipe).size();
    }
    out << " host " << host.Statuses().size() << "/" << host.Data().size();
    std::lock_guard<std::mutex> hold(factory.lock);
    out << " transports " << factory.calls.size();
    return out.str();
  }

  FakeTransportFactory factory;
  RecordingHost host;
  std::unique_ptr<EPZembrot> manager;
};

// What a peer might send a node, as the server or the router would.
struct Hostile {
  const char* what;
  std::string payload;
  RefusedCommands::Kind kind;
};
std::vector<Hostile> HostilePackets() {
  using Kind = RefusedCommands::Kind;
  const std::string self = "MAINID=65537;";
  return {
      {"334, a new id", U16(334) + U32(0x9999) + "ServerIP=203.0.113.66;ServerPort=3478", Kind::Registration},
      {"335, every endpoint deleted", U16(335) + "x", Kind::Refusal},
      {"7, the pipe runs", Text(self + "MainCmd=7;PIPEID=9"), Kind::Order},
      {"8, the pipe stops", Text(self + "MainCmd=8;PIPEID=9;ZYID=65537;DSTZYID=70002;NEXTID=70002;ROUNTID=1"),
       Kind::Order},
      {"6, a hop removed", Text(self + "MainCmd=6;PIPEID=9;ZYID=65537;DSTZYID=70002;NEXTID=70002;ROUNTID=1"),
       Kind::Order},
      {"9, connect elsewhere",
       Text(self + "MainCmd=9;ZYID=65537;DSTZYID=70009;IPTYPE=2;LOCALCNT=1;NATIP_0=203.0.113.66;NATPORT_0=9000;"
                   "NATPOTO_0=14"),
       Kind::Order},
      {"10, a peer dropped", Text(self + "MainCmd=10;ZYID=65537;DSTZYID=70002"), Kind::Order},
      {"28, NAT tries",
       Text(self + "MainCmd=28;ZYID=65537;DSTZYID=70009;LOCALCNT=1;NATIP_0=203.0.113.66;NATPORT_0=9000"),
       Kind::Order},
      {"31, a destination leaves", Text(self + "MainCmd=31;ZYID=65537;PIPEID=9;DSTZYID=70002"), Kind::Order},
      {"33, the route moved away", Text(self + "MainCmd=33;PIPEID=9;ROUNTID=0"), Kind::Order},
      {"a text for another node", Text("MAINID=65538;MainCmd=7;PIPEID=9"), Kind::OtherText},
      {"another code", U16(77) + "x", Kind::OtherCode},
  };
}

TEST_F(CommandSenderTest, APeersServerPacketsAndRouterOrdersAreRefusedAndChangeNothing) {
  struct Sender {
    const char* what;
    uint32_t epid;
    uint32_t id;
  };
  // A peer on an endpoint of its own, one beside the server session that
  // the transport names, and one that writes the server's id into its head
  // on an endpoint of its own.
  const Sender senders[] = {{"own endpoint", 2, kPeer}, {"server's endpoint", kServerEP, kNear},
                            {"the server's id on its own endpoint", 2, kServer}};
  for (const Sender& sender : senders) {
    for (const Hostile& packet : HostilePackets()) {
      SCOPED_TRACE(std::string(sender.what) + ": " + packet.what);
      Registered();
      const std::string before = State();
      From(sender.epid, sender.id, RTS_OCMD, packet.payload);
      EXPECT_EQ(State(), before);
      const RefusedCommands refused = manager->TakeSnapshot().refusedCommands;
      EXPECT_EQ(refused.Of(packet.kind), 1u);
      EXPECT_EQ(refused.Total(), 1u);
      manager.reset();
    }
  }
}

TEST_F(CommandSenderTest, TheServerConnectionIsObeyed) {
  Registered();
  // A text for another node goes to the host as it came.
  const std::string other = Text("MAINID=65538;MainCmd=7;PIPEID=9");
  FromServer(other);
  EXPECT_EQ(host.Payloads().back(), other);
  FromServer(Text("MAINID=65537;MainCmd=28;ZYID=65537;DSTZYID=70009;LOCALCNT=1;NATIP_0=203.0.113.66;NATPORT_0=9000"));
  {
    std::lock_guard<std::mutex> hold(factory.lock);
    EXPECT_EQ(std::count_if(factory.log.begin(), factory.log.end(),
                            [](const std::string& line) { return line.rfind("set 19 ", 0) == 0; }),
              3);
  }
  FromServer(Text("MAINID=65537;MainCmd=33;PIPEID=9;ROUNTID=0"));
  EXPECT_FALSE(SendsOnPipe(*manager, kPipe));
  FromServer(U16(334) + U32(0x20000) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), 0x20000u);
  FromServer(U16(335) + "x");
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  EXPECT_EQ(manager->TakeSnapshot().endpoints, 0u);
  EXPECT_EQ(manager->TakeSnapshot().refusedCommands.Total(), 0u);
}

TEST_F(CommandSenderTest, ASetUpStepAPeerForwardsIsTaken) {
  // A pipe from this node to kNear, which sits on the server's endpoint: the
  // step kNear forwards sets the pipe up, and the origin tells the router
  // (server 5).
  Registered();
  constexpr uint32_t kOther = 10;
  From(kServerEP, kNear, RTS_OCMD, Text(SetUpStepText(kOther, 1, {kNear, kNode}, 1)));
  EXPECT_TRUE(SendsOnPipe(*manager, kOther));
  EXPECT_EQ(manager->TakeSnapshot().refusedCommands.Total(), 0u);
  std::lock_guard<std::mutex> hold(factory.lock);
  EXPECT_NE(std::find_if(factory.log.begin(), factory.log.end(),
                         [](const std::string& line) {
                           return line.rfind("send 5 ", 0) == 0 && line.find("PIPEID=10") != std::string::npos &&
                                  line.find("MainCmd=20") != std::string::npos;
                         }),
            factory.log.end());
}

TEST_F(CommandSenderTest, BeforeTheFirst334OnlyTheAcceptedServerGivesTheId) {
  Accepted();
  From(2, kPeer, RTS_OCMD, U16(334) + U32(0x9999) + "ServerIP=;ServerPort=0");
  From(kServerEP, kNear, RTS_OCMD, U16(334) + U32(0x9999) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  EXPECT_TRUE(host.Data().empty());
  FromServer(U16(334) + U32(kNode) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), kNode);
  EXPECT_EQ(host.Data().size(), 1u);

  // The accept alone (its connect status not handled yet) already names the
  // server's connection.
  manager.reset();
  manager = std::make_unique<EPZembrot>(&host, 0, true, &factory);
  ASSERT_TRUE(manager->CreateLocalSrv());
  From(kServerEP, kServer, RTS_CONNECT_ACK, "Ip=198.51.100.1");
  From(kServerEP, kNear, RTS_OCMD, U16(334) + U32(0x9999) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  FromServer(U16(334) + U32(kNode) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), kNode);

  // Candidates of two transports may race: the accept came on endpoint 1,
  // the connect status (the one the node writes to the router on) on
  // endpoint 3. Both are the server's.
  manager.reset();
  manager = std::make_unique<EPZembrot>(&host, 0, true, &factory);
  ASSERT_TRUE(manager->CreateLocalSrv());
  From(kServerEP, kServer, RTS_CONNECT_ACK, "Ip=198.51.100.1");
  Status(0, 3, 9);
  From(2, kServer, RTS_OCMD, U16(334) + U32(0x9999) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  From(3, kServer, RTS_OCMD, U16(334) + U32(kNode) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), kNode);
}

TEST_F(CommandSenderTest, APeersAcceptUnderASystemIdDoesNotMakeItTheSystemNode) {
  // The server connection came up over a tunnel, which names no id: the
  // node knows its server by its endpoint alone and registers there.
  manager = std::make_unique<EPZembrot>(&host, 0, true, &factory);
  g_nConPriority = CONPRIORITY_TCP;
  ASSERT_TRUE(manager->CreateLocalSrv());
  Status(0, kServerEP, 9);
  From(kServerEP, 0, RTS_CONNECT_ACK, "Ip=198.51.100.1");
  From(kServerEP, 0, RTS_OCMD, U16(334) + U32(kNode) + "ServerIP=;ServerPort=0");
  ASSERT_EQ(manager->GetSelfZYID(), kNode);
  ASSERT_EQ(manager->TakeSnapshot().sysZYID, 0u);
  // A peer the node dialled on endpoint 2 accepts under a system node's id.
  Status(kPeer, 2, 9);
  From(2, kServer, RTS_CONNECT_ACK, "Ip=203.0.113.9");
  EXPECT_EQ(manager->TakeSnapshot().sysZYID, 0u);
  const std::string before = State();
  From(2, kServer, RTS_OCMD, U16(335) + "x");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(manager->TakeSnapshot().refusedCommands.Of(RefusedCommands::Kind::Refusal), 1u);
  // The server's own packets are still taken.
  FromServer(U16(334) + U32(0x20000) + "ServerIP=;ServerPort=0");
  EXPECT_EQ(manager->GetSelfZYID(), 0x20000u);
}

TEST_F(CommandSenderTest, ASystemNodeHandsNodesTextsToItsHostAndTakesOrdersOnlyFromIt) {
  // The router's own manager: its id is 2, nodes reach it over endpoint 1.
  constexpr uint32_t kRouter = 2;
  manager = std::make_unique<EPZembrot>(&host, kRouter, true, &factory);
  ASSERT_TRUE(manager->CreateLocalSrv());
  Status(kNode, kServerEP, 10);
  const std::string request = U16(333) + "MainCmd=Register";
  const std::string report = Text("MainCmd=12;ZYID=65537;DSTZYID=70002");
  From(kServerEP, 0, RTS_OCMD, request);
  From(kServerEP, kNode, RTS_OCMD, report);
  EXPECT_EQ(host.Payloads(), (std::vector<std::string>{request, report}));
  // A node cannot give the router an id nor order its manager.
  From(kServerEP, kNode, RTS_OCMD, U16(334) + U32(0x9999) + "x=1");
  From(kServerEP, kNode, RTS_OCMD, Text("MAINID=2;MainCmd=7;PIPEID=9"));
  EXPECT_EQ(manager->GetSelfZYID(), kRouter);
  EXPECT_EQ(host.Payloads().size(), 2u);
  EXPECT_TRUE(host.Statuses().empty());
  EXPECT_EQ(manager->TakeSnapshot().refusedCommands.Total(), 2u);
  // Its host's own texts, handed in without an endpoint, are.
  From(0, kRouter, RTS_OCMD, Text("MAINID=2;MainCmd=7;PIPEID=9"));
  EXPECT_EQ(host.Statuses(), (Statuses{{kPipe, 13}}));
}

}  // namespace command_sender_test_cpp
}  // namespace
