// The LAN UDP transport: the handshake with the MacIP text through the
// relay, lost handshake messages repaired, LAN ids of moving and returning
// peers, records that connects make or do not make, the class-11 echo, the
// keep-alive loss of a silent peer, quits before the socket closes, and the
// wrap of LAN ids.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/LogLimiter.h"
#include "tests/support/CapturedLog.h"
#include "transport/lan/ZyUDPLan.h"
#include "stream/testing/UdpRelay.h"
#include "tests/transport/DatagramFlood.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {

constexpr char kMacA[] = "00-1A-2B-3C-4D-5E+41";
constexpr char kMacB[] = "00-1A-2B-3C-4D-5F+7";

uint16_t AddPeer(ZyUDPLan& lan, const std::string& ip, uint16_t port, const std::string& macIp) {
  ZyCmdPacket args;
  args.SetParam("Ip", ip);
  args.SetParam("Prot", static_cast<unsigned>(port));
  if (!macIp.empty()) args.SetParam("MacIP", macIp);
  if (lan.GetNetBaseOption(NETOPT_ADD_LAN_EP, args) != 0) return 0;
  return args.GetParam("ZYID").GetUShort();
}

// `lan` connects to a scripted peer it knows, which acknowledges; the
// connection index, 0 when the handshake did not go through.
uint16_t ConnectToScriptedPeer(ZyUDPLan& lan, LanRecorder& up, ScriptedPeer& peer) {
  const uint16_t id = AddPeer(lan, "127.0.0.1", peer.Port(), "");
  _ZYHOSTInfo unused;
  lan.ZyConnect(unused, id);
  std::optional<Datagram> request = peer.WaitFor(RTS_CONNECT, 3000);
  if (!request) return 0;
  peer.Send(lan.ReturnBindPort(), RTS_CONNECT_ACK, request->index, 5);
  if (!WaitFor([&] { return up.CountStatus(id, NETSTATUS_ACCEPTED) == 1; })) return 0;
  return request->index;
}

// A and B joined by a relay; A knows B (option 21) and starts.
struct LanPair {
  LanRecorder upA, upB;
  std::unique_ptr<ZyUDPLan> a = StartLan(&upA, 0x10001, kMacA);
  std::unique_ptr<ZyUDPLan> b = StartLan(&upB, 0x20002, kMacB);
  std::unique_ptr<UdpRelay> relay;
  uint16_t idOfB = 0;

  LanPair() {
    relay = std::make_unique<UdpRelay>(UdpSocket::Loopback(a->ReturnBindPort()),
                                       UdpSocket::Loopback(b->ReturnBindPort()), LinkProfile{}, LinkProfile{}, 5);
    idOfB = AddPeer(*a, "127.0.0.1", relay->PortA(), kMacB);
  }
  uint16_t BSeesAAt() const { return relay->PortB(); }
};

