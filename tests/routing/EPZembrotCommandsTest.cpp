// The server's packets and the router's texts at a node over fake
// transports: registration accepted and refused, router texts for this node
// and for others, short packets, the local report, the peer disconnect, the
// connect accept and the relayed registration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "quorix/RTSHead.h"
#include "routing/ConPriority.h"
#include "routing/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/ManagerTestSupport.h"

namespace {

using namespace zembrot_test;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

// Peers in the tests are kPeer and the ids just above it. kNode is the id that the server hands
// out or that a node starts with.
constexpr uint32_t kNode = 65537;
constexpr uint32_t kPeer = 70002;

// Copies the value's bytes in the machine's own order. On a little-endian machine 334 (0x014E)
// becomes 4E 01.
std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Runs one node over a factory that logs transport calls and a host that records what reaches it.
// Connected comes first; then a test feeds packets or statuses in and compares the log, the host's
// records and the snapshot.
class EPZembrotCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_nConPriority = CONPRIORITY_UNSET; }
  void TearDown() override {
    // The node goes before the global priority is put back, so it never runs under the changed
    // value. It also has to go before the host and the factory it points to.
    manager.reset();
    g_nConPriority = CONPRIORITY_UNSET;
  }
  // A node with three local UDP endpoints whose server connection came up
  // on endpoint 1 after a direct connect to 198.51.100.1:7000.
  void Connected(uint32_t self) {
    // A self of 0 makes a node that has no id yet and must register; kNode makes one that already
    // has its id.
    manager = std::make_unique<EPZembrot>(&host, self, true, &factory);
    g_nConPriority = CONPRIORITY_UDP;
    ASSERT_TRUE(manager->CreateLocalSrv());
    _ZYHOSTInfo server = Host("198.51.100.1", 7000, ZYHOST_UDP_CENTER);
    manager->AddRemoteHostInfo(server, 0, 1, 0, 0);
    ASSERT_TRUE(manager->CommitRemoteHostInfo(0, false));
    // The connect needs both steps: the server's answer on endpoint 1, then status 9 for
    // destination 0. The host keeps that status, so later checks of Statuses() begin with {0, 9}.
    Answer(1);
    Status(0, 1, 9);
    Lines("");  // forget what came so far
  }
  void Answer(uint32_t epid) {
    Deliver(*manager, epid, RTS_SRVCMD, "Status=0;DSTZYID=0;Ip=198.51.100.1;Prot=7000;DATAID=1;EPID=" +
                                            std::to_string(epid));
    // Drain comes before returning so that callers can check results at once. The helpers return
    // void because gtest's ASSERT macros require it.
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
  // The log lines beginning with `prefix`; the log is emptied.
  std::vector<std::string> Lines(const std::string& prefix) {
    // One hold of the lock covers both the copy and the clear, so a line logged under it cannot
    // fall between them and be lost.
    std::lock_guard<std::mutex> hold(factory.lock);
    std::vector<std::string> lines;
    for (const std::string& line : factory.log) {
      // rfind from position 0 matches only at the start of the line, and an empty prefix matches
      // every line. Lines that do not match are cleared too, so a test gets one look at what has
      // been logged.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    factory.log.clear();
    return lines;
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
  // The four id bytes between the code and the text are taken out before the host sees the packet.
  EXPECT_EQ(payloads[0], U16(334) + text);

  const std::vector<std::string> sets = Lines("set ");
  std::vector<std::string> expected;
  // All three endpoints get the id (26) before any of them gets the server (11); the comparison is
  // on order as well.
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
  // Destination 0 is the server. The body after this prefix is a two-byte code, 101, and then the
  // text.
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
  // Unlike an acceptance, a refusal carries no id to cut out, so the host gets the same bytes.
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
  // MAINID decides: 65538 is not this node, so the whole packet goes up, code included.
  const std::string other = U16(101) + "MAINID=65538;MainCmd=7;PIPEID=5";
  Server(other);
  EXPECT_EQ(host.Payloads(), (std::vector<std::string>{other}));
  Server(U16(101) + "MAINID=65537;MainCmd=7;PIPEID=5");
  // The first pair is left from Connected. The second comes from the text: PIPEID=5 is reported
  // with status 13, and the packet itself is not passed on.
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {5, 13}}));
  EXPECT_EQ(host.Payloads().size(), 1u);
  Server(U16(77) + "x");  // another code goes up unchanged
  EXPECT_EQ(host.Payloads().size(), 2u);
}

