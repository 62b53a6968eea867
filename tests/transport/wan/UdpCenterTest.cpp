// The WAN UDP transport on loopback: the handshake both ways, connecting to a
// system node without knowing its id, stream frames, the search command, the
// registration commands at the server side, the options and what the
// address-reflection rules take and refuse.
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/session/RTSessionSlots.h"

#include "transport/wan/ZyUDPCenter.h"
#include "tests/transport/UdpTestSupport.h"
#include "transport/QuorixSettings.h"
#include "transport/wan/WanAddress.h"

using namespace transport_test;

namespace {

constexpr uint32_t kIdA = 0x10001;
constexpr uint32_t kIdB = 0x20002;
constexpr uint32_t kServer = 7;

// Sends numbered frames from one transport to a peer id and checks that the
// other side got each once, whole and in order.
void ExpectFramesArrive(ZyUDPCenter& from, uint32_t to, UdpRecorder& at, int count, std::size_t size) {
  const std::size_t before = at.OfClass(RTS_DATA).size();
  for (int i = 0; i < count; ++i) {
    std::vector<char> payload = NumberedPayload(static_cast<uint32_t>(i), size);
    _RTSHead head = DataHead(payload.size());
    ASSERT_EQ(from.SendNetData(to, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), true), 0) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return at.OfClass(RTS_DATA).size() >= before + count; }, 20000));
  const std::vector<Received> frames = at.OfClass(RTS_DATA);
  ASSERT_EQ(frames.size(), before + count);
  for (int i = 0; i < count; ++i) {
    const Received& r = frames[before + i];
    ASSERT_EQ(FrameNumber(r), static_cast<uint32_t>(i));
    const std::vector<char> expected = NumberedPayload(static_cast<uint32_t>(i), size);
    ASSERT_EQ(r.data.size(), _RTSHead::kSize + expected.size());
    ASSERT_EQ(std::memcmp(r.data.data() + _RTSHead::kSize, expected.data(), expected.size()), 0);
  }
}

TEST(UdpCenter, TheHandshakeReportsNineAtTheConnectorTenAtTheAcceptorAndCarriesFramesBothWays) {
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  _ZYHOSTInfo remote = Loopback(b->ReturnBindPort());
  EXPECT_EQ(a->ZyConnect(remote, kIdB), -1);  // always; the outcome is a status
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }));
  EXPECT_FALSE(a->IsSysCon());  // an ordinary node is no server
  _WANEPInfo atA, atB;
  ASSERT_TRUE(a->GetControlWorker()->FindUDPNode(kIdB, atA));
  ASSERT_TRUE(b->GetControlWorker()->FindUDPNode(kIdA, atB));
  EXPECT_EQ(atA.state, WANEP_ACKED);
  EXPECT_EQ(atB.state, WANEP_ESTABLISHED);
  EXPECT_EQ(atA.connIndex, atB.connIndex);
  EXPECT_EQ(atB.accepted, 1);
  EXPECT_EQ(a->GetControlWorker()->GetLeqCount(), 0u);  // connect and acknowledgement answered

  ExpectFramesArrive(*a, kIdB, upB, 200, 1200);
  ExpectFramesArrive(*b, kIdA, upA, 200, 700);
  _RTSHead head;
  EXPECT_EQ(a->SendNetData(12345, 0, head, nullptr, 0, true), -1);  // no session of that id

  // Leaving sends a quit: the acceptor reports the peer out, nothing else.
  a->ZyDisConnect(kIdB);
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_OUT) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return b->GetControlWorker()->GetNodeCount() == 0 && b->GetRTSessionCount() == 0; }));
  EXPECT_EQ(a->GetRTSessionCount(), 0u);
  const auto statuses = upA.Statuses();
  std::string seen;
  for (const auto& [id, status] : statuses) seen += std::to_string(id) + ":" + std::to_string(status) + " ";
  EXPECT_EQ(statuses.size(), 1u) << "only the 9; seen " << seen;
}

