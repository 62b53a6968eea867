// A TCP-mode stream loaded both ways for 30 s: senders on their own threads
// (blocking and queued), the check threads pumping, the loop reading and
// writing, and option calls meanwhile. It must never hang, and every frame
// that was accepted arrives once and in order.
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "quorix/NetOptions.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPServer.h"
#include "transport/tcp/ZyTCPSession.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;

namespace {
namespace load_test_cpp {

constexpr uint32_t kServerId = 0x20002;
constexpr uint32_t kClientId = 0x10001;

// Frames sent blocking are placed at once, queued ones by the pump, so the
// two kinds are numbered apart (bit 31 marks queued ones) and each keeps its
// own order.
constexpr uint32_t kQueuedBit = 0x80000000u;

// Counts data frames and checks their running numbers.
class OrderCheck {
 public:
  void Frame(const char* data, uint16_t length) {
    if (length < _RTSHead::kSize + 4) return;
    _RTSHead head = _RTSHead::FromBytes(data);
    if (head.GetClass() != RTS_DATA) return;
    uint32_t n = 0;
    std::memcpy(&n, data + _RTSHead::kSize, 4);
    std::atomic<uint32_t>& next = m_next[(n & kQueuedBit) != 0 ? 1 : 0];
    if ((n & ~kQueuedBit) != next.load()) m_outOfOrder.fetch_add(1);
    next.store((n & ~kQueuedBit) + 1);
    m_count.fetch_add(1);
  }
  uint32_t Count() const { return m_count.load(); }
  uint32_t OutOfOrder() const { return m_outOfOrder.load(); }

 private:
  std::atomic<uint32_t> m_next[2] = {0, 0};
  std::atomic<uint32_t> m_count{0};
  std::atomic<uint32_t> m_outOfOrder{0};
};

class CountingServer : public ZyTCPSrvMessage {
 public:
  void OnTCPSrvReceiveBuf(uint16_t, _RTSHead&, char* data, uint16_t length) override { frames.Frame(data, length); }
  OrderCheck frames;
};

class CountingClient : public ZyTCPClientMessage {
 public:
  void OnTCPReceiveDataBuf(uint16_t, _RTSHead&, char* data, uint16_t length) override { frames.Frame(data, length); }
  void OnTCPConnectSuccess(uint32_t) override { connected.store(true); }
  void OnTCPDisconnect(uint32_t) override { lost.store(true); }
  OrderCheck frames;
  std::atomic<bool> connected{false};
  std::atomic<bool> lost{false};
};

TEST(Load, ATCPModeStreamLoadedBothWaysNeverHangs) {
  const char* seconds = ::getenv("QUORIX_LOAD_SECONDS");
  const int runSeconds = seconds != nullptr ? std::atoi(seconds) : 30;
  CountingServer serverUp;
  ZyTCPServer server(&serverUp, kServerId, 1);
  _ZYHOSTInfo local;
  local.SetHost("127.0.0.1");
  local.type = ZYHOST_TCP_SERVER;
  ASSERT_TRUE(server.Run(local));
  CountingClient clientUp;
  ZyTCPClient client(&clientUp, kClientId, 1, kServerId);
  _ZYHOSTInfo remote;
  remote.SetHost("127.0.0.1");
  remote.port = server.GetListenPort();
  remote.type = ZYHOST_TCP_DIRECT;
  client.ZyConnect(remote, kServerId);
  ASSERT_TRUE(WaitFor([&] { return clientUp.connected.load() && server.HasStreamSession(kClientId); }));

  std::atomic<bool> running{true};
  std::atomic<uint32_t> sentUp{0};
  std::atomic<uint32_t> sentDown{0};
  auto sender = [&](bool up, std::atomic<uint32_t>& sent) {
    std::mt19937 random(up ? 1 : 2);
    uint32_t numbers[2] = {0, 0};  // blocking, queued
    while (running.load()) {
      const bool block = (random() % 8) != 0;
      const uint32_t n = numbers[block ? 0 : 1] | (block ? 0 : kQueuedBit);
      std::vector<char> payload = NumberedPayload(n, 100 + random() % 3000);
      _RTSHead head = DataHead(payload.size());
      const uint16_t length = static_cast<uint16_t>(payload.size());
      const int result = up ? client.SendNetData(kServerId, 0, head, payload.data(), length, block)
                            : server.SendNetData(kClientId, 0, head, payload.data(), length, block);
      if (result == 0) {
        ++numbers[block ? 0 : 1];
        sent.fetch_add(1);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!block) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  std::thread upward(sender, true, std::ref(sentUp));
  std::thread downward(sender, false, std::ref(sentDown));
  std::thread options([&] {
    for (uint32_t pipe = 1; running.load(); ++pipe) {
      ZyCmdPacket args;
      args.SetParam("ZYID", kClientId);
      args.SetParam("PIPEID", pipe);
      server.SetNetBaseOption(NETOPT_ADD_PIPE, args);
      server.SetNetBaseOption(NETOPT_REM_PIPE, args);
      args.SetParam("ZYID", kServerId);
      client.SetNetBaseOption(NETOPT_ADD_PIPE, args);
      server.GetSessionCount();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  // Progress is watched every second: both directions keep moving.
  uint32_t lastUp = 0;
  uint32_t lastDown = 0;
  for (int second = 0; second < runSeconds; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint32_t up = serverUp.frames.Count();
    const uint32_t down = clientUp.frames.Count();
    EXPECT_GT(up, lastUp) << "no frames upward during second " << second;
    EXPECT_GT(down, lastDown) << "no frames downward during second " << second;
    lastUp = up;
    lastDown = down;
  }
  running.store(false);
  upward.join();
  downward.join();
  options.join();
  // Queued frames drain; every accepted frame arrives once, in order.
  EXPECT_TRUE(WaitFor([&] { return serverUp.frames.Count() == sentUp.load(); }, 30000))
      << serverUp.frames.Count() << " of " << sentUp.load();
  EXPECT_TRUE(WaitFor([&] { return clientUp.frames.Count() == sentDown.load(); }, 30000))
      << clientUp.frames.Count() << " of " << sentDown.load();
  EXPECT_EQ(serverUp.frames.OutOfOrder(), 0u);
  EXPECT_EQ(clientUp.frames.OutOfOrder(), 0u);
  EXPECT_FALSE(clientUp.lost.load());
}

}  // namespace load_test_cpp
}  // namespace
