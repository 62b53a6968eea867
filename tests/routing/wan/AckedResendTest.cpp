// Acknowledged (level-0) pipe data between two WAN managers whose endpoints
// are joined in memory: a frame the origin's transport refuses once (as a
// stream session refuses a frame while its ring stays full) is sent again by
// the origin's manager after one resend interval, on the same route, with
// the same data id, the messages written after it behind it; every message
// arrives once and in order, and the writer that waited for room goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quorix/NetStatus.h"
#include "routing/wan/EPZembrot.h"
#include "routing/pipes/PipeFrame.h"
#include "routing/ZembrotSettings.h"
#include "tests/routing/FakeTransport.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/transport/UdpTestSupport.h"

namespace {
namespace acked_resend_test_cpp {

using namespace zembrot_test;
using namespace std::chrono_literals;
using transport_test::SteppedClock;
using transport_test::WaitFor;

constexpr uint32_t kOrigin = 0x00010011;
constexpr uint32_t kDestination = 0x00010012;
constexpr uint32_t kPipe = 0x00000931;

// The endpoints of two managers joined as a stream joins them: what one side's
// transport sends reaches the other side's endpoint as received. The origin's
// side can be told to refuse its next level-0 data frames. It counts the
// level-0 data frames each side sent by data id, and the routes they took.
class MemoryLink {
 public:
  void Attach(int side, EPNode* endpoint) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ends[side] = endpoint;
  }
  void RefuseLevelZeroData(int side, int count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_refuse[side] = count;
  }
  int Send(int side, uint16_t level, _RTSHead& head, const char* data, uint16_t length) {
    EPNode* peer = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const bool levelZeroData = head.GetClass() == RTS_DATA && head.GetLevel() == 0 &&
                                 PipeIndexIsData(head.GetIndex()) && length >= 8;
      if (levelZeroData) {
        if (m_refuse[side] > 0) {
          --m_refuse[side];
          return -1;
        }
        ++m_sent[side][static_cast<uint8_t>(data[0])];
        m_routes.push_back(PipeIndexRoute(head.GetIndex()));
      }
      peer = m_ends[1 - side];
    }
    if (peer == nullptr) return -1;
    std::vector<char> message(_RTSHead::kSize + length);
    head.ToBytes(message.data());
    std::memcpy(message.data() + _RTSHead::kSize, data, length);
    peer->OnUDPReceiveDataBuf(level, head, message.data(), static_cast<int>(message.size()));
    return 0;
  }
  std::map<uint8_t, int> Sent(int side) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sent[side];
  }
  std::vector<uint16_t> Routes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_routes;
  }

 private:
  std::mutex m_lock;
  EPNode* m_ends[2] = {nullptr, nullptr};
  int m_refuse[2] = {0, 0};
  std::map<uint8_t, int> m_sent[2];
  std::vector<uint16_t> m_routes;
};

class MemoryTransport final : public QuietTransport {
 public:
  MemoryTransport(MemoryLink& link, int side)
      : QuietTransport(static_cast<uint16_t>(6000 + side)), m_link(link), m_side(side) {}
  using QuietTransport::SendNetData;
  int SendNetData(uint32_t, uint16_t level, _RTSHead& head, char* data, uint16_t length, bool) override {
    return m_link.Send(m_side, level, head, data, length);
  }

 private:
  MemoryLink& m_link;
  const int m_side;
};

class MemoryFactory final : public EPTransportFactory {
 public:
  MemoryFactory(MemoryLink& link, int side) : m_link(link), m_side(side) {}
  std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind, EPNode& upcalls, uint32_t, uint32_t) const override {
    m_link.Attach(m_side, &upcalls);
    return std::make_unique<MemoryTransport>(m_link, m_side);
  }

 private:
  MemoryLink& m_link;
  const int m_side;
};

// A manager with one endpoint, joined to the other side's.
struct Node {
  Node(MemoryLink& link, int side, uint32_t id) : factory(link, side), manager(&host, id, true, &factory) {
    const std::string list = "UDPSize=0\r\nTCPSize=0\r\n";
    manager.SetMonHostInfoList(list.c_str(), static_cast<unsigned short>(list.size()));
    manager.CreateLocalSrv();
  }
  MemoryFactory factory;
  RecordingHost host;
  EPZembrot manager;
};

int WriteLevelZero(EPZembrot& manager, const std::string& text) {
  _ZYPacketInfo info;
  info.level = 0;
  info.id = kPipe;
  info.type = RTS_DATA;
  std::string copy = text;
  return manager.WritePipeData(info, copy.data(), static_cast<uint16_t>(copy.size()));
}

TEST(AckedResend, ALevelZeroFrameRefusedOnceIsDeliveredAfterOneResendInterval) {
  const uint32_t interval = GetZembrotSettings().ackedResendMs;
  SteppedClock clock;  // the tick moves only when the test moves it
  MemoryLink link;
  Node origin(link, 0, kOrigin);
  Node destination(link, 1, kDestination);
  origin.manager.OnUpdateEPStatus(kDestination, 1, NETSTATUS_SUCCESS);
  destination.manager.OnUpdateEPStatus(kOrigin, 1, NETSTATUS_SUCCESS);
  ASSERT_TRUE(Drain(origin.manager));
  ASSERT_TRUE(Drain(destination.manager));
  HandRouterText(destination.manager, SetUpStepText(kPipe, 1, {kDestination, kOrigin}));
  ASSERT_TRUE(WaitFor([&] { return SendsOnPipe(origin.manager, kPipe); }, 10000));
  HandRouterText(destination.manager, PipeRunsText(kDestination, kPipe));
  ASSERT_TRUE(Drain(destination.manager));

  // a1, the pipe's first, is refused; a2 and a3 wait in the store behind it
  // (the destination, having nothing yet, would take a2 for the first); the
  // fourth write waits for room.
  link.RefuseLevelZeroData(0, 1);
  for (const char* text : {"a1", "a2", "a3"}) ASSERT_EQ(WriteLevelZero(origin.manager, text), 0) << text;
  ASSERT_TRUE(Drain(destination.manager));
  EXPECT_TRUE(destination.host.Payloads().empty());
  EXPECT_TRUE(link.Sent(0).empty());
  auto fourth = std::async(std::launch::async, [&] { return WriteLevelZero(origin.manager, "a4"); });
  EXPECT_EQ(fourth.wait_for(100ms), std::future_status::timeout);

  // One interval later the origin sends a1 again, and a2 and a3 behind it.
  clock.Advance(interval);
  ASSERT_EQ(fourth.wait_for(30s), std::future_status::ready) << "the fourth write still waits";
  EXPECT_EQ(fourth.get(), 0);
  ASSERT_TRUE(WaitFor([&] { return destination.host.Payloads().size() == 4; }, 10000));
  ASSERT_TRUE(Drain(destination.manager));
  ASSERT_TRUE(Drain(origin.manager));
  EXPECT_EQ(destination.host.Payloads(), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  // Each data id once, in order, on the pipe's one route.
  EXPECT_EQ(link.Sent(0), (std::map<uint8_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
  for (uint16_t route : link.Routes()) EXPECT_EQ(route, 1);
  std::lock_guard<std::recursive_mutex> tables(origin.manager.TableLock());
  EXPECT_TRUE(origin.manager.Pipes().Stores().GetDataIDListFromNoLostDataBuf(kPipe, kDestination).empty());
}

}  // namespace acked_resend_test_cpp
}  // namespace
