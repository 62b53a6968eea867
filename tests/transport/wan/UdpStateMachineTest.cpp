// The WAN control state machine, message by message: a scripted peer (a
// plain socket) or a seeded relay between two transports. The 1 s resends,
// the 5 s keep-alive passes and the 120 s rule keep their values: tests that
// count resends or passes or time a rule run on a clock the test steps;
// the others, which only need minutes to pass, on one that runs 25 times
// faster than real time.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/udp/ConnectionIndex.h"
#include "transport/wan/ZyUDPCenter.h"
#include "stream/testing/UdpRelay.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {
namespace udp_state_machine_test_cpp {

constexpr uint32_t kFactor = 25;
constexpr uint32_t kIdA = 0x10001;
constexpr uint32_t kIdB = 0x20002;
constexpr uint32_t kPeer = 0x50005;

// A scripted peer completes the handshake it started with `center`.
void PeerConnects(ScriptedPeer& peer, ZyUDPCenter& center, uint16_t index, uint32_t id) {
  peer.Send(center.ReturnBindPort(), RTS_CONNECT, index, id);
  std::optional<Datagram> ack = peer.WaitFor(RTS_CONNECT_ACK, 3000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->index, index);
  peer.Send(center.ReturnBindPort(), RTS_CONNECT_FIN, index, id);
}

// `center` connects to a scripted peer, which answers once.
uint16_t ConnectsToPeer(ZyUDPCenter& center, ScriptedPeer& peer, uint32_t id, bool answer = true) {
  _ZYHOSTInfo remote = Loopback(peer.Port());
  center.ZyConnect(remote, id);
  std::optional<Datagram> request = peer.WaitFor(RTS_CONNECT, 3000);
  EXPECT_TRUE(request);
  if (!request) return 0;
  if (answer) {
    peer.Send(center.ReturnBindPort(), RTS_CONNECT_ACK, request->index, id);
    EXPECT_TRUE(peer.WaitFor(RTS_CONNECT_FIN, 3000));
  }
  return request->index;
}

// What `peer` hears within `ms`, up to and with the first control message
// of `msgClass` with `index` (empty when that did not come).
std::vector<Datagram> HeardUntil(ScriptedPeer& peer, uint8_t msgClass, uint16_t index, int ms) {
  std::vector<Datagram> heard;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<Datagram> d = peer.Receive(50);
    if (!d) continue;
    heard.push_back(*d);
    if (d->msgClass == msgClass && d->index == index) return heard;
  }
  return {};
}

int Quits(const std::vector<Datagram>& heard) {
  return static_cast<int>(
      std::count_if(heard.begin(), heard.end(), [](const Datagram& d) { return d.msgClass == RTS_QUIT; }));
}

class StateMachine : public ::testing::Test {
 protected:
  ScaledClock clock{kFactor};
};

// A peer that quits has ended its side: nothing goes back (a quit there
// would find nobody, or whoever took its port since).
TEST_F(StateMachine, AQuitFromAConnectedPeerEndsItsSessionAndDrawsNothingBack) {
  UdpRecorder up;
  auto b = StartCenter(&up, kIdB);
  ASSERT_TRUE(b);
  ScriptedPeer peer;
  PeerConnects(peer, *b, 77, kPeer);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_SUCCESS) == 1; }));
  peer.Send(b->ReturnBindPort(), RTS_QUIT, 77, kPeer);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_OUT) == 1; }));
  EXPECT_EQ(peer.Count(RTS_QUIT, 500), 0);
  EXPECT_EQ(b->GetControlWorker()->GetNodeCount(), 0u);
  EXPECT_FALSE(b->HasRTSessionOfId(kPeer));
}

