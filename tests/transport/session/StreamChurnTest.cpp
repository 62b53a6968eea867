// Stream sessions made and removed while a blocking sender waits for room in
// its ring: a session table's change must never hold back the sender, nor
// the threads that drain its ring. Checked two ways: structurally (a change
// completes, and another session's frame goes out, while a sender waits in a
// ring that cannot drain) and under load (60 KB blocking frames between two
// stream-session managers, or from a TCP server to its client, while
// sessions or connections come and go every 200 ms: every change followed
// by frames that go out, nothing refused, everything delivered once and in
// order). The load checks count events and never time them: a busy machine
// drains rings slowly in the quiet run as in the churned one, so how fast
// frames go is the benchmark's to measure.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stream/FaldrisOut.h"
#include "transport/ControlMessage.h"
#include "transport/session/RTSManger.h"
#include "transport/session/RTSessionSlots.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPServer.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kFrame = 60000;  // fills most of a 64 KB ring
constexpr auto kChurnEvery = 200ms;
// How long a blocking send may wait for room, and a change for the frames
// after it: long enough that only a sender held back, never a slow machine,
// reaches it.
constexpr uint32_t kHeldBackMs = 30000;

// Running numbers of received data frames: counts them and every break in
// order.
class FrameOrder {
 public:
  void Add(const char* frame, uint16_t length) {
    if (length < _RTSHead::kSize + 4 || _RTSHead::FromBytes(frame).GetClass() != RTS_DATA) return;
    uint32_t n = 0;
    std::memcpy(&n, frame + _RTSHead::kSize, 4);
    std::lock_guard<std::mutex> hold(m_lock);
    if (n != m_next) ++m_breaks;
    m_next = n + 1;
    ++m_count;
  }
  uint32_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
  }
  uint32_t Breaks() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_breaks;
  }

 private:
  std::mutex m_lock;
  uint32_t m_next = 0;
  uint32_t m_count = 0;
  uint32_t m_breaks = 0;
};

// The transport of one stream-session manager, joined in memory to one peer
// manager as two UDP transports are joined by the network: what its
// sessions send to the peer's address reaches the peer's inbound queue
// (stream datagrams whole, control messages as their texts); what they send
// anywhere else, or while the link is stalled, is lost. Frames that arrive
// are checked for order; datagrams to each address are counted.
class LinkedTransport : public ZyNetInter {
 public:
  LinkedTransport(std::string ownIp, uint16_t ownPort) : m_ownIp(std::move(ownIp)), m_ownPort(ownPort) {}

  void Join(RTSManger* peer, const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_peer = peer;
    m_peerIp = ip;
    m_peerPort = port;
  }
  void Stall(bool on) { m_stalled.store(on); }

  void StatusUpdate(uint32_t, uint32_t, uint16_t, const std::string&, uint16_t, uint32_t) override {}
  void TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) override {
    const std::string to = ip != nullptr ? ip : "";
    const ZyPrefixInfo info = ClassifyPrefix(datagram, length, true);
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_sentTo[to];
    if (info.kind == ZyPrefixKind::StreamData) ++m_streamTo[to];
    if (m_peer == nullptr || m_stalled.load() || to != m_peerIp || port != m_peerPort) return;
    constexpr std::size_t kControlHead = DatagramPrefix::kSize + _RTSHead::kSize;
    if (info.kind == ZyPrefixKind::Control && info.length > kControlHead) {
      m_peer->PushInRTSData(m_ownIp, m_ownPort, RTSData::kControlText, datagram + kControlHead,
                            static_cast<uint16_t>(info.length - kControlHead));
    } else if (info.kind == ZyPrefixKind::StreamData) {
      m_peer->PushInRTSData(m_ownIp, m_ownPort, RTSData::kDatagram, datagram, length);
    }
  }
  void ReachOnePacket(uint16_t, _RTSHead&, char* frame, uint16_t length, const char*, uint16_t) override {
    frames.Add(frame, length);
  }
  int SentTo(const std::string& ip) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sentTo[ip];
  }
  // Stream datagrams (control messages not counted) sent to `ip`.
  int StreamDatagramsTo(const std::string& ip) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_streamTo[ip];
  }

  FrameOrder frames;

 private:
  const std::string m_ownIp;
  const uint16_t m_ownPort;
  std::mutex m_lock;
  RTSManger* m_peer = nullptr;
  std::string m_peerIp;
  uint16_t m_peerPort = 0;
  std::atomic<bool> m_stalled{false};
  std::map<std::string, int> m_sentTo;
  std::map<std::string, int> m_streamTo;
};

