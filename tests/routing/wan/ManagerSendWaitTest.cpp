// A WAN manager whose send waits inside a transport (a full ring, a slow
// peer) holds no lock of the manager meanwhile: endpoints are made and other
// sends go while it waits. A relay whose send of media waits so sends the
// level-0 data, acknowledgements and commands that arrive meanwhile before
// the media queued behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quorix/NetStatus.h"
#include "routing/PacketInfo.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace {

using namespace zembrot_test;
using namespace std::chrono_literals;

// Sends through the transports of closed EPIDs wait until the test opens
// them; what passed is noted in the order it passed.
class Gate {
 public:
  void Close(uint32_t epid) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed.insert(epid);
  }
  void OpenAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed.clear();
    m_changed.notify_all();
  }
  void Pass(uint32_t epid) {
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_waiting;
    m_changed.wait(hold, [&] { return m_closed.count(epid) == 0; });
    --m_waiting;
  }
  int Waiting() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting;
  }
  void Passed(std::string what) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_passed.push_back(std::move(what));
  }
  std::vector<std::string> PassedSoFar() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_passed;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::set<uint32_t> m_closed;
  int m_waiting = 0;
  std::vector<std::string> m_passed;
};

// What a send carried: "<epid> step" for a router text, "<epid> ack <data
// id>" for an acknowledgement, "<epid> <text>" for pipe data (the text after
// a level-0 prefix).
std::string SendSeen(uint32_t epid, const _RTSHead& head, const char* payload, uint16_t length) {
  const std::string where = std::to_string(epid) + " ";
  if (head.GetClass() == RTS_OCMD) return where + "step";
  if (!PipeIndexIsData(head.GetIndex())) return where + "ack " + std::to_string(length > 0 ? payload[0] : 0);
  const std::size_t skip = head.GetLevel() == RTS_LEVEL_NORMAL ? 8 : 0;
  return where + (length >= skip ? std::string(payload + skip, length - skip) : std::string());
}

class GatedTransport final : public QuietTransport {
 public:
  GatedTransport(Gate& gate, uint32_t epid)
      : QuietTransport(static_cast<uint16_t>(4000 + epid)), m_gate(gate), m_epid(epid) {}
  using QuietTransport::SendNetData;
  int SendNetData(uint32_t, uint16_t, _RTSHead& head, char* data, uint16_t length, bool) override {
    m_gate.Pass(m_epid);
    m_gate.Passed(SendSeen(m_epid, head, data, length));
    return 0;
  }

 private:
  Gate& m_gate;
  const uint32_t m_epid;
};

class GatedFactory final : public EPTransportFactory {
 public:
  std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind, EPNode&, uint32_t, uint32_t epid) const override {
    return std::make_unique<GatedTransport>(gate, epid);
  }
  mutable Gate gate;
};

int WriteToNode(EPZembrot& manager, uint32_t node, const std::string& text) {
  _ZYPacketInfo info;
  info.type = RTS_OCMD;
  info.id = node;
  std::string copy = text;
  return manager.WritePipeData(info, copy.data(), static_cast<uint16_t>(copy.size()));
}

TEST(ManagerSendWait, AnEndpointIsMadeAndAnotherSendGoesWhileASendWaitsInItsTransport) {
  constexpr uint32_t kSelf = 5;  // a system node: its peers' connections are its routes
  constexpr uint32_t kPeer = 0x10001;
  GatedFactory factory;
  RecordingHost host;
  EPZembrot manager(&host, kSelf, true, &factory);
  ASSERT_TRUE(manager.CreateLocalSrv());  // EPIDs 1, 2 and 3
  manager.OnUpdateEPStatus(0, 1, NETSTATUS_ACCEPTED);  // the server, through endpoint 1
  manager.OnUpdateEPStatus(kPeer, 2, NETSTATUS_SUCCESS);  // a peer, through endpoint 2
  ASSERT_TRUE(Drain(manager));

  std::future<int> waiting;
  std::future<uint32_t> made;
  std::future<int> other;
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.OpenAll(); }
  } openAtEnd{factory.gate};

  factory.gate.Close(1);
  waiting = std::async(std::launch::async, [&] { return WriteToNode(manager, 0, "to the server"); });
  ASSERT_TRUE(transport_test::WaitFor([&] { return factory.gate.Waiting() == 1; }, 10000));

  made = std::async(std::launch::async, [&] { return manager.CreateTempUDPEP(); });
  ASSERT_EQ(made.wait_for(10s), std::future_status::ready) << "making an endpoint waited for the send";
  EXPECT_NE(made.get(), 0u);
  other = std::async(std::launch::async, [&] { return WriteToNode(manager, kPeer, "to the peer"); });
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "another endpoint's send waited for the first";
  EXPECT_EQ(other.get(), 0);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

  factory.gate.OpenAll();
  EXPECT_EQ(waiting.get(), 0);
}