// A node whose quit never came left its port, and a new node got the port
// at once: its connect, with an index of its own and no id yet, ends the
// old session (reported lost), and the new node hears only the answer to
// its own connect, no quit of a session that was never its.
TEST_F(StateMachine, AConnectWithAnotherIndexFromAConnectedPeersAddressEndsThatSessionWithoutAQuitThere) {
  UdpRecorder up;
  auto b = StartCenter(&up, kIdB);
  ASSERT_TRUE(b);
  ScriptedPeer peer;
  PeerConnects(peer, *b, 77, kPeer);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_SUCCESS) == 1; }));
  peer.Send(b->ReturnBindPort(), RTS_CONNECT, 78, 0);
  const std::vector<Datagram> heard = HeardUntil(peer, RTS_CONNECT_ACK, 78, 3000);
  ASSERT_FALSE(heard.empty()) << "no acknowledgement of the new connect";
  EXPECT_EQ(Quits(heard), 0);
  EXPECT_EQ(peer.Count(RTS_QUIT, 300), 0);
  EXPECT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_OUT) == 1; }));
  _WANEPInfo rec;
  ASSERT_TRUE(b->GetControlWorker()->FindUDPNode("127.0.0.1", peer.Port(), rec));
  EXPECT_EQ(rec.connIndex, 78);
  EXPECT_FALSE(b->HasRTSessionOfId(kPeer));
}

// Reports a peer's loss once, and at that moment binds the peer's old port
// (as a new process that gets the port at once would): what goes there
// after the loss reaches `taker`.
class PortTaker : public UdpRecorder {
 public:
  explicit PortTaker(uint32_t id, uint16_t port) : m_id(id), m_port(port) {}
  void UpdateUDPStatus(uint32_t dstId, uint32_t epValue, uint16_t status) override {
    if (dstId == m_id && status == NETSTATUS_OUT && !taker) {
      taker = std::make_unique<test_support::BoundSocket>(test_support::BindLoopback(m_port));
    }
    UdpRecorder::UpdateUDPStatus(dstId, epValue, status);
  }
  std::unique_ptr<test_support::BoundSocket> taker;

 private:
  uint32_t m_id;
  uint16_t m_port;
};

// A peer whose port answers "port unreachable" is gone: its session ends
// and nothing goes to the port, which someone else may hold by then.
TEST_F(StateMachine, APortThatAnswersUnreachableEndsItsSessionAndNothingGoesThere) {
  std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>();
  const uint16_t port = peer->Port();
  PortTaker up(kPeer, port);
  auto b = StartCenter(&up, kIdB);
  ASSERT_TRUE(b);
  PeerConnects(*peer, *b, 77, kPeer);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_SUCCESS) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return b->HasRTSessionOfId(kPeer); }));
  peer.reset();  // its process ended
  std::vector<char> payload = NumberedPayload(1, 100);
  _RTSHead head = DataHead(payload.size());
  b->SendNetData(kPeer, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_OUT) == 1; }));
  ASSERT_TRUE(up.taker && up.taker->fd.valid());
  int quits = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < end;) {
    pollfd p{up.taker->fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char bytes[2048];
    const ssize_t n = ::recv(up.taker->fd.get(), bytes, sizeof bytes, 0);
    quits += n >= 13 && (static_cast<uint8_t>(bytes[4]) >> 4) == RTS_QUIT ? 1 : 0;
  }
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(b->GetControlWorker()->GetNodeCount(), 0u);
}

TEST_F(StateMachine, ATestIsEchoedWithIndexZeroAndItsEchoEndsTheTest) {
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  ZyCmdPacket text;
  text.SetParam("DSTZYID", kIdB);
  text.SetParam("Probe", "x");
  _ZYHOSTInfo remote = Loopback(b->ReturnBindPort());
  ASSERT_EQ(a->ZyTestConnect(remote, text, kIdB), 0);
  // The test is resent once a second until its echo is in: on a loaded
  // machine a resend can go before the first echo arrives, and each echo is
  // passed up. Every text passed up is an echo, none a give-up.
  ASSERT_TRUE(WaitFor([&] { return !upA.OfClass(RTS_SRVCMD).empty(); }));
  EXPECT_TRUE(WaitFor([&] { return a->GetControlWorker()->GetNodeCount() == 0; }));  // the test record went
  const std::vector<Received> passedUp = upA.OfClass(RTS_SRVCMD);
  for (const Received& r : passedUp) {
    const ZyCmdPacket echo = TextOf(r, 9);
    EXPECT_EQ(echo.GetParam("Probe").GetString(), "x");
    EXPECT_FALSE(echo.HasParam("Status"));
  }
  EXPECT_EQ(a->GetControlWorker()->GetLeqCount(), 0u);
  EXPECT_EQ(upB.MessageCount(), 0u);  // the tested side only echoes
}