TEST_F(EPZembrotCommandsTest, ShortServerPacketsAreDropped) {
  Connected(0);
  // 0x4E is the low byte of 334, so this is a registration cut off after one byte.
  Server(std::string(1, '\x4e'));        // no whole code
  // The code is whole, but only three of the id's four bytes follow.
  Server(U16(334) + std::string(3, 1));  // no whole id
  EXPECT_EQ(manager->GetSelfZYID(), 0u);
  EXPECT_TRUE(host.Payloads().empty());
  EXPECT_TRUE(Lines("set ").empty());
}

TEST_F(EPZembrotCommandsTest, ADisconnectAskedForReleasesATemporaryEndpointNoOneElseUses) {
  Connected(kNode);
  const uint32_t temp = manager->CreateTempUDPEP();
  const uint32_t shared = manager->CreateTempUDPEP();
  // One peer uses temp, two use shared, and a fourth uses local endpoint 2. Only temp is both
  // temporary and without users once the loop has run.
  Status(kPeer, temp, 10);
  Status(kPeer + 1, shared, 10);
  Status(kPeer + 2, shared, 10);
  Status(kPeer + 3, 2, 10);  // over a local endpoint
  for (uint32_t peer : {kPeer, kPeer + 1, kPeer + 3}) {
    Server(U16(101) + "MAINID=65537;MainCmd=10;ZYID=65537;DSTZYID=" + std::to_string(peer));
  }
  // MAINID names this node but ZYID is 65599, so kPeer + 2 keeps its route and with it the shared
  // endpoint.
  Server(U16(101) + "MAINID=65537;MainCmd=10;ZYID=65599;DSTZYID=" + std::to_string(kPeer + 2));  // not ours
  EXPECT_FALSE(manager->HasEndpoint(temp));
  EXPECT_TRUE(manager->HasEndpoint(shared));  // still serves kPeer + 2
  EXPECT_TRUE(manager->HasEndpoint(2));
  const EPZembrot::Snapshot s = manager->TakeSnapshot();
  EXPECT_EQ(s.dstEP.count(kPeer), 0u);
  EXPECT_EQ(s.dstEP.count(kPeer + 2), 1u);
  // Dropping the peers must not start new connects.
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
    // The search starts at 5, past "send ", and finds the space after the destination. Adding 3
    // skips that space and the two code bytes: in "send 0 " the space is at 6, so the text starts
    // at 9.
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
  // The id field is 0, so the id the node takes can only come from the call's kNode argument.
  std::string data = U16(0) + U32(0) + "ServerIP=203.0.113.1;ServerPort=3478";
  manager->DowitchSYSSuccess(1, kNode, head, data.data(), static_cast<uint16_t>(data.size()));
  EXPECT_EQ(manager->GetSelfZYID(), kNode);
  std::string refused = U16(0) + U32(0) + "x";
  RecordingHost other;
  // A second node with its own host keeps the refusal apart from the acceptance above; it has
  // created no endpoints.
  EPZembrot fresh(&other, 0, true, &factory);
  fresh.DowitchSYSFail(1, kNode, head, refused.data(), static_cast<uint16_t>(refused.size()));
  // The host finds the code at offset 9, as with a 334 from the server: 9
  // bytes of room for the head, 334 (or 335) and the text.
  const std::string room(9, '\0');
  EXPECT_EQ(host.Data(), (std::vector<std::string>{room + U16(334) + "ServerIP=203.0.113.1;ServerPort=3478"}));
  EXPECT_EQ(other.Data(), (std::vector<std::string>{room + U16(335) + "x"}));
}

}  // namespace