// A pipe message as the relay's endpoint `epid` hands it up: the head
// followed by the payload.
void ReceivePipeMessage(EPZembrot& relay, uint32_t epid, uint8_t msgClass, uint8_t level, uint16_t index,
                        uint32_t pipe, const std::string& payload) {
  _RTSHead head;
  head.SetKind(msgClass, level, kRTSProtocolVersion);
  head.SetIndex(index);
  head.SetLength(static_cast<uint16_t>(_RTSHead::kSize + payload.size()));
  head.SetID(pipe);
  std::string data(_RTSHead::kSize, '\0');
  head.ToBytes(data.data());
  data += payload;
  relay.OnReceiveData(epid, 0, head, data.data(), static_cast<uint16_t>(data.size()));
}

std::string LevelZeroPrefix(uint32_t dataId, uint32_t destination) {
  std::string prefix(8, '\0');
  std::memcpy(prefix.data(), &dataId, 4);
  std::memcpy(prefix.data() + 4, &destination, 4);
  return prefix;
}

TEST(ManagerSendWait, WhileARelaysMediaSendWaitsLevelZeroDataAcksAndCommandsPassTheMediaQueuedBehindIt) {
  constexpr uint32_t kOrigin = 0x10031;
  constexpr uint32_t kRelay = 0x10032;
  constexpr uint32_t kDestination = 0x10033;
  constexpr uint32_t kPipe = 0x0961;
  constexpr uint32_t kOtherPipe = 0x0962;
  GatedFactory factory;
  RecordingHost host;
  EPZembrot relay(&host, kRelay, true, &factory);
  ASSERT_TRUE(relay.CreateLocalSrv());                         // EPIDs 1, 2 and 3
  relay.OnUpdateEPStatus(kOrigin, 1, NETSTATUS_SUCCESS);       // the previous hop, through endpoint 1
  relay.OnUpdateEPStatus(kDestination, 2, NETSTATUS_SUCCESS);  // the next hop, through endpoint 2
  ASSERT_TRUE(Drain(relay));
  HandRouterText(relay, SetUpStepText(kPipe, 1, {kDestination, kRelay, kOrigin}, 1));
  ASSERT_TRUE(transport_test::WaitFor([&] { return factory.gate.PassedSoFar().size() == 1; }, 10000));
  ASSERT_EQ(factory.gate.PassedSoFar(), std::vector<std::string>{"1 step"}) << "the set-up step was not forwarded";
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.OpenAll(); }
  } openAtEnd{factory.gate};

  // The hop to the destination takes nothing for now: the manager thread
  // waits in the send of the first I-frame, as toward a slow next hop.
  factory.gate.Close(2);
  const auto media = [&](const std::string& text, uint8_t level, uint16_t seq) {
    ReceivePipeMessage(relay, 1, RTS_MEDIA, level, PipeIndex(seq, true, 1), kPipe, text);
  };
  media("I1", RTS_LEVEL_IFRAME, 1);
  ASSERT_TRUE(transport_test::WaitFor([&] { return factory.gate.Waiting() == 1; }, 10000));
  media("P2", RTS_LEVEL_PFRAME, 2);
  ReceivePipeMessage(relay, 1, RTS_DATA, RTS_LEVEL_NORMAL, PipeIndex(0, true, 1), kPipe,
                     LevelZeroPrefix(1, 0) + "D1");
  media("P3", RTS_LEVEL_PFRAME, 3);
  HandRouterText(relay, SetUpStepText(kOtherPipe, 1, {kDestination, kRelay, kOrigin}, 1));
  // The destination acknowledges an earlier data id; the relay passes it
  // back to the origin.
  ReceivePipeMessage(relay, 2, RTS_DATA, RTS_LEVEL_NORMAL, PipeIndex(0, false, 1), kPipe,
                     LevelZeroPrefix(9, kDestination));
  ReceivePipeMessage(relay, 1, RTS_DATA, RTS_LEVEL_NORMAL, PipeIndex(0, true, 1), kPipe,
                     LevelZeroPrefix(2, 0) + "D2");
  media("P4", RTS_LEVEL_PFRAME, 4);

  factory.gate.OpenAll();
  ASSERT_TRUE(transport_test::WaitFor([&] { return factory.gate.PassedSoFar().size() == 9; }, 10000))
      << factory.gate.PassedSoFar().size() << " sends";
  EXPECT_EQ(factory.gate.PassedSoFar(), (std::vector<std::string>{"1 step", "2 I1", "2 D1", "1 step", "1 ack 9",
                                                                  "2 D2", "2 P2", "2 P3", "2 P4"}));
}

}  // namespace