// The two tables that hold stream sessions and send through them: one
// manager, and a transport's slots of managers.
struct ManagerTable {
  explicit ManagerTable(ZyNetInter* owner) : manager(owner, 1, 0, false) {}
  bool Make(const std::string& ip, uint32_t id) { return manager.NewRTSession(ip, 7000, id, 2); }
  void Remove(const std::string& ip) { manager.DelRTSession(ip, 7000); }
  int Send(uint32_t id, _RTSHead& head, std::vector<char>& data, bool block) {
    return manager.PushOutRTSData(id, 0, head, data.data(), static_cast<uint16_t>(data.size()), block);
  }
  int Waiting() { return manager.GetWaitingSendCount(); }
  RTSManger manager;
};

struct SlotTable {
  explicit SlotTable(ZyNetInter* owner) : slots(owner, false) {}
  bool Make(const std::string& ip, uint32_t id) { return slots.Add(id, ip, 7000, 2, 1, true); }
  void Remove(const std::string& ip) { slots.Remove(ip, 7000); }
  int Send(uint32_t id, _RTSHead& head, std::vector<char>& data, bool block) {
    return slots.Send(id, 0, head, data.data(), static_cast<uint16_t>(data.size()), block);
  }
  int Waiting() { return slots.GetWaitingSendCount(); }
  RTSessionSlots slots;
};

template <typename Table>
class SessionTableChurn : public ::testing::Test {};
using Tables = ::testing::Types<ManagerTable, SlotTable>;
TYPED_TEST_SUITE(SessionTableChurn, Tables);

// The peer never answers: once the frames in flight fill the stream's window
// the ring stays full, and the next frame's sender waits (for a minute,
// longer than any check below). Meanwhile a session is made and removed at
// once, and a frame to it goes out: its pumps are not held back either.
// Removing the waiting sender's own session ends its wait.
//
// A frame refused after a short wait shows a full ring only once the window
// was full before it was tried: until then a pump that a loaded machine runs
// late drains the ring later, and the sender below would find room.
TYPED_TEST(SessionTableChurn, ASessionMadeOrRemovedWhileASenderWaitsForRoomIsNotHeldBack) {
  LinkedTransport silent("10.0.0.1", 7000);
  TypeParam table(&silent);
  ASSERT_TRUE(table.Make("10.0.0.2", 50));
  _RTSHead head = DataHead(kFrame);
  {
    ScopedSettings shortWait([](ZyQuorixSettings& s) { s.udp.streamBlockWaitMs = 200; });
    const auto windowFull = [&] { return silent.StreamDatagramsTo("10.0.0.2") >= FaldrisOut::kWindowDatagrams; };
    int accepted = 0;
    bool ringStaysFull = false;
    const auto bound = std::chrono::steady_clock::now() + 60s;
    for (uint32_t n = 0; accepted < 20 && std::chrono::steady_clock::now() < bound;) {
      const bool fullBefore = windowFull();
      std::vector<char> frame = NumberedPayload(n, kFrame);
      if (table.Send(50, head, frame, true) == 0) {
        ++n;
        ++accepted;
      } else if (fullBefore) {
        ringStaysFull = true;
        break;
      }
    }
    ASSERT_TRUE(ringStaysFull) << "the ring never filled: " << accepted << " frames taken, "
                               << silent.StreamDatagramsTo("10.0.0.2") << " datagrams sent";
  }
  ScopedSettings longWait([](ZyQuorixSettings& s) { s.udp.streamBlockWaitMs = 60000; });
  std::vector<char> waitingFrame = NumberedPayload(1000, kFrame);
  auto sender = std::async(std::launch::async, [&] { return table.Send(50, head, waitingFrame, true); });
  ASSERT_TRUE(WaitFor([&] { return table.Waiting() == 1; }, 10000)) << "the frame did not wait for room";

  auto changes = std::async(std::launch::async, [&] {
    table.Make("10.0.0.3", 51);
    std::vector<char> small = NumberedPayload(2, 100);
    _RTSHead smallHead = DataHead(small.size());
    table.Send(51, smallHead, small, false);
  });
  ASSERT_EQ(changes.wait_for(10s), std::future_status::ready) << "making a session waited for the sender";
  EXPECT_TRUE(WaitFor([&] { return silent.SentTo("10.0.0.3") > 0; }, 10000))
      << "the new session's frame did not go out while the sender waited";
  auto removal = std::async(std::launch::async, [&] { table.Remove("10.0.0.3"); });
  ASSERT_EQ(removal.wait_for(10s), std::future_status::ready) << "removing a session waited for the sender";
  EXPECT_EQ(sender.wait_for(0ms), std::future_status::timeout) << "the sender stopped waiting too early";
  EXPECT_EQ(table.Waiting(), 1);

  // Its own session removed, the sender leaves at once.
  table.Remove("10.0.0.2");
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sender.get(), 0);
}