TEST(UdpCenter, ConnectingWithIdZeroLearnsTheServersIdFromItsAcknowledgement) {
  UdpRecorder node, server;
  auto a = StartCenter(&node, 0);
  auto s = StartCenter(&server, kServer);
  ASSERT_TRUE(a && s);
  _ZYHOSTInfo remote = Loopback(s->ReturnBindPort());
  a->ZyConnect(remote, 0);
  ASSERT_TRUE(WaitFor([&] { return node.CountStatus(0, NETSTATUS_ACCEPTED) == 1; }));
  // The acknowledgement goes up with the server's id and the address.
  ASSERT_TRUE(WaitFor([&] { return node.OfClass(RTS_CONNECT_ACK).size() == 1; }));
  const Received ack = node.OfClass(RTS_CONNECT_ACK)[0];
  EXPECT_EQ(ack.head.GetID(), kServer);
  EXPECT_EQ(ack.level, 7);  // the endpoint word
  EXPECT_EQ(TextOf(ack, 9).GetParam("Ip").GetString(), "127.0.0.1");
  EXPECT_TRUE(a->IsSysCon());
  // The session sits under the server's id, the record is indexed by it.
  EXPECT_TRUE(a->HasRTSessionOfId(kServer));
  _WANEPInfo rec;
  ASSERT_TRUE(a->GetControlWorker()->FindUDPNode(kServer, rec));
  // The server's side knows the node only by address: id 1 until option 10.
  ASSERT_TRUE(WaitFor([&] { return server.CountStatus(0, NETSTATUS_SUCCESS) == 1; }));
  EXPECT_TRUE(s->HasRTSession("127.0.0.1", a->ReturnBindPort()));
  EXPECT_FALSE(s->HasRTSessionOfId(1));
  char byte = 0;
  _RTSHead head = DataHead(1);
  EXPECT_EQ(s->SendNetData(1, 0, head, &byte, 1, false), -1);

  // Under the system connection the node neither tests nor takes a
  // reflection server nor tries a NAT address.
  ZyCmdPacket text;
  _ZYHOSTInfo other = Loopback(9);
  EXPECT_EQ(a->ZyTestConnect(other, text, 5), -1);
  ZyCmdPacket stun;
  stun.SetParam("ServerIP", "127.0.0.1");
  stun.SetParam("ServerPort", 9);
  EXPECT_EQ(a->SetNetBaseOption(NETOPT_STUN_SERVER, stun), -1);
  EXPECT_EQ(a->GetControlWorker()->GetStunAddr().second, 0);
  ZyCmdPacket tryNat;
  tryNat.SetParam("NATIP", "127.0.0.1");
  tryNat.SetParam("NATPORT", 9);
  a->SetNetBaseOption(NETOPT_TRY_NAT, tryNat);
  EXPECT_EQ(a->GetControlWorker()->GetLeqCount(), 0u);
}

