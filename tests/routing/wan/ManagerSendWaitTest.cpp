// A WAN manager whose send waits inside a transport (a full ring, a slow
// peer) holds no lock of the manager meanwhile: endpoints are made and other
// sends go while it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "quorix/NetStatus.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"

namespace {

using namespace zembrot_test;
using namespace std::chrono_literals;

// Sends through the transports of closed EPIDs wait until the test opens them.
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

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::set<uint32_t> m_closed;
  int m_waiting = 0;
};

class GatedTransport final : public QuietTransport {
 public:
  GatedTransport(Gate& gate, uint32_t epid)
      : QuietTransport(static_cast<uint16_t>(4000 + epid)), m_gate(gate), m_epid(epid) {}
  using QuietTransport::SendNetData;
  int SendNetData(uint32_t, uint16_t, _RTSHead&, char*, uint16_t, bool) override {
    m_gate.Pass(m_epid);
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

}  // namespace