// What one sender saw, and the changes made meanwhile.
struct SendFigures {
  uint32_t sent = 0;
  uint32_t refused = 0;
  double worstMs = 0;
  int changes = 0;
  int changesNoFrameFollowed = 0;  // within kHeldBackMs
};

// Sends numbered 60 KB frames, blocking, until `running` clears; a refused
// frame is sent again under its number, so the receiver's order check holds.
// `done` counts the frames sent so far.
template <typename SendOne>
SendFigures SendWhile(const std::atomic<bool>& running, std::atomic<uint32_t>& done, uint32_t& next,
                      SendOne send) {
  SendFigures figures;
  while (running.load()) {
    std::vector<char> payload = NumberedPayload(next, kFrame);
    _RTSHead head = DataHead(payload.size());
    const auto start = std::chrono::steady_clock::now();
    const int result = send(head, payload);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.worstMs = std::max(figures.worstMs, ms);
    if (result == 0) {
      ++next;
      ++figures.sent;
      ++done;
    } else {
      ++figures.refused;
    }
  }
  return figures;
}

// Sends for `length` while `churn` makes a change every 200 ms; after each
// change, waits for a frame sent after it before the next one, so a change
// that holds the sender back is counted however slow the machine is.
SendFigures SendFor(std::chrono::milliseconds length, uint32_t& next,
                    const std::function<int(_RTSHead&, std::vector<char>&)>& send,
                    const std::function<void(int)>& churn) {
  ScopedSettings heldBackOnly([](ZyQuorixSettings& s) { s.udp.streamBlockWaitMs = kHeldBackMs; });
  std::atomic<bool> running{true};
  std::atomic<uint32_t> done{0};
  auto sender = std::async(std::launch::async, [&] { return SendWhile(running, done, next, send); });
  int changes = 0;
  int changesNoFrameFollowed = 0;
  const auto end = std::chrono::steady_clock::now() + length;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    std::this_thread::sleep_for(kChurnEvery);
    if (!churn) continue;
    churn(round);
    ++changes;
    const uint32_t before = done.load();
    if (!WaitFor([&] { return done.load() > before; }, static_cast<int>(kHeldBackMs))) ++changesNoFrameFollowed;
  }
  running.store(false);
  SendFigures figures = sender.get();
  figures.changes = changes;
  figures.changesNoFrameFollowed = changesNoFrameFollowed;
  return figures;
}

// The quiet run's and the churned run's figures held to the same test: both
// carry frames and refuse none, and every change is followed by frames.
void ExpectChurnHeldNothingBack(const SendFigures& quiet, const SendFigures& churned, const char* changed) {
  std::printf("[ figures  ] quiet: %u sent, worst %.1f ms; churn: %u sent over %d changes, worst %.1f ms\n",
              quiet.sent, quiet.worstMs, churned.sent, churned.changes, churned.worstMs);
  EXPECT_GT(quiet.sent, 0u);
  EXPECT_EQ(quiet.refused, 0u);
  EXPECT_GT(churned.changes, 0);
  EXPECT_EQ(churned.changesNoFrameFollowed, 0) << "no frame went out after a change of " << changed;
  EXPECT_EQ(churned.refused, 0u) << "sends refused while " << changed << " came and went";
  EXPECT_GE(churned.sent, static_cast<uint32_t>(churned.changes));
}

// A test's run length: `seconds`, or QUORIX_CHURN_SECONDS.
std::chrono::milliseconds RunLength(int seconds) {
  const char* text = ::getenv("QUORIX_CHURN_SECONDS");
  return std::chrono::seconds(text != nullptr ? std::atoi(text) : seconds);
}