// A node's endpoint that carries its server connection and a peer's: a
// command goes up naming the connection it came on, whatever its head said,
// and only the server's 334 and 335 change the transport's own id.
TEST(UdpCenter, CommandsNameTheirConnectionAndOnlyTheSystemNodeRegistersTheTransport) {
  UdpRecorder node, server, other;
  auto a = StartCenter(&node, kIdA);
  auto s = StartCenter(&server, kServer);
  auto b = StartCenter(&other, kIdB);
  ASSERT_TRUE(a && s && b);
  _ZYHOSTInfo toServer = Loopback(s->ReturnBindPort());
  a->ZyConnect(toServer, 0);
  ASSERT_TRUE(WaitFor([&] { return node.CountStatus(0, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return server.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }));
  _ZYHOSTInfo toNode = Loopback(a->ReturnBindPort());
  b->ZyConnect(toNode, kIdA);
  ASSERT_TRUE(WaitFor([&] { return other.CountStatus(kIdA, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(a->IsSysCon());

  auto send = [](ZyUDPCenter& from, uint32_t headId, uint16_t code, uint32_t id) {
    std::vector<char> payload = CommandPayload(code, std::string(reinterpret_cast<const char*>(&id), 4) + "x=1");
    _RTSHead head = MakeControlHead(RTS_OCMD, 0, headId, payload.size());
    ASSERT_EQ(from.SendNetData(kIdA, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false), 0);
  };
  // The peer writes the server's id into its heads: a new id and a refusal.
  send(*b, kServer, ZYCMD_SYS_REG_OK, 0x9999);
  send(*b, kServer, ZYCMD_SYS_REG_FAIL, 0);
  ASSERT_TRUE(WaitFor([&] { return node.OfClass(RTS_OCMD).size() == 2; }));
  for (const Received& r : node.OfClass(RTS_OCMD)) {
    EXPECT_EQ(r.head.GetID(), kIdB);
    EXPECT_EQ(ReadU32At(r.data, 5), kIdB) << "the head's bytes say the same";
  }
  EXPECT_EQ(a->GetOwnID(), kIdA);
  EXPECT_TRUE(a->IsSysCon());
  EXPECT_TRUE(a->HasRTSessionOfId(kServer));

  // The server's own 334 registers the transport.
  send(*s, kServer, ZYCMD_SYS_REG_OK, 0x12345);
  ASSERT_TRUE(WaitFor([&] { return node.OfClass(RTS_OCMD).size() == 3; }));
  EXPECT_EQ(node.OfClass(RTS_OCMD)[2].head.GetID(), kServer);
  EXPECT_EQ(a->GetOwnID(), 0x12345u);
}

TEST(UdpCenter, OptionsAnswerAsTheTransportDoesAndBindPortIsReported) {
  UdpRecorder up;
  auto a = StartCenter(&up, kIdA);
  ASSERT_TRUE(a);
  ZyCmdPacket args;
  for (uint16_t code : std::vector<uint16_t>{NETOPT_UPDATE_ZYID, NETOPT_SYS_FAIL, NETOPT_ADD_PIPE, NETOPT_REM_PIPE,
                                             NETOPT_ADD_LAN_EP, 99}) {
    EXPECT_EQ(a->SetNetBaseOption(code, args), -1) << code;
  }
  for (uint16_t code : std::vector<uint16_t>{NETOPT_ADD_LAN_EP, NETOPT_STUN_SERVER, 99}) {
    ZyCmdPacket out;
    EXPECT_EQ(a->GetNetBaseOption(code, out), 0) << code;
    EXPECT_FALSE(out.HasParam("Prot")) << code;
  }
  ZyCmdPacket port;
  EXPECT_EQ(a->GetNetBaseOption(NETOPT_BIND_PORT, port), 0);
  EXPECT_EQ(port.GetParam("Prot").GetUShort(), a->ReturnBindPort());
  ZyCmdPacket self;
  self.SetParam("ZYID", 0x30003);
  EXPECT_EQ(a->SetNetBaseOption(NETOPT_SELF_ZYID, self), -1);
  EXPECT_EQ(a->GetOwnID(), 0x30003u);

  // A second Run answers true and changes nothing; a taken port is refused
  // and leaves the control worker running.
  _ZYHOSTInfo again = Loopback(a->ReturnBindPort());
  EXPECT_TRUE(a->Run(again));
  UdpRecorder other;
  ZyUDPCenter taken(&other, 5, 1, 0);
  EXPECT_FALSE(taken.Run(again));
  ASSERT_NE(taken.GetControlWorker(), nullptr);
  EXPECT_TRUE(taken.GetControlWorker()->IsRunning());
}

TEST(UdpCenter, SearchIsAnsweredToItsSenderAndPassedUpAsFoundOwnAndOtherCommandsIgnored) {
  UdpRecorder up;
  auto a = StartCenter(&up, kIdA);
  ASSERT_TRUE(a);
  ScriptedPeer peer;
  ZyCmdPacket search;
  search.SetParam("MainCmd", 24);
  search.SetParam("ZYID", 4242);
  peer.SendCommand(a->ReturnBindPort(), RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 4242, search);
  std::optional<Datagram> answer = peer.WaitFor(RTS_IBCMD, 3000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, kIdA);
  ASSERT_GE(answer->payload.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(answer->payload[0]) | (static_cast<uint8_t>(answer->payload[1]) << 8), 101);
  const ZyCmdPacket answered(answer->payload.data() + 2, answer->payload.size() - 2);
  EXPECT_EQ(answered.GetParam("MainCmd").GetInt(), 25);
  EXPECT_EQ(answered.GetParam("ZYID").GetUInt(), kIdA);
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_IBCMD).size() == 1; }));
  const ZyCmdPacket found = TextOf(up.OfClass(RTS_IBCMD)[0], 11);
  EXPECT_EQ(found.GetParam("MainCmd").GetInt(), 26);
  EXPECT_EQ(found.GetParam("ZYID").GetUInt(), kIdA);
  EXPECT_EQ(found.GetParam("DSTZYID").GetUInt(), 4242u);

  // The own id, MainCmd 23 and a command without text go nowhere.
  ZyCmdPacket own = search;
  own.SetParam("ZYID", kIdA);
  peer.SendCommand(a->ReturnBindPort(), RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 4242, own);
  ZyCmdPacket other = search;
  other.SetParam("MainCmd", 23);
  peer.SendCommand(a->ReturnBindPort(), RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 4242, other);
  peer.SendCommand(a->ReturnBindPort(), RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 4242, ZyCmdPacket());
  // An exit (27) goes up as it is, unanswered.
  ZyCmdPacket exit = search;
  exit.SetParam("MainCmd", 27);
  peer.SendCommand(a->ReturnBindPort(), RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 4242, exit);
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_IBCMD).size() == 2; }));
  EXPECT_EQ(TextOf(up.OfClass(RTS_IBCMD)[1], 11).GetParam("MainCmd").GetInt(), 27);
  EXPECT_FALSE(peer.WaitFor(RTS_IBCMD, 200));
  EXPECT_EQ(up.OfClass(RTS_IBCMD).size(), 2u);
}