TEST_F(StateMachine, AProbeFromAChangedSourcePortEndsTheConnectionAtBothEnds) {
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  UdpRelay relay(UdpSocket::Loopback(a->ReturnBindPort()), UdpSocket::Loopback(b->ReturnBindPort()), LinkProfile{},
                 LinkProfile{}, 3);
  _ZYHOSTInfo remote = Loopback(relay.PortA());
  a->ZyConnect(remote, kIdB);
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }, 5000));
  const uint16_t oldPort = relay.PortB();
  ASSERT_TRUE(b->HasRTSession("127.0.0.1", oldPort));
  relay.SwitchSourcePort(true);  // A's NAT rebinds
  // A's next probe (a keep-alive pass) arrives from the new port.
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_OUT) == 1; }, clock.Real(20000)));
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_DISCONNECT) == 1; }, 3000));
  EXPECT_FALSE(b->HasRTSession("127.0.0.1", oldPort));
  EXPECT_TRUE(WaitFor([&] { return b->GetControlWorker()->GetNodeCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return a->GetControlWorker()->GetNodeCount() == 0 && a->GetRTSessionCount() == 0; }));
}

TEST_F(StateMachine, AProbeWithAnUnknownIdIsAnsweredWithAQuitAndOneWithoutIdIsDropped) {
  UdpRecorder up;
  auto b = StartCenter(&up, kIdB);
  ASSERT_TRUE(b);
  ScriptedPeer peer;
  peer.Send(b->ReturnBindPort(), RTS_KEEPLIVE, 9, 12345);
  std::optional<Datagram> quit = peer.WaitFor(RTS_QUIT, 3000);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->index, 9);
  peer.Send(b->ReturnBindPort(), RTS_KEEPLIVE, 9, 0);
  EXPECT_FALSE(peer.WaitFor(RTS_QUIT, 300));
}

TEST_F(StateMachine, AQuitWhileConnectingRemovesTheRecordAndReportsNothing) {
  UdpRecorder up;
  auto a = StartCenter(&up, kIdA);
  ASSERT_TRUE(a);
  ScriptedPeer peer;
  const uint16_t index = ConnectsToPeer(*a, peer, kPeer, false);
  peer.Send(a->ReturnBindPort(), RTS_QUIT, index, kPeer);
  ASSERT_TRUE(WaitFor([&] { return a->GetControlWorker()->GetNodeCount() == 0; }));
  EXPECT_EQ(a->GetControlWorker()->GetLeqCount(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(clock.Real(35000)));
  EXPECT_TRUE(up.Statuses().empty());
}

// The resends and the keep-alive passes, on a tick that moves only when the
// test moves it: one resend interval a step, and after each step the test
// waits for what the step must bring (a resend, the give-up, the timers'
// passes). The times are then the protocol's own, not the sum of how late a
// loaded machine ran each timer pass.
class SteppedStateMachine : public ::testing::Test {
 protected:
  SteppedClock clock;
  const uint32_t resendMs = GetUDPTimings().wanResendMs;

  // A transport on loopback whose timer runs, its start time taken, before
  // the test moves the clock.
  std::unique_ptr<ZyUDPCenter> StartSteppedCenter(UdpRecorder& up, uint32_t ownId) {
    auto center = StartCenter(&up, ownId);
    if (center == nullptr || !clock.WaitForTimers(++m_timers)) return nullptr;
    return center;
  }

  // Moves the tick on one resend interval at a time until `ended`; each step
  // must bring a message of `resent` to `peer` or the end. The messages of
  // `resent` the peer heard after the first, or -1 when a step brought
  // neither within a generous bound or the end did not come in `maxSteps`.
  int StepUntil(ScriptedPeer& peer, uint8_t resent, const std::function<bool()>& ended, int maxSteps) {
    int resends = 0;
    for (int step = 0; step < maxSteps && !ended(); ++step) {
      clock.Advance(resendMs);
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        if (std::optional<Datagram> d = peer.Receive(2)) {
          if (d->msgClass != resent) continue;  // keep-alive probes of the record
          ++resends;
          break;
        }
        if (ended()) break;
        if (std::chrono::steady_clock::now() > bound) {
          ADD_FAILURE() << "step " << step + 1 << " brought neither a resend nor the end";
          return -1;
        }
      }
    }
    return ended() ? resends : -1;
  }

 private:
  std::size_t m_timers = 0;
};

