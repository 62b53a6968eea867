// The endpoint: which transport a type code makes, how a start fails, what the
// operations ask of the transport and how upcalls reach the manager.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "routing/endpoint/EPNode.h"
#include "tests/routing/FakeTransport.h"

namespace {

using zembrot_test::FakeCall;
using zembrot_test::FakeTransportFactory;
using K = EPTransportKind;

// Drives one endpoint from both sides: downward calls are checked against the call log of a fake
// transport factory, and upward calls against what a recording manager was given. RunNetEP picks
// the transport from the host's type, and the later operations depend on that start. The log lives
// in the factory, so it can still be read after a transport or the endpoint is gone. The last test
// uses real transports instead of the fake.
_ZYHOSTInfo HostOfType(uint16_t type) {
  _ZYHOSTInfo host;
  host.SetHost("127.0.0.1");
  host.type = type;
  return host;
}

// Codes 0, 2, 5, 8 and 11 are gaps within the range, while 17 and 0xFFFF lie beyond it; both
// groups give None.
TEST(EPTransportKindTest, EveryTypeCodeMakesItsTransportAndOutOfRangeCodesMakeNone) {
  const std::vector<std::pair<uint16_t, K>> table = {
      {0, K::None},        {1, K::Broadcast},  {2, K::None},       {3, K::TCPClient},  {4, K::TCPClient},
      {5, K::None},        {6, K::TCPClient},  {7, K::TCPClient},  {8, K::None},       {9, K::TCPServer},
      {10, K::TCPServer},  {11, K::None},      {12, K::TCPServer}, {13, K::TCPServer}, {14, K::UDPCenter},
      {15, K::Multicast},  {16, K::UDPLan},    {17, K::None},      {0xFFFF, K::None},
  };
  for (const auto& [type, kind] : table) EXPECT_EQ(EPTransportKindOf(type), kind) << "type " << type;
}

// A start that returns true does not prove there is a transport: these types succeed without
// asking the factory for one. HasTransport tells the difference, and afterwards sends and connects
// give -1, UpdateZYID gives false and the port reads 0.
TEST(EPNodeTest, TypesWithoutTransportStartAndRefuseToSend) {
  for (uint16_t type : {0, 2, 5, 8, 11, 17}) {
    FakeTransportFactory factory;
    EPNode node(nullptr, 70000, 3, &factory);
    _ZYHOSTInfo host = HostOfType(type);
    EXPECT_TRUE(node.RunNetEP(host)) << type;
    EXPECT_EQ(node.GetProto(), type);
    EXPECT_FALSE(node.HasTransport());
    EXPECT_TRUE(factory.made.empty());
    char byte = 'x';
    _RTSHead head;
    EXPECT_EQ(node.SendNetData(1, 0, &byte, 1, false), -1);
    EXPECT_EQ(node.SendNetData(1, 0, head, &byte, 1, false), -1);
    EXPECT_EQ(node.EPConnect(host, 1), -1);
    ZyCmdPacket packet;
    EXPECT_EQ(node.TestConnect(host, packet, 1), -1);
    EXPECT_FALSE(node.UpdateZYID(5, packet));
    EXPECT_EQ(node.GetEPListenPort(), 0);
    node.DoAddPipe(packet);  // a no-op without transport
  }
}

TEST(EPNodeTest, StartMakesOneTransportAndASecondStartKeepsIt) {
  FakeTransportFactory factory;
  EPNode node(nullptr, 70000, 3, &factory);
  _ZYHOSTInfo host = HostOfType(ZYHOST_UDP_CENTER);
  ASSERT_TRUE(node.RunNetEP(host));
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_EQ(factory.made[0].kind, K::UDPCenter);
  EXPECT_EQ(factory.made[0].ownZYID, 70000u);
  EXPECT_EQ(factory.made[0].epid, 3u);

  _ZYHOSTInfo other = HostOfType(ZYHOST_TCP_SERVER);
  // The second start is refused before the factory is asked, even though the host names another
  // type, so the running transport is neither replaced nor restarted.
  EXPECT_FALSE(node.RunNetEP(other));
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_TRUE(node.HasTransport());
  EXPECT_EQ(factory.calls, (std::vector<FakeCall>{{"run", ZYHOST_UDP_CENTER}}));
}

TEST(EPNodeTest, ATransportThatDoesNotStartIsDeletedAtOnce) {
  FakeTransportFactory factory;
  factory.runs = false;
  EPNode node(nullptr, 1, 1, &factory);
  _ZYHOSTInfo host = HostOfType(ZYHOST_TCP_DIRECT);
  EXPECT_FALSE(node.RunNetEP(host));
  EXPECT_FALSE(node.HasTransport());
  // The deletion is already logged while the node is still alive, so it comes from the failed
  // start and not from the node's destructor.
  EXPECT_EQ(factory.calls, (std::vector<FakeCall>{{"run", ZYHOST_TCP_DIRECT}, {"deleted", 0}}));
}

TEST(EPNodeTest, OperationsReachTheTransportWithTheirCodes) {
  FakeTransportFactory factory;
  auto node = std::make_unique<EPNode>(nullptr, 1, 1, &factory);
  _ZYHOSTInfo host = HostOfType(ZYHOST_UDP_LAN);
  ASSERT_TRUE(node->RunNetEP(host));
  // Forgets the "run" entry, so that the expected list below begins with the first operation.
  factory.calls.clear();

  ZyCmdPacket packet;
  EXPECT_TRUE(node->UpdateZYID(65601, packet));
  // UpdateZYID writes the new id into the caller's packet under "ZYID", so the packet is changed
  // by the call.
  EXPECT_EQ(packet.GetParam("ZYID").GetUInt(), 65601u);
  node->SetStunSrv(packet);
  node->ReleaseEP(packet);
  node->DoTryNAT(packet);
  // 4321 is the fake's answer to the bind port query.
  EXPECT_EQ(node->GetEPListenPort(), 4321);
  node->AddLANInfoGroup(packet);
  node->DelLANInfoGroup(packet);
  node->DoAddPipe(packet);
  node->DoRemPipe(packet);
  node->DoLANInitMacIP(packet);
  node->SetSelZYID(packet);
  node->SetMULNetInfo(packet);
  EXPECT_EQ(node->EPConnect(host, 9), 4);
  node->EPReConnect(9);
  node->EPDisConnect(9);
  EXPECT_EQ(node->TestConnect(host, packet, 9), 3);
  char data[3] = {1, 2, 3};
  _RTSHead head;
  EXPECT_EQ(node->SendNetData(9, 2, data, 3, false), 3);
  EXPECT_EQ(node->SendNetData(9, 2, head, data, 3, true), 3);
  // An empty or null buffer is refused by the endpoint itself: these two calls return -1 and leave
  // no "send" entry in the expected list.
  EXPECT_EQ(node->SendNetData(9, 2, data, 0, false), -1);
  EXPECT_EQ(node->SendNetData(9, 2, nullptr, 3, false), -1);
  // Destroying the node before the comparison puts the transport's deletion at the end of the log.
  node.reset();

  // The log is compared in call order. Most packet operations become a "set" of one option code,
  // but AddLANInfoGroup goes out as a "get", although its counterpart DelLANInfoGroup is a "set".
  // ReleaseEP arrives as NETOPT_SYS_FAIL.
  const std::vector<FakeCall> expected = {
      {"set", NETOPT_UPDATE_ZYID}, {"set", NETOPT_STUN_SERVER}, {"set", NETOPT_SYS_FAIL},
      {"set", NETOPT_TRY_NAT},     {"get", NETOPT_BIND_PORT},   {"get", NETOPT_ADD_LAN_EP},
      {"set", NETOPT_REM_LAN_EP},  {"set", NETOPT_ADD_PIPE},    {"set", NETOPT_REM_PIPE},
      {"set", NETOPT_SELF_MACIP},  {"set", NETOPT_SELF_ZYID},   {"set", NETOPT_BROADCAST_NET},
      {"connect", 9},              {"reconnect", 9},            {"disconnect", 9},
      {"test", 9},                 {"send", 9},                 {"sendhead", 9},
      {"deleted", 0},
  };
  EXPECT_EQ(factory.calls, expected);
}

// Keeps what the endpoint reports, in order of arrival. It has no lock, which is enough here
// because the test makes the upcalls on its own thread.
class RecordingManager : public EPNodeMessage {
 public:
  void OnUpdateEPStatus(uint32_t dst, uint32_t epid, uint16_t status) override {
    statuses.emplace_back(dst, epid, status);
  }
  void OnReceiveData(uint32_t epid, uint16_t level, _RTSHead& head, char* data, uint16_t length) override {
    // The bytes are copied by length, so the record does not depend on the caller's buffer and
    // would keep embedded zeros.
    received.push_back({epid, level, head.GetID(), std::string(data, length)});
  }
  struct Received {
    uint32_t epid;
    uint16_t level;
    uint32_t headId;
    std::string data;
    // Lets whole vectors of records be compared with one EXPECT_EQ.
    bool operator==(const Received&) const = default;
  };
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> statuses;
  std::vector<Received> received;
};

// Data upcalls carry no endpoint id of their own, so the node adds its own, 7; the level, the head
// and the length pass through. No factory is needed because the node is never started.
TEST(EPNodeTest, UpcallsReachTheManagerTaggedWithTheEndpoint) {
  RecordingManager manager;
  EPNode node(&manager, 70000, 7, nullptr);
  _RTSHead head;
  head.SetID(42);
  char data[] = "abc";

  node.OnTCPReceiveDataBuf(1, head, data, 3);
  node.OnTCPReceiveDataBuf(99u, data, 3);  // raw: not taken
  node.OnTCPSrvReceiveBuf(2, head, data, 2);
  node.OnTCPSrvReceiveBuf(99u, data, 3);  // raw: not taken
  node.OnBDReceiveDataBuf(3, head, data, 1);
  node.OnMULReceiveDataBuf(0, head, data, 3);
  node.OnUDPLanReceiveDataBuf(1, head, data, 3);
  node.OnUDPReceiveDataBuf(2, head, data, 3);
  node.OnUDPSrvReceiveBuf(3, head, data, 3);
  // The manager's length is a uint16_t, in which -1 would become 65535, so a negative length must
  // be stopped before the conversion. Ten upcalls are made and seven arrive: this one and the two
  // raw ones are missing.
  node.OnUDPReceiveDataBuf(2, head, data, -1);  // never handed up cut short
  const std::vector<RecordingManager::Received> expected = {
      {7, 1, 42, "abc"}, {7, 2, 42, "ab"},  {7, 3, 42, "a"},   {7, 0, 42, "abc"},
      {7, 1, 42, "abc"}, {7, 2, 42, "abc"}, {7, 3, 42, "abc"},
  };
  EXPECT_EQ(manager.received, expected);

  // The TCP upcalls name just the peer, so the node supplies endpoint id 7 and, for the three
  // connection events, the status too. A successful connect is reported as NETSTATUS_ACCEPTED, not
  // NETSTATUS_SUCCESS.
  node.OnTCPConnectFail(11);
  node.OnTCPConnectSuccess(12);
  node.OnTCPDisconnect(13);
  node.UpdateTCPSrvStatus(14, NETSTATUS_OUT);
  node.UpdateUDPLanStatus(15, 99, NETSTATUS_SUCCESS);  // the LAN transport's own values pass unchanged
  node.UpdateUDPStatus(16, 98, NETSTATUS_ACCEPTED);
  // The UDP upcalls bring their own endpoint id, which is kept: 97 reaches the manager, not the
  // node's 7.
  node.UpdateUDPSrvStatus(17, 97, 5);
  const std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> statuses = {
      {11, 7, NETSTATUS_CONNECT_FAIL}, {12, 7, NETSTATUS_ACCEPTED}, {13, 7, NETSTATUS_DISCONNECT},
      {14, 7, NETSTATUS_OUT},          {15, 99, NETSTATUS_SUCCESS}, {16, 98, NETSTATUS_ACCEPTED},
      {17, 97, 5},
  };
  EXPECT_EQ(manager.statuses, statuses);
}

// Every upcall of every transport kind on an endpoint that has no manager:
// none reaches the transport or fails, and the endpoint sends as before.
TEST(EPNodeTest, WithoutManagerUpcallsDoNothing) {
  FakeTransportFactory factory;
  EPNode node(nullptr, 70000, 7, &factory);
  _ZYHOSTInfo host = HostOfType(ZYHOST_UDP_CENTER);
  ASSERT_TRUE(node.RunNetEP(host));
  // Without this the "run" entry of the start would make the emptiness check after the upcalls
  // fail.
  factory.calls.clear();
  _RTSHead head;
  head.SetID(42);
  char data[] = "abc";
  node.OnTCPReceiveDataBuf(1, head, data, 3);
  node.OnTCPReceiveDataBuf(99u, data, 3);
  node.OnTCPSrvReceiveBuf(2, head, data, 2);
  node.OnTCPSrvReceiveBuf(99u, data, 3);
  node.OnBDReceiveDataBuf(3, head, data, 1);
  node.OnMULReceiveDataBuf(0, head, data, 3);
  node.OnUDPLanReceiveDataBuf(1, head, data, 3);
  node.OnUDPReceiveDataBuf(2, head, data, 3);
  node.OnUDPSrvReceiveBuf(3, head, data, 3);
  node.OnTCPConnectFail(11);
  node.OnTCPConnectSuccess(12);
  node.OnTCPDisconnect(13);
  node.UpdateTCPSrvStatus(14, NETSTATUS_OUT);
  node.UpdateUDPLanStatus(15, 99, NETSTATUS_SUCCESS);
  node.UpdateUDPStatus(16, 98, NETSTATUS_ACCEPTED);
  node.UpdateUDPSrvStatus(17, 97, 5);
  EXPECT_TRUE(factory.calls.empty());
  EXPECT_TRUE(node.HasTransport());
  // A send still gets through after all those upcalls, and it is the single entry in the log.
  EXPECT_EQ(node.SendNetData(9, 0, head, data, 3, false), 3);
  EXPECT_EQ(factory.calls, (std::vector<FakeCall>{{"sendhead", 9}}));
}

TEST(EPNodeTest, RealTransportsStartOnAnyPort) {
  // A TCP server answers no option query, so its port reads as none.
  const std::vector<std::pair<uint16_t, bool>> table = {{ZYHOST_UDP_CENTER, true}, {ZYHOST_TCP_SERVER, false}};
  for (const auto& [type, tellsPort] : table) {
    // With no factory argument the endpoint makes real transports, which need the event loop that
    // the test program sets up.
    EPNode node(nullptr, 0, 1);
    _ZYHOSTInfo host = HostOfType(type);
    // Port 0 lets the system choose a free port, so the test cannot collide with one in use.
    host.port = 0;
    ASSERT_TRUE(node.RunNetEP(host)) << type;
    EXPECT_TRUE(node.HasTransport());
    // Checked in both directions: the UDP endpoint must report the port it was given, and the TCP
    // server must report 0 although it is running.
    EXPECT_EQ(node.GetEPListenPort() != 0, tellsPort) << type;
  }
}

}  // namespace