TEST(UdpCenter, RegistrationRequestsGoUpWithTheSendersAddressOnlyFromANodeWithoutId) {
  UdpRecorder node, server;
  auto n = StartCenter(&node, kIdA);
  auto s = StartCenter(&server, kServer);
  ASSERT_TRUE(n && s);
  _ZYHOSTInfo remote = Loopback(s->ReturnBindPort());
  n->ZyConnect(remote, kServer);
  ASSERT_TRUE(WaitFor([&] { return server.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }));
  ZyCmdPacket text;
  text.SetParam("Name", "node");
  std::vector<char> payload = CommandPayload(ZYCMD_SYS_REG, text.PacketToString());
  // A node that has an id already is dropped ("zyid != 0.").
  _RTSHead withId = MakeControlHead(RTS_OCMD, 0, kIdA, payload.size());
  ASSERT_EQ(n->SendNetData(kServer, 0, withId, payload.data(), static_cast<uint16_t>(payload.size()), false), 0);
  // Without an id it goes up with the address, the port, the endpoint and
  // the server's own id in the head.
  _RTSHead noId = MakeControlHead(RTS_OCMD, 0, 0, payload.size());
  ASSERT_EQ(n->SendNetData(kServer, 0, noId, payload.data(), static_cast<uint16_t>(payload.size()), false), 0);
  ASSERT_TRUE(WaitFor([&] { return server.OfCode(ZYCMD_SYS_REG).size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Received> requests = server.OfCode(ZYCMD_SYS_REG);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.GetID(), kServer);
  const ZyCmdPacket up = TextOf(requests[0], 11);
  EXPECT_EQ(up.GetParam("Name").GetString(), "node");
  EXPECT_EQ(up.GetParam("Ip").GetString(), "127.0.0.1");
  EXPECT_EQ(up.GetParam("Prot").GetUShort(), n->ReturnBindPort());
  EXPECT_EQ(up.GetParam("EPID").GetUInt(), 7u);
}

TEST(UdpCenter, NatRepliesAreTakenFromTheReflectionServerOnceAndRefusedFromAnyoneElse) {
  UdpRecorder up;
  auto a = StartCenter(&up, kIdA);
  ASSERT_TRUE(a);
  ScriptedPeer stun, stranger;
  ZyCmdPacket option;
  option.SetParam("ServerIP", "127.0.0.1");
  option.SetParam("ServerPort", static_cast<unsigned>(stun.Port()));
  a->SetNetBaseOption(NETOPT_STUN_SERVER, option);
  // The query goes out at once, without index.
  std::optional<Datagram> query = stun.WaitFor(RTS_NATQUERY, 3000);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->index, 0);
  EXPECT_EQ(query->id, kIdA);

  ZyCmdPacket forged;
  forged.SetParam("NATIP", "203.0.113.9");
  forged.SetParam("NATPORT", 4444);
  stranger.Send(a->ReturnBindPort(), RTS_NATREPLY, 0, 3, forged.PacketToString());
  ASSERT_TRUE(WaitFor([&] { return a->GetControlWorker()->GetRefusedNatReplies() == 1; }));
  EXPECT_EQ(a->GetMyNatPort(), 0);

  ZyCmdPacket reply;
  reply.SetParam("NATIP", "198.51.100.7");
  reply.SetParam("NATPORT", 5555);
  reply.SetParam("HPOTO", 14);
  stun.Send(a->ReturnBindPort(), RTS_NATREPLY, 0, 3, reply.PacketToString());
  stun.Send(a->ReturnBindPort(), RTS_NATREPLY, 0, 3, reply.PacketToString());  // a repeat
  ASSERT_TRUE(WaitFor([&] { return a->GetMyNatPort() == 5555; }));
  EXPECT_EQ(a->GetMyNatAddr(), "198.51.100.7");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(up.OfClass(RTS_NATREPLY).size(), 1u);
  EXPECT_EQ(TextOf(up.OfClass(RTS_NATREPLY)[0], 9).GetParam("NATPORT").GetUShort(), 5555);
  // A new port is news again.
  reply.SetParam("NATPORT", 5556);
  stun.Send(a->ReturnBindPort(), RTS_NATREPLY, 0, 3, reply.PacketToString());
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_NATREPLY).size() == 2; }));
  EXPECT_EQ(a->GetControlWorker()->GetRefusedNatReplies(), 1u);
}

