// Which session of a node's WAN UDP transport is its server's: the one the
// node opened itself to the server's address, known by that address and its
// session, never by the id a peer claims. A peer that connects naming the
// server's id is a peer whose id the node does not know; a message from
// elsewhere that names the server's id and its session's index leaves the
// server session alone; a peer the node dialled by its id that answers as a
// server is not taken for one. Real transports and scripted peers on
// loopback.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/wan/ZyUDPCenter.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {
namespace udp_server_identity_test_cpp {

constexpr uint32_t kNode = 0x10001;
constexpr uint32_t kServer = 7;
constexpr uint32_t kPeer = 0x20002;

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A node connected to its server without knowing the server's id, as nodes
// connect.
struct ServedNode {
  UdpRecorder up, serverUp;
  std::unique_ptr<ZyUDPCenter> node = StartCenter(&up, kNode);
  std::unique_ptr<ZyUDPCenter> server = StartCenter(&serverUp, kServer);

  void Connect() {
    ASSERT_TRUE(node && server);
    _ZYHOSTInfo toServer = Loopback(server->ReturnBindPort());
    node->ZyConnect(toServer, 0);
    ASSERT_TRUE(WaitFor([&] { return up.CountStatus(0, NETSTATUS_ACCEPTED) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return serverUp.CountStatus(kNode, NETSTATUS_SUCCESS) == 1; }));
    ASSERT_TRUE(node->IsSysCon());
  }
  // The server session is where it was, under the server's id, and neither
  // end lost it.
  void ExpectServerSessionKept() {
    _WANEPInfo rec;
    EXPECT_TRUE(node->GetControlWorker()->FindUDPNode(kServer, rec));
    EXPECT_EQ(rec.port, server->ReturnBindPort());
    EXPECT_TRUE(rec.IsConnected());
    EXPECT_TRUE(node->HasRTSessionOfId(kServer));
    EXPECT_TRUE(node->HasRTSession("127.0.0.1", server->ReturnBindPort()));
    EXPECT_EQ(up.CountStatus(kServer, NETSTATUS_DISCONNECT), 0);
    EXPECT_EQ(serverUp.CountStatus(kNode, NETSTATUS_OUT), 0);
  }
};

TEST(UdpServerIdentity, APeerThatConnectsUnderTheServersIdIsAPeerOfUnknownId) {
  for (const bool impostorFirst : {false, true}) {
    SCOPED_TRACE(impostorFirst ? "before the server connection" : "beside the server connection");
    ServedNode n;
    if (!impostorFirst) {
      ASSERT_NO_FATAL_FAILURE(n.Connect());
    }
    // Another transport whose own id is the server's connects to the node.
    UdpRecorder impostorUp;
    auto impostor = StartCenter(&impostorUp, kServer);
    ASSERT_TRUE(impostor);
    _ZYHOSTInfo toNode = Loopback(n.node->ReturnBindPort());
    impostor->ZyConnect(toNode, kNode);
    ASSERT_TRUE(WaitFor([&] { return impostorUp.CountStatus(kNode, NETSTATUS_ACCEPTED) == 1; }));
    // The node reports the connection as one of a peer it does not know.
    ASSERT_TRUE(WaitFor([&] { return n.up.CountStatus(0, NETSTATUS_SUCCESS) == 1; }));
    EXPECT_EQ(n.up.CountStatus(kServer, NETSTATUS_SUCCESS), 0);
    EXPECT_TRUE(n.node->HasRTSession("127.0.0.1", impostor->ReturnBindPort()));
    if (impostorFirst) {
      ASSERT_NO_FATAL_FAILURE(n.Connect());
    }
    n.ExpectServerSessionKept();

    // On its stream it writes the server's id into a new id and a refusal:
    // both go up under the id of its session (none), and the transport's own
    // id and its server session stay.
    for (uint16_t code : {ZYCMD_SYS_REG_OK, ZYCMD_SYS_REG_FAIL}) {
      std::vector<char> payload = CommandPayload(code, U32(0x9999) + "x=1");
      _RTSHead head = MakeControlHead(RTS_OCMD, 0, kServer, payload.size());
      ASSERT_EQ(impostor->SendNetData(kNode, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false),
                0);
    }
    ASSERT_TRUE(WaitFor([&] { return n.up.OfClass(RTS_OCMD).size() == 2; }));
    for (const Received& r : n.up.OfClass(RTS_OCMD)) {
      EXPECT_EQ(r.head.GetID(), 0u);
      EXPECT_EQ(ReadU32At(r.data, 5), 0u) << "the head's bytes say the same";
    }
    EXPECT_EQ(n.node->GetOwnID(), kNode);
    EXPECT_TRUE(n.node->IsSysCon());
    n.ExpectServerSessionKept();
  }
}

TEST(UdpServerIdentity, AMessageFromElsewhereNamingTheServersIdAndSessionLeavesTheServerSessionAlone) {
  const uint8_t classes[] = {RTS_KEEPLIVE, RTS_QUIT};
  for (const uint8_t msgClass : classes) {
    SCOPED_TRACE("class " + std::to_string(msgClass));
    ServedNode n;
    ASSERT_NO_FATAL_FAILURE(n.Connect());
    _WANEPInfo rec;
    ASSERT_TRUE(n.node->GetControlWorker()->FindUDPNode(kServer, rec));
    // A stranger who knows the server's id and its session's index.
    ScriptedPeer stranger;
    stranger.Send(n.node->ReturnBindPort(), msgClass, rec.connIndex, kServer);
    // A search from the stranger, answered once the worker has handled
    // what came before it.
    stranger.SendCommand(n.node->ReturnBindPort(), RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 0x30003,
                         ZyCmdPacket("MainCmd=24\r\nZYID=196611\r\n"));
    ASSERT_TRUE(stranger.WaitFor(RTS_IBCMD, 5000));
    n.ExpectServerSessionKept();
    EXPECT_TRUE(n.node->IsSysCon());
  }
}

TEST(UdpServerIdentity, APeerDialledByItsIdThatAnswersAsAServerIsNotTakenForOne) {
  UdpRecorder up;
  auto node = StartCenter(&up, kNode);
  ASSERT_TRUE(node);
  ScriptedPeer peer;
  _ZYHOSTInfo remote = Loopback(peer.Port());
  node->ZyConnect(remote, kPeer);
  std::optional<Datagram> request = peer.WaitFor(RTS_CONNECT, 3000);
  ASSERT_TRUE(request);
  // It answers under a system node's id first, then under its own.
  peer.Send(node->ReturnBindPort(), RTS_CONNECT_ACK, request->index, kServer);
  peer.Send(node->ReturnBindPort(), RTS_CONNECT_ACK, request->index, kPeer);
  ASSERT_TRUE(peer.WaitFor(RTS_CONNECT_FIN, 3000));
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !up.OfClass(RTS_CONNECT_ACK).empty(); }));
  // Connected to the peer it dialled, under that id, and to no server.
  const std::vector<Received> accepts = up.OfClass(RTS_CONNECT_ACK);
  ASSERT_EQ(accepts.size(), 1u);
  EXPECT_EQ(accepts[0].head.GetID(), kPeer);
  EXPECT_FALSE(node->IsSysCon());
  _WANEPInfo rec;
  EXPECT_TRUE(node->GetControlWorker()->FindUDPNode(kPeer, rec));
  EXPECT_FALSE(node->GetControlWorker()->FindUDPNode(kServer, rec));
  EXPECT_TRUE(node->HasRTSessionOfId(kPeer));
}

}  // namespace udp_server_identity_test_cpp
}  // namespace