TEST(UdpLan, TheHandshakeCarriesTheMacIPAndOpensStreamsBothWays) {
  LanPair pair;
  ASSERT_TRUE(pair.a && pair.b);
  ASSERT_EQ(pair.idOfB, 11);
  _ZYHOSTInfo unused;
  EXPECT_EQ(pair.a->ZyConnect(unused, pair.idOfB), 0);
  ASSERT_TRUE(WaitFor([&] { return pair.upA.CountStatus(pair.idOfB, NETSTATUS_ACCEPTED) == 1; }));
  _LANEPInfo atB;
  ASSERT_TRUE(WaitFor([&] {
    return pair.b->GetControlWorker()->FindUDPLANode("127.0.0.1", pair.BSeesAAt(), atB) && atB.state == 10;
  }));
  EXPECT_EQ(atB.MacIP, kMacA);
  EXPECT_EQ(atB.accepted, 1);
  EXPECT_EQ(pair.upB.CountStatus(atB.lanId, NETSTATUS_SUCCESS), 1);
  // The acknowledgement itself goes up on the starting side (handed up on
  // the receive thread, so it may follow the status).
  EXPECT_TRUE(WaitFor([&] { return pair.upA.OfClass(RTS_CONNECT_ACK).size() == 1u; }));
  // Connected: ZyConnect answers 1 and sends nothing.
  const uint64_t connects = pair.relay->Seen(true, RTS_CONNECT);
  EXPECT_EQ(pair.a->ZyConnect(unused, pair.idOfB), 1);
  EXPECT_EQ(pair.relay->Seen(true, RTS_CONNECT), connects);

  for (uint32_t i = 0; i < 100; ++i) {
    std::vector<char> payload = NumberedPayload(i, 800);
    _RTSHead head = DataHead(payload.size());
    ASSERT_EQ(pair.a->SendNetData(pair.idOfB, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), true), 0);
    ASSERT_EQ(pair.b->SendNetData(atB.lanId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), true), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return pair.upB.OfClass(RTS_DATA).size() == 100 && pair.upA.OfClass(RTS_DATA).size() == 100; },
                      20000));
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(FrameNumber(pair.upB.OfClass(RTS_DATA)[i]), i);
    EXPECT_EQ(pair.upB.OfClass(RTS_DATA)[i].level, atB.lanId);  // frames go up with the LAN id
  }
  // Leaving sends nothing: the other side learns it by keep-alive only.
  const uint64_t quits = pair.relay->Seen(true, RTS_QUIT);
  pair.a->ZyDisConnect(pair.idOfB);
  EXPECT_EQ(pair.a->GetControlWorker()->GetNodeCount(), 0u);
  EXPECT_EQ(pair.a->GetRTSessionCount(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pair.relay->Seen(true, RTS_QUIT), quits);
}

TEST(UdpLan, ALostAcknowledgementOrFinalIsRepaired) {
  for (uint8_t lost : {RTS_CONNECT_ACK, RTS_CONNECT_FIN}) {
    ScaledClock clock(10);
    LanPair pair;
    ASSERT_TRUE(pair.a && pair.b);
    pair.relay->AddDropRule({lost == RTS_CONNECT_ACK ? RelayDirection::BToA : RelayDirection::AToB, lost, 0, 0, 1});
    _ZYHOSTInfo unused;
    pair.a->ZyConnect(unused, pair.idOfB);
    ASSERT_TRUE(WaitFor([&] { return pair.upA.CountStatus(pair.idOfB, NETSTATUS_ACCEPTED) == 1; }, clock.Real(60000)))
        << int(lost);
    ASSERT_TRUE(WaitFor([&] { return pair.upB.Statuses().size() == 1; }, clock.Real(60000))) << int(lost);
    EXPECT_EQ(pair.upB.Statuses()[0].second, NETSTATUS_SUCCESS);
    EXPECT_EQ(pair.relay->DroppedByRules(), 1u);
  }
}