TEST(UdpCenter, PublicAddressQueriesAreAnsweredWithTheSendersAddress) {
  UdpRecorder up;
  auto a = StartCenter(&up, kServer);
  ASSERT_TRUE(a);
  ScriptedPeer asker;
  asker.Send(a->ReturnBindPort(), RTS_NATQUERY, 0, 0);
  std::optional<Datagram> reply = asker.WaitFor(RTS_NATREPLY, 3000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->index, 0);
  const ZyCmdPacket text(reply->payload.data(), reply->payload.size());
  EXPECT_EQ(text.GetParam("NATIP").GetString(), "127.0.0.1");
  EXPECT_EQ(text.GetParam("NATPORT").GetUShort(), asker.Port());
  EXPECT_EQ(text.GetParam("HPOTO").GetInt(), 14);
}

TEST(UdpCenter, BadDatagramsAreCountedAndDroppedAndTheTransportGoesOn) {
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  ScriptedPeer peer;
  // A word that claims more than arrived, a substream of 6, a word below 16,
  // and a 334 whose id is cut.
  std::vector<char> claimsMore = BuildControlMessage(RTS_CONNECT, 3, 9, "abcdef", 6);
  for (int i = 0; i < 3; ++i) claimsMore.pop_back();
  peer.SendRaw(a->ReturnBindPort(), claimsMore);
  peer.SendRaw(a->ReturnBindPort(), {1, 0, static_cast<char>(RedBodyWord(100, 6, false) & 0xFF),
                                     static_cast<char>(RedBodyWord(100, 6, false) >> 8)});
  peer.SendRaw(a->ReturnBindPort(), {0, 0, 8, 0});
  peer.SendRaw(a->ReturnBindPort(), {});
  ASSERT_TRUE(WaitFor([&] { return a->GetBadDatagrams() == 4; }));
  // Still working.
  _ZYHOSTInfo remote = Loopback(b->ReturnBindPort());
  a->ZyConnect(remote, kIdB);
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }));
  // B opens its stream when the final arrives, after A's acceptance.
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }));
  // A cut 334 in the stream changes no id.
  std::vector<char> cut = CommandPayload(ZYCMD_SYS_REG_OK, "");
  cut.push_back(1);
  cut.push_back(2);
  _RTSHead head = MakeControlHead(RTS_OCMD, 0, kIdB, cut.size());
  ASSERT_EQ(b->SendNetData(kIdA, 0, head, cut.data(), static_cast<uint16_t>(cut.size()), false), 0);
  ASSERT_TRUE(WaitFor([&] { return a->GetBadDatagrams() == 5; }));
  EXPECT_EQ(a->GetOwnID(), kIdA);
}