TEST_F(SteppedStateMachine, ASilentAddressFailsTheConnectAfterAbout31s) {
  UdpRecorder up;
  auto a = StartSteppedCenter(up, kIdA);
  ASSERT_TRUE(a);
  ScriptedPeer silent;
  _ZYHOSTInfo remote = Loopback(silent.Port());
  const uint32_t start = clock.Ticks();
  a->ZyConnect(remote, kPeer);
  ASSERT_TRUE(silent.WaitFor(RTS_CONNECT, 5000));  // the first send goes at once
  const int resends =
      StepUntil(silent, RTS_CONNECT, [&] { return up.CountStatus(kPeer, NETSTATUS_CONNECT_FAIL) == 1; }, 40);
  EXPECT_EQ(resends, 30);
  // The pass after the 30th resend gives up: 31 s.
  EXPECT_EQ(clock.Ticks() - start, 31 * resendMs);
  EXPECT_EQ(silent.Count(RTS_CONNECT, 100), 0);
  EXPECT_EQ(a->GetControlWorker()->GetNodeCount(), 0u);
  EXPECT_EQ(up.CountStatus(kPeer, NETSTATUS_CONNECT_FAIL), 1);
}

TEST_F(SteppedStateMachine, ATryFromTheTestedPeerEndsTheTestUnlessItsTextNamesAnotherId) {
  UdpRecorder up;
  auto a = StartSteppedCenter(up, kIdA);
  ASSERT_TRUE(a);
  ScriptedPeer peer;
  _ZYHOSTInfo remote = Loopback(peer.Port());
  ZyCmdPacket wrong;
  wrong.SetParam("DSTZYID", 999);
  const uint32_t start = clock.Ticks();
  ASSERT_EQ(a->ZyTestConnect(remote, wrong, kPeer), 0);
  std::optional<Datagram> test = peer.WaitFor(RTS_SRVCMD, 3000);
  ASSERT_TRUE(test);
  EXPECT_EQ(test->index, 1);
  peer.Send(a->ReturnBindPort(), RTS_CONNECT, 0, kPeer);  // the try
  // The test waits on and gives up after its 30 resends: its text with -1.
  const int resends = StepUntil(peer, RTS_SRVCMD, [&] { return up.OfClass(RTS_SRVCMD).size() == 1; }, 40);
  EXPECT_EQ(resends, 30);
  EXPECT_EQ(clock.Ticks() - start, 31 * resendMs);
  ASSERT_EQ(up.OfClass(RTS_SRVCMD).size(), 1u);
  const ZyCmdPacket failed = TextOf(up.OfClass(RTS_SRVCMD)[0], 9);
  EXPECT_EQ(failed.GetParam("Status").GetInt(), -1);
  EXPECT_EQ(failed.GetParam("DSTZYID").GetInt(), 999);
  EXPECT_EQ(a->GetControlWorker()->GetNodeCount(), 0u);

  ZyCmdPacket right;
  right.SetParam("DSTZYID", kPeer);
  ASSERT_EQ(a->ZyTestConnect(remote, right, kPeer), 0);
  ASSERT_TRUE(peer.WaitFor(RTS_SRVCMD, 3000));
  peer.Send(a->ReturnBindPort(), RTS_CONNECT, 0, kPeer);
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_SRVCMD).size() == 2; }, 3000));
  const ZyCmdPacket reached = TextOf(up.OfClass(RTS_SRVCMD)[1], 9);
  EXPECT_EQ(reached.GetParam("Status").GetInt(), 0);
  EXPECT_EQ(reached.GetParam("Ip").GetString(), "127.0.0.1");
  EXPECT_EQ(reached.GetParam("Prot").GetUShort(), peer.Port());
  EXPECT_EQ(a->GetControlWorker()->GetLeqCount(), 0u);
}