TEST(UdpLan, LanIdsFollowTheMacIPToANewAddressAndStayWithAReturningAddress) {
  LanRecorder up;
  auto lan = StartLan(&up, 1, kMacA);
  ASSERT_TRUE(lan);
  ZyUDPLanBH& table = *lan->GetControlWorker();
  auto add = [&](const char* ip, uint16_t port, const char* mac) {
    _LANEPInfo rec;
    rec.ip = ip;
    rec.port = port;
    rec.MacIP = mac;
    return table.AddUDPLANode(rec);
  };
  EXPECT_EQ(add("192.168.1.5", 4000, "M1"), 11);
  EXPECT_EQ(add("192.168.1.5", 4000, "M1"), 11);  // a refresh changes nothing
  EXPECT_EQ(add("192.168.1.6", 4000, "M2"), 12);
  // M1 moved: its old record goes, the new address gets a fresh id.
  EXPECT_EQ(add("192.168.1.7", 4000, "M1"), 13);
  _LANEPInfo gone;
  EXPECT_FALSE(table.FindUDPLANode("192.168.1.5", 4000, gone));
  // A node without MacIP back at the first address gets that address's id.
  EXPECT_EQ(add("192.168.1.5", 4000, ""), 11);
  EXPECT_EQ(table.GetNodeCount(), 3u);
  // Port 0 adds nothing.
  EXPECT_EQ(add("192.168.1.8", 0, "M3"), 0);
  // Option 21 refuses a port of 0 and writes no id; option 22 forgets the
  // address's id with the peer.
  ZyCmdPacket bad;
  bad.SetParam("Ip", "192.168.1.9");
  bad.SetParam("Prot", 0);
  EXPECT_EQ(lan->GetNetBaseOption(NETOPT_ADD_LAN_EP, bad), -1);
  EXPECT_FALSE(bad.HasParam("ZYID"));
  ZyCmdPacket remove;
  remove.SetParam("ZYID", 0);
  remove.SetParam("Ip", "192.168.1.6");
  remove.SetParam("Prot", 4000);
  EXPECT_EQ(lan->SetNetBaseOption(NETOPT_REM_LAN_EP, remove), 0);
  EXPECT_EQ(remove.GetParam("ZYID").GetUShort(), 12);
  EXPECT_EQ(table.FindUDPLanIndex("192.168.1.6", 4000), 0);
  ZyCmdPacket unknown;
  unknown.SetParam("ZYID", 999);
  EXPECT_EQ(lan->SetNetBaseOption(NETOPT_REM_LAN_EP, unknown), -1);
}

TEST(UdpLan, LanIdsWrapAfter39999AndSkipIdsInUse) {
  LanRecorder up;
  auto lan = StartLan(&up, 1, kMacA);
  ASSERT_TRUE(lan);
  ZyUDPLanBH& table = *lan->GetControlWorker();
  uint16_t port = 5000;
  auto add = [&]() {
    _LANEPInfo rec;
    rec.ip = "10.1.1.1";
    rec.port = port++;
    return table.AddUDPLANode(rec);
  };
  EXPECT_EQ(add(), 11);
  EXPECT_EQ(add(), 12);
  struct Step {
    uint16_t lastId;
    uint16_t expected;
  };
  // With 11 and 12 in use.
  const Step steps[] = {{39997, 39998}, {39998, 39999}, {39999, 13}, {40000, 13}, {10, 13}, {0, 13}};
  for (const Step& step : steps) {
    table.SetLastId(step.lastId);
    const uint16_t id = add();
    EXPECT_EQ(id, step.expected) << "after " << step.lastId;
    table.RemoveUDPLANode(id);
  }
}

TEST(UdpLan, ConnectsWithIndexZeroMakeNoRecordAndAConflictingIndexReportsOutAndStartsAgain) {
  LanRecorder up;
  auto b = StartLan(&up, 0x20002, kMacB);
  ASSERT_TRUE(b);
  ScriptedPeer peer;
  ZyCmdPacket mac;
  mac.SetParam("MacIP", "peer-mac");
  peer.Send(b->ReturnBindPort(), RTS_CONNECT, 0, 5, mac.PacketToString());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(b->GetControlWorker()->GetNodeCount(), 0u);

  peer.Send(b->ReturnBindPort(), RTS_CONNECT, 300, 5, mac.PacketToString());
  std::optional<Datagram> ack = peer.WaitFor(RTS_CONNECT_ACK, 3000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->index, 300);
  peer.Send(b->ReturnBindPort(), RTS_CONNECT_FIN, 300, 5);
  _LANEPInfo rec;
  ASSERT_TRUE(WaitFor([&] { return b->GetControlWorker()->FindUDPLANode("127.0.0.1", peer.Port(), rec) && rec.state == 10; }));
  EXPECT_EQ(rec.MacIP, "peer-mac");
  const uint16_t first = rec.lanId;
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(first, NETSTATUS_SUCCESS) == 1; }));
  EXPECT_TRUE(b->HasRTSessionOfId(first));

  // Another index from the connected peer: the old connection is out and a
  // new record answers with the new index (the address keeps its id).
  peer.Send(b->ReturnBindPort(), RTS_CONNECT, 301, 5, mac.PacketToString());
  ack = peer.WaitFor(RTS_CONNECT_ACK, 3000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->index, 301);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(first, NETSTATUS_OUT) == 1; }));
  ASSERT_TRUE(b->GetControlWorker()->FindUDPLANode("127.0.0.1", peer.Port(), rec));
  EXPECT_EQ(rec.state, 0);
  EXPECT_EQ(rec.connIndex, 301);
  EXPECT_FALSE(b->HasRTSessionOfId(first));
}