// A's sessions and B's come and go at other addresses every 200 ms while A
// sends to B; first a quiet run for the figures to compare with.
TEST(StreamChurn, TwoManagersCarryBlockingFramesWhileSessionsComeAndGo) {
  LinkedTransport toB("10.0.0.1", 7000);
  LinkedTransport toA("10.0.0.2", 7000);
  RTSManger a(&toB, 1, 0, false);
  RTSManger b(&toA, 2, 0, false);
  toB.Join(&b, "10.0.0.2", 7000);
  toA.Join(&a, "10.0.0.1", 7000);
  ASSERT_TRUE(a.NewRTSession("10.0.0.2", 7000, 2, 2));
  ASSERT_TRUE(b.NewRTSession("10.0.0.1", 7000, 1, 2));
  const auto send = [&](_RTSHead& head, std::vector<char>& payload) {
    return a.PushOutRTSData(2, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), true);
  };
  uint32_t next = 0;
  const SendFigures quiet = SendFor(3s, next, send, {});
  const SendFigures churned = SendFor(RunLength(10), next, send, [&](int round) {
    const std::string ip = "10.0.1." + std::to_string(round % 200 + 1);
    const std::string gone = "10.0.1." + std::to_string((round + 199) % 200 + 1);
    a.DelRTSession(gone, 7000);
    b.DelRTSession(gone, 7000);
    a.NewRTSession(ip, 7000, 100 + static_cast<uint32_t>(round), 2);
    b.NewRTSession(ip, 7000, 100 + static_cast<uint32_t>(round), 2);
  });
  ExpectChurnHeldNothingBack(quiet, churned, "sessions");
  EXPECT_TRUE(WaitFor([&] { return toA.frames.Count() == next; }, 30000)) << toA.frames.Count() << " of " << next;
  EXPECT_EQ(toA.frames.Breaks(), 0u);
  toB.Join(nullptr, "", 0);
  toA.Join(nullptr, "", 0);
}

// TCP: the server sends blocking frames to one client while other clients
// connect and go every 200 ms (each adds or clears a connection in the
// server's tables).
class CountingTCPClient : public ZyTCPClientMessage {
 public:
  void OnTCPReceiveDataBuf(uint16_t, _RTSHead&, char* data, uint16_t length) override { frames.Add(data, length); }
  void OnTCPConnectSuccess(uint32_t) override { connected.store(true); }
  FrameOrder frames;
  std::atomic<bool> connected{false};
};

TEST(StreamChurn, ATCPServerCarriesBlockingFramesWhileConnectionsComeAndGo) {
  constexpr uint32_t kServerId = 0x20002;
  constexpr uint32_t kClientId = 0x10001;
  ServerRecorder serverUp;
  ZyTCPServer server(&serverUp, kServerId, 1);
  _ZYHOSTInfo local;
  local.SetHost("127.0.0.1");
  local.type = ZYHOST_TCP_SERVER;
  ASSERT_TRUE(server.Run(local));
  _ZYHOSTInfo remote;
  remote.SetHost("127.0.0.1");
  remote.port = server.GetListenPort();
  remote.type = ZYHOST_TCP_DIRECT;
  CountingTCPClient clientUp;
  ZyTCPClient client(&clientUp, kClientId, 1, kServerId);
  client.ZyConnect(remote, kServerId);
  ASSERT_TRUE(WaitFor([&] { return clientUp.connected.load() && server.HasStreamSession(kClientId); }, 10000));

  const auto send = [&](_RTSHead& head, std::vector<char>& payload) {
    return server.SendNetData(kClientId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), true);
  };
  uint32_t next = 0;
  const SendFigures quiet = SendFor(3s, next, send, {});
  std::vector<std::unique_ptr<CountingTCPClient>> ups;
  std::unique_ptr<ZyTCPClient> churnClient;
  const SendFigures churned = SendFor(RunLength(10), next, send, [&](int round) {
    churnClient.reset();  // its connection is cleared
    ups.push_back(std::make_unique<CountingTCPClient>());
    churnClient = std::make_unique<ZyTCPClient>(ups.back().get(), 0x10100 + static_cast<uint32_t>(round), 1, kServerId);
    churnClient->ZyConnect(remote, kServerId);  // and a new one is added
  });
  churnClient.reset();
  ExpectChurnHeldNothingBack(quiet, churned, "connections");
  EXPECT_TRUE(WaitFor([&] { return clientUp.frames.Count() == next; }, 30000))
      << clientUp.frames.Count() << " of " << next;
  EXPECT_EQ(clientUp.frames.Breaks(), 0u);
}

}  // namespace