TEST_F(SteppedStateMachine, ADroppedFirstAcknowledgementIsRepairedByAResend) {
  UdpRecorder upA, upB;
  auto a = StartSteppedCenter(upA, kIdA);
  auto b = StartSteppedCenter(upB, kIdB);
  ASSERT_TRUE(a && b);
  UdpRelay relay(UdpSocket::Loopback(a->ReturnBindPort()), UdpSocket::Loopback(b->ReturnBindPort()), LinkProfile{},
                 LinkProfile{}, 1);
  relay.AddDropRule({RelayDirection::BToA, RTS_CONNECT_ACK, 0, 0, 1});
  _ZYHOSTInfo remote = Loopback(relay.PortA());
  a->ZyConnect(remote, kIdB);
  // Until a resend pass, the lost acknowledgement leaves the connector waiting.
  ASSERT_TRUE(WaitFor([&] { return relay.DroppedByRules() == 1; }));
  ASSERT_TRUE(clock.WaitForTimers(2));
  EXPECT_EQ(upA.CountStatus(kIdB, NETSTATUS_ACCEPTED), 0);
  // One resend later.
  ASSERT_TRUE(clock.Step(resendMs, 2));
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }));
  EXPECT_EQ(relay.DroppedByRules(), 1u);
  // Repaired by a resend: the connector's request or the acceptor's own
  // pending acknowledgement, whichever goes first.
  EXPECT_GE(relay.Seen(true, RTS_CONNECT) + relay.Seen(false, RTS_CONNECT_ACK), 3u);
}

TEST_F(SteppedStateMachine, ADuplicateAcknowledgementGetsTheFinalAgainAndNoSecondReport) {
  UdpRecorder upA, upB;
  auto a = StartSteppedCenter(upA, kIdA);
  auto b = StartSteppedCenter(upB, kIdB);
  ASSERT_TRUE(a && b);
  UdpRelay relay(UdpSocket::Loopback(a->ReturnBindPort()), UdpSocket::Loopback(b->ReturnBindPort()), LinkProfile{},
                 LinkProfile{}, 2);
  // The first final is lost: the acceptor's resent acknowledgement reaches a
  // connector that is connected already.
  relay.AddDropRule({RelayDirection::AToB, RTS_CONNECT_FIN, 0, 0, 1});
  _ZYHOSTInfo remote = Loopback(relay.PortA());
  a->ZyConnect(remote, kIdB);
  ASSERT_TRUE(WaitFor([&] { return relay.DroppedByRules() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }));
  ASSERT_TRUE(clock.WaitForTimers(2));
  EXPECT_EQ(relay.Seen(false, RTS_CONNECT_ACK), 1u);  // no resend before the clock moves
  // One resend interval: one acknowledgement again, and its final.
  ASSERT_TRUE(clock.Step(resendMs, 2));
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }));
  // A pass after the final: the acceptor resends nothing more.
  ASSERT_TRUE(clock.Step(resendMs, 2));
  EXPECT_EQ(relay.Seen(false, RTS_CONNECT_ACK), 2u);
  EXPECT_EQ(relay.Seen(true, RTS_CONNECT_FIN), 2u);
  EXPECT_EQ(upA.CountStatus(kIdB, NETSTATUS_ACCEPTED), 1);
  EXPECT_EQ(upB.CountStatus(kIdA, NETSTATUS_SUCCESS), 1);
}