// B learns the peer's MacIP from its announcement before the peer connects,
// or, when the peer connected without it, between B's acknowledgement and the
// peer's final: either way the final completes the handshake.
TEST(UdpLan, AnAnnouncedPeerThatConnectsCompletesTheHandshake) {
  for (const bool announcedFirst : {true, false}) {
    SCOPED_TRACE(announcedFirst ? "announced first" : "announced before the final");
    LanRecorder up;
    auto b = StartLan(&up, 0x20002, kMacB);
    ASSERT_TRUE(b);
    ScriptedPeer peer;
    uint16_t id = announcedFirst ? AddPeer(*b, "127.0.0.1", peer.Port(), "peer-mac") : 0;
    ZyCmdPacket mac;
    mac.SetParam("MacIP", "peer-mac");
    peer.Send(b->ReturnBindPort(), RTS_CONNECT, 44, 5, announcedFirst ? mac.PacketToString() : std::string());
    ASSERT_TRUE(peer.WaitFor(RTS_CONNECT_ACK, 3000));
    if (!announcedFirst) {
      id = b->GetControlWorker()->FindUDPLanIndex("127.0.0.1", peer.Port());
      ASSERT_NE(id, 0);
      EXPECT_EQ(AddPeer(*b, "127.0.0.1", peer.Port(), "peer-mac"), id);
    }
    peer.Send(b->ReturnBindPort(), RTS_CONNECT_FIN, 44, 5);
    ASSERT_TRUE(WaitFor([&] { return up.CountStatus(id, NETSTATUS_SUCCESS) == 1; }));
    _LANEPInfo rec;
    ASSERT_TRUE(b->GetControlWorker()->FindUDPLANode("127.0.0.1", peer.Port(), rec));
    EXPECT_EQ(rec.MacIP, "peer-mac");
  }
}