// Past 20 a slot each, sessions spread evenly over the 20 managers, however
// many there are: at 40,000 a manager (800,000 sessions, beyond a 16-bit
// count) each manager still holds its share and the next goes to the first.
TEST(UdpCenter, SlotCountsStayEvenPastSixteenBits) {
  RTSessionCapacity capacity;
  constexpr int kEach = 40000;
  for (int i = 0; i < RTSessionCapacity::kSlots * kEach; ++i) capacity.Take();
  for (int slot = 0; slot < RTSessionCapacity::kSlots; ++slot) EXPECT_EQ(capacity.Count(slot), kEach) << slot;
  EXPECT_EQ(capacity.Take(), 0);
  capacity.Release(7);
  capacity.Release(7);
  EXPECT_EQ(capacity.Take(), 7);
  EXPECT_EQ(capacity.Count(7), kEach - 1);
}

TEST(UdpCenter, SessionsFillTwentyToAManagerAndAFreedPlaceIsTakenFirst) {
  UdpRecorder up;
  auto a = StartCenter(&up, kIdA);
  ASSERT_TRUE(a);
  for (uint16_t port = 1; port <= 21; ++port) ASSERT_EQ(a->AddRTSession(100 + port, "10.9.0.1", port, 2), 0);
  EXPECT_EQ(a->GetRTSessionSlot("10.9.0.1", 20), 0);
  EXPECT_EQ(a->GetRTSessionSlot("10.9.0.1", 21), 1);
  a->RemoveRTSession("10.9.0.1", 3);
  ASSERT_EQ(a->AddRTSession(200, "10.9.0.2", 1, 2), 0);
  EXPECT_EQ(a->GetRTSessionSlot("10.9.0.2", 1), 0);
  // A session for an id that sits elsewhere moves; id 1 is reached by
  // address only; id 0 is refused.
  ASSERT_EQ(a->AddRTSession(101, "10.9.0.3", 7, 2), 0);
  EXPECT_FALSE(a->HasRTSession("10.9.0.1", 1));
  EXPECT_TRUE(a->HasRTSessionOfId(101));
  ASSERT_EQ(a->AddRTSession(1, "10.9.0.4", 7, 2), 0);
  EXPECT_TRUE(a->HasRTSession("10.9.0.4", 7));
  EXPECT_FALSE(a->HasRTSessionOfId(1));
  EXPECT_EQ(a->AddRTSession(0, "10.9.0.5", 7, 2), -1);
  EXPECT_EQ(a->GetRTSessionCount(), 22u);
}

TEST(UdpCenter, TheDefaultServersNameFallsBackToItsAddressAndOtherNamesAreStillLookedUp) {
  ResetWanFallback();
  ScopedSettings fallback([](ZyQuorixSettings& s) {
    s.defaultServerName = "no-such-server.invalid";
    s.defaultServerAddress = "127.0.0.1";
  });
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  _ZYHOSTInfo byName;
  byName.SetHost("srv.no-such-server.invalid");
  byName.port = b->ReturnBindPort();
  a->ZyConnect(byName, kIdB);
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }));
  EXPECT_TRUE(WanFallbackTaken());
  // With the fallback taken, "localhost" is still looked up.
  UdpRecorder upC;
  auto c = StartCenter(&upC, 0x40004);
  ASSERT_TRUE(c);
  _ZYHOSTInfo local;
  local.SetHost("localhost");
  local.port = c->ReturnBindPort();
  a->ZyConnect(local, 0x40004);
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(0x40004, NETSTATUS_ACCEPTED) == 1; }));
  ResetWanFallback();
}

// A fallback with a port of its own: a connect and a test to the default
// server's name, at whatever port, reach the fallback's.
TEST(UdpCenter, TheDefaultServersFallbackPortTakesThePlaceOfTheNamedOne) {
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  SetDefaultServer("no-such-server.invalid", "127.0.0.1", b->ReturnBindPort());
  _ZYHOSTInfo byName;
  byName.SetHost("srv.no-such-server.invalid");
  byName.port = 9;
  ZyCmdPacket text;
  text.SetParam("MainCmd", 14);
  ASSERT_NE(a->ZyTestConnect(byName, text, 0), -1);
  ASSERT_TRUE(WaitFor([&] { return !upA.OfClass(RTS_SRVCMD).empty(); }));
  a->ZyConnect(byName, kIdB);
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }));
  _WANEPInfo rec;
  ASSERT_TRUE(a->GetControlWorker()->FindUDPNode(kIdB, rec));
  EXPECT_EQ(rec.ip, "127.0.0.1");
  EXPECT_EQ(rec.port, b->ReturnBindPort());
  SetDefaultServer("", "", 0);
}

}  // namespace