// At a server (a system node's transport) a node that connected to it and
// then says nothing at all is given up 20 s after the last datagram it sent,
// in the resend pass that finds it so, without waiting for the keep-alive;
// a quiet node that answers the server's probes, which start after 12 s of
// silence, is kept however long it says nothing else.
TEST_F(SteppedStateMachine, AServerGivesASilentNodeUp20sAfterItLastSpokeAndKeepsOneThatAnswers) {
  const ZyUDPTimings timings = GetUDPTimings();
  constexpr uint32_t kServer = 9;
  UdpRecorder up;
  auto server = StartSteppedCenter(up, kServer);
  ASSERT_TRUE(server);
  ScriptedPeer silent, quiet;
  PeerConnects(silent, *server, 41, kPeer);
  PeerConnects(quiet, *server, 42, kPeer + 2);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_SUCCESS) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer + 2, NETSTATUS_SUCCESS) == 1; }));
  const uint32_t start = clock.Ticks();
  std::optional<uint32_t> silentLost;
  int probesAnswered = 0;
  for (int step = 0; step < 60; ++step) {
    ASSERT_TRUE(clock.Step(timings.wanResendMs, 1)) << "step " << step + 1;
    while (std::optional<Datagram> d = quiet.Receive(step == 0 ? 50 : 20)) {
      if (d->msgClass != RTS_KEEPLIVE) continue;
      quiet.Send(server->ReturnBindPort(), RTS_KEEPLIVE_ACK, 42, kPeer + 2);
      ++probesAnswered;
    }
    if (!silentLost && WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_OUT) == 1; }, 1)) {
      silentLost = clock.Ticks() - start;
    }
  }
  ASSERT_TRUE(silentLost) << "the silent node was kept";
  EXPECT_GE(*silentLost, timings.wanServerSilenceMs);
  EXPECT_LE(*silentLost, timings.wanServerSilenceMs + 2 * timings.wanResendMs);
  EXPECT_TRUE(silent.WaitFor(RTS_KEEPLIVE, 1000)) << "the silent node was not probed before";
  EXPECT_EQ(up.CountStatus(kPeer + 2, NETSTATUS_OUT), 0) << "a node that answers was given up";
  EXPECT_GE(probesAnswered, 1);
  EXPECT_EQ(server->GetControlWorker()->GetNodeCount(), 1u);
}

TEST_F(SteppedStateMachine, ASilentAcceptedPeerIsLostAfterAbout150sAndAnOwnOneAfterAbout130s) {
  const ZyUDPTimings timings = GetUDPTimings();
  UdpRecorder upB, upA;
  auto b = StartSteppedCenter(upB, kIdB);
  auto a = StartSteppedCenter(upA, kIdA);
  ASSERT_TRUE(a && b);
  ScriptedPeer accepted, own;
  const uint32_t start = clock.Ticks();
  PeerConnects(accepted, *b, 31, kPeer);
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kPeer, NETSTATUS_SUCCESS) == 1; }));
  ConnectsToPeer(*a, own, kPeer + 1);
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kPeer + 1, NETSTATUS_ACCEPTED) == 1; }));
  std::optional<uint32_t> ownLost, acceptedLost;
  for (int step = 0; step < 200 && !(ownLost && acceptedLost); ++step) {
    ASSERT_TRUE(clock.Step(timings.wanResendMs, 2)) << "step " << step + 1;
    if (!ownLost && upA.CountStatus(kPeer + 1, NETSTATUS_DISCONNECT) == 1) ownLost = clock.Ticks() - start;
    if (!acceptedLost && upB.CountStatus(kPeer, NETSTATUS_OUT) == 1) acceptedLost = clock.Ticks() - start;
  }
  ASSERT_TRUE(ownLost && acceptedLost);
  // Silent keep-alive passes (5 s each) until the pending probe starts, and
  // its 30 resends (1 s each): the pass that starts it is the one that finds
  // the count at its mark, the pass after the 30th resend gives up.
  const auto lostAt = [&](int16_t mark) {
    return static_cast<uint32_t>(mark + 1) * timings.wanKeepAliveMs + (timings.wanConnectSends + 1) * timings.wanResendMs;
  };
  EXPECT_EQ(*ownLost, lostAt(timings.wanOwnGiveUpAt));            // 136 s
  EXPECT_EQ(*acceptedLost, lostAt(timings.wanAcceptedGiveUpAt));  // 156 s
  EXPECT_EQ(b->GetRTSessionCount(), 0u);
  EXPECT_EQ(a->GetControlWorker()->GetNodeCount(), 0u);
  // The silent peers heard probes, and the quit of their removal.
  std::vector<uint8_t> heard;
  while (std::optional<Datagram> d = accepted.Receive(10)) heard.push_back(d->msgClass);
  EXPECT_GT(std::count(heard.begin(), heard.end(), RTS_KEEPLIVE), 10);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), RTS_QUIT);
}