// A peer added by its address alone announces itself while this node
// connects to it, or once it is connected, and is added again without its
// MacIP: the record keeps its handshake and its connection, and learns the
// MacIP.
TEST(UdpLan, AnAnnouncementOrAReAddDuringOrAfterTheHandshakeKeepsTheConnection) {
  LanRecorder up;
  auto a = StartLan(&up, 0x10001, kMacA);
  ASSERT_TRUE(a);
  ScriptedPeer peer;
  const uint16_t id = AddPeer(*a, "127.0.0.1", peer.Port(), "");
  _ZYHOSTInfo unused;
  ASSERT_EQ(a->ZyConnect(unused, id), 0);
  std::optional<Datagram> request = peer.WaitFor(RTS_CONNECT, 3000);
  ASSERT_TRUE(request);
  EXPECT_EQ(AddPeer(*a, "127.0.0.1", peer.Port(), "peer-mac"), id);
  peer.Send(a->ReturnBindPort(), RTS_CONNECT_ACK, request->index, 5);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(id, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(peer.WaitFor(RTS_CONNECT_FIN, 3000));

  for (const char* macIp : {"peer-mac", ""}) {
    EXPECT_EQ(AddPeer(*a, "127.0.0.1", peer.Port(), macIp), id) << macIp;
    _LANEPInfo rec;
    ASSERT_TRUE(a->GetControlWorker()->FindUDPLANode("127.0.0.1", peer.Port(), rec)) << macIp;
    EXPECT_TRUE(rec.IsConnected()) << macIp;
    EXPECT_EQ(rec.connIndex, request->index) << macIp;
    EXPECT_EQ(rec.MacIP, "peer-mac") << macIp;
    EXPECT_TRUE(a->HasRTSessionOfId(id)) << macIp;
  }
  EXPECT_EQ(a->GetControlWorker()->GetNodeCount(), 1u);
  EXPECT_EQ(up.CountStatus(id, NETSTATUS_DISCONNECT) + up.CountStatus(id, NETSTATUS_OUT), 0);
}

TEST(UdpLan, ClassElevenIsEchoedWithIndexZeroOrRemovesTheSenderAndGoesUp) {
  LanRecorder up;
  auto b = StartLan(&up, 0x20002, kMacB);
  ASSERT_TRUE(b);
  ScriptedPeer peer;
  peer.Send(b->ReturnBindPort(), RTS_SRVCMD, 5, 9, "abc");
  std::optional<Datagram> echo = peer.WaitFor(RTS_SRVCMD, 3000);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->index, 0);
  EXPECT_EQ(std::string(echo->payload.begin(), echo->payload.end()), std::string("abc\0", 4));
  AddPeer(*b, "127.0.0.1", peer.Port(), "");
  ASSERT_EQ(b->GetControlWorker()->GetNodeCount(), 1u);
  peer.Send(b->ReturnBindPort(), RTS_SRVCMD, 0, 9, "x=1");
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_SRVCMD).size() == 1; }));
  EXPECT_EQ(b->GetControlWorker()->GetNodeCount(), 0u);
  const Received r = up.OfClass(RTS_SRVCMD)[0];
  EXPECT_EQ(r.data.size(), 9u + 3u + 1u);  // the message and its zero byte
  // Class 4 is dropped on arrival; a probe from an unknown peer is not
  // answered.
  peer.Send(b->ReturnBindPort(), RTS_MEDIA, 0, 9, "m");
  peer.Send(b->ReturnBindPort(), RTS_KEEPLIVE, 3, 9);
  EXPECT_FALSE(peer.WaitFor(RTS_KEEPLIVE_ACK, 200));
  EXPECT_EQ(up.OfClass(RTS_MEDIA).size(), 0u);
}

// On a tick that moves only when the test moves it, a second a step with
// each step waited out by the transport's timer: the loss takes the
// protocol's own time, not the sum of how late a loaded machine ran the
// passes.
TEST(UdpLan, ASilentPeerThisNodeStartedIsLostWithCliTimeOut) {
  SteppedClock clock;
  test_support::CapturedLog log(LOG_WARN);
  LanRecorder up;
  auto a = StartLan(&up, 0x10001, kMacA);
  ASSERT_TRUE(a);
  ASSERT_TRUE(clock.WaitForTimers(1));
  ScriptedPeer peer;
  const uint16_t index = ConnectToScriptedPeer(*a, up, peer);
  ASSERT_NE(index, 0);
  const uint16_t id = a->GetControlWorker()->FindUDPLanIndex("127.0.0.1", peer.Port());
  // The first silent check, just over 5 s on, probes the peer; the peer
  // answers (which also ends the pending connect request), then falls silent.
  for (int step = 0; step < 6; ++step) ASSERT_TRUE(clock.Step(1000, 1));
  ASSERT_TRUE(peer.WaitFor(RTS_KEEPLIVE, 10000));
  peer.Send(a->ReturnBindPort(), RTS_KEEPLIVE_ACK, index, 5);
  ASSERT_TRUE(WaitFor([&] { return a->GetControlWorker()->GetLeqCount() == 0; }, 10000));
  const uint32_t start = clock.Ticks();
  for (int step = 0; step < 60 && up.CountStatus(id, NETSTATUS_DISCONNECT) == 0; ++step) {
    ASSERT_TRUE(clock.Step(1000, 1));
  }
  ASSERT_EQ(up.CountStatus(id, NETSTATUS_DISCONNECT), 1);
  const uint32_t took = clock.Ticks() - start;
  log.End();
  // Two direct probes 5 s apart, the pending probe at the third check, five
  // resends about 2 s apart and the give-up.
  EXPECT_GT(took, 20000u);
  EXPECT_LT(took, 46000u);
  EXPECT_GT(log.CountHolding("Cli Time Out<127.0.0.1:"), 0);
  EXPECT_EQ(a->GetRTSessionCount(), 0u);
}