TEST_F(SteppedStateMachine, AConnectWithTheSameIndexIsIgnoredWithin120sAndReplacesTheConnectionAfter) {
  const ZyUDPTimings timings = GetUDPTimings();
  UdpRecorder up;
  auto b = StartSteppedCenter(up, kIdB);
  ASSERT_TRUE(b);
  ScriptedPeer peer;
  const uint32_t made = clock.Ticks();
  PeerConnects(peer, *b, 77, kPeer);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_SUCCESS) == 1; }));
  // Within 120 s of the record, the 120th second included: nothing ("no use
  // packet").
  auto ignored = [&] {
    peer.Send(b->ReturnBindPort(), RTS_CONNECT, 77, kPeer);
    return !peer.WaitFor(RTS_CONNECT_ACK, 300) && up.CountStatus(kPeer, NETSTATUS_OUT) == 0;
  };
  EXPECT_TRUE(ignored());
  while (clock.Ticks() - made < timings.wanReconnectAfterMs) {
    ASSERT_TRUE(clock.Step(timings.wanResendMs, 1));
  }
  EXPECT_TRUE(ignored());
  // After it: the old connection is lost and a new record answers, with no
  // quit before (it would carry the index the new connect asks for).
  ASSERT_TRUE(clock.Step(timings.wanResendMs, 1));
  peer.Send(b->ReturnBindPort(), RTS_CONNECT, 77, kPeer);
  const std::vector<Datagram> heard = HeardUntil(peer, RTS_CONNECT_ACK, 77, 3000);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(Quits(heard), 0);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kPeer, NETSTATUS_OUT) == 1; }));
  _WANEPInfo rec;
  ASSERT_TRUE(b->GetControlWorker()->FindUDPNode("127.0.0.1", peer.Port(), rec));
  EXPECT_EQ(rec.state, WANEP_NEW);
  EXPECT_FALSE(b->HasRTSessionOfId(kPeer));
}

}  // namespace udp_state_machine_test_cpp
}  // namespace

namespace {
namespace udp_state_machine_test_cpp {

// Many tests to silent peers while the timer passes as often as it can:
// every test ends in exactly one give-up passed up, however a pass falls
// between the test's record and its pending request.
TEST(TestConnects, EveryTestToASilentPeerEndsInOneGiveUp) {
  ScopedSettings quick([](ZyQuorixSettings& s) {
    s.udp.wanResendMs = 1;
    s.udp.wanTimerWaitMs = 1;
    s.udp.wanConnectSends = 2;
  });
  UdpRecorder up;
  auto a = StartCenter(&up, kIdA);
  ASSERT_TRUE(a);
  constexpr int kTests = 300;
  std::vector<std::unique_ptr<ScriptedPeer>> silent;
  for (int i = 0; i < kTests; ++i) {
    silent.push_back(std::make_unique<ScriptedPeer>());
    ZyCmdPacket text;
    text.SetParam("DSTZYID", kPeer);
    text.SetParam("DATAID", static_cast<unsigned>(i));
    _ZYHOSTInfo remote = Loopback(silent.back()->Port());
    ASSERT_EQ(a->ZyTestConnect(remote, text, kPeer), 0) << i;
  }
  const auto giveUps = [&] {
    std::vector<int> seen(kTests, 0);
    for (const Received& r : up.OfClass(RTS_SRVCMD)) {
      const ZyCmdPacket text = TextOf(r, 9);
      if (text.GetParam("Status").GetInt() == -1) ++seen.at(text.GetParam("DATAID").GetUInt());
    }
    return seen;
  };
  WaitFor([&] { return a->GetControlWorker()->GetLeqCount() == 0 && a->GetControlWorker()->GetNodeCount() == 0; },
          20000);
  const std::vector<int> seen = giveUps();
  for (int i = 0; i < kTests; ++i) EXPECT_EQ(seen[i], 1) << "test " << i;
  EXPECT_EQ(a->GetControlWorker()->GetNodeCount(), 0u);
}

}  // namespace udp_state_machine_test_cpp
}  // namespace