TEST(UdpLan, QuitsToConnectedPeersLeaveBeforeTheSocketCloses) {
  LanRecorder up;
  auto a = StartLan(&up, 0x10001, kMacA);
  ASSERT_TRUE(a);
  ScriptedPeer peer;
  const uint16_t index = ConnectToScriptedPeer(*a, up, peer);
  ASSERT_NE(index, 0);
  a.reset();
  std::optional<Datagram> quit = peer.WaitFor(RTS_QUIT, 3000);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->index, index);
}

TEST(UdpLan, RunOnceAndStatusesAsTheLanReportsThem) {
  LanRecorder up;
  auto lan = StartLan(&up, 1, kMacA);
  ASSERT_TRUE(lan);
  _ZYHOSTInfo again = Loopback();
  EXPECT_FALSE(lan->Run(again));
  lan->StatusUpdate(0, 11, NETSTATUS_CONNECT_FAIL, "127.0.0.1", 9, 0);
  lan->StatusUpdate(0, 11, NETSTATUS_SUBSTREAM_ERROR, "127.0.0.1", 9, 0);
  ASSERT_EQ(up.Statuses().size(), 1u);
  EXPECT_EQ(up.Statuses()[0].second, NETSTATUS_SUBSTREAM_ERROR);
  EXPECT_EQ(lan->GetOwnMacIP(), kMacA);
  _ZYHOSTInfo unused;
  EXPECT_EQ(lan->ZyConnect(unused, 0), -1);
  EXPECT_EQ(lan->ZyConnect(unused, 77), -1);
}

// Every shape of datagram nobody asked for, from a sender of its own each:
// at the information level each sender leaves a few lines an interval, each
// naming it, and the node keeps its connected peer.
TEST(UdpLan, UnsolicitedDatagramsOfEveryShapeLeaveAFewLinesPerSender) {
  constexpr int kFlood = 20000;
  test_support::CapturedLog log(LOG_INFO);
  LanPair pair;
  ASSERT_TRUE(pair.a && pair.b);
  _ZYHOSTInfo unused;
  pair.a->ZyConnect(unused, pair.idOfB);
  ASSERT_TRUE(WaitFor([&] { return pair.upA.CountStatus(pair.idOfB, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return pair.b->GetRTSessionCount() == 1; }));
  const std::size_t before = log.Count();
  std::vector<test_support::BoundSocket> senders;
  std::vector<std::pair<const char*, FloodResult>> floods;
  for (const FloodShape& shape : kFloodShapes) {
    senders.emplace_back();
    floods.emplace_back(shape.name, Flood(shape, kFlood, pair.b->ReturnBindPort(), 0, LanSettle(), senders.back()));
    ASSERT_NE(floods.back().second.port, 0) << shape.name << ": the flood was not read";
  }
  log.End();
  const std::vector<std::string> lines = log.Lines();
  for (const auto& [name, result] : floods) {
    int count = 0;
    std::string sample;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (!NamesPort(lines[i], result.port)) continue;
      if (count++ == 0) sample = lines[i];
    }
    const int intervals = 1 + static_cast<int>(result.seconds * 1000 / ZyLogLimiter::kDefaultIntervalMs);
    EXPECT_LE(count, 3 * intervals) << name << " left " << count << " lines, for example: " << sample;
  }
  std::size_t others = 0;
  for (std::size_t i = before; i < lines.size(); ++i) {
    bool named = NamesPort(lines[i], pair.BSeesAAt());  // the connected peer's own
    for (const auto& [name, result] : floods) named = named || NamesPort(lines[i], result.port);
    if (!named && ++others <= 3) ADD_FAILURE() << "a line of the flood that names no sender: " << lines[i];
  }
  EXPECT_EQ(pair.b->GetRTSessionCount(), 1u);
  EXPECT_EQ(pair.upA.CountStatus(pair.idOfB, NETSTATUS_DISCONNECT), 0);
}

}  // namespace
