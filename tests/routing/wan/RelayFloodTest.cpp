// A relay that receives faster than it forwards, between WAN managers on
// their real UDP transports: the origin floods media at a relay whose hop to
// the destination holds everything for a few seconds at a time and otherwise
// carries a fraction of it (a long round trip limits its stream's window).
// The relay's queue of received pipe messages stays within the bound of the
// settings; the level-0 messages written meanwhile arrive whole, once and in
// order; the media the relay dropped costs the destination P-frames only
// until the next key frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "stream/testing/UdpRelay.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/transport/UdpTestSupport.h"

namespace {
namespace relay_flood_test_cpp {

using namespace zembrot_test;
using transport_test::ScopedSettings;
using transport_test::WaitFor;

constexpr uint32_t kOrigin = 0x00010021;
constexpr uint32_t kRelay = 0x00010022;
constexpr uint32_t kDestination = 0x00010023;
constexpr uint32_t kPipe = 0x00000941;
constexpr uint32_t kBound = 1u << 20;  // the relay's queue: 1 MB of pipe messages
constexpr std::size_t kMedia = 8000;   // bytes of one media message
constexpr int kLevelZeroMessages = 20;

struct Node : UdpManager {
  explicit Node(uint32_t id) : UdpManager(id, 60000) {}
};

int Write(EPZembrot& manager, uint16_t type, uint16_t level, uint32_t number, std::size_t size) {
  std::vector<char> payload(size, static_cast<char>('a' + number % 26));
  std::memcpy(payload.data(), &number, 4);
  _ZYPacketInfo info;
  info.level = level;
  info.id = kPipe;
  info.type = type;
  return manager.WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size()));
}

uint32_t NumberOf(const std::string& payload) {
  uint32_t n = 0;
  if (payload.size() >= 4) std::memcpy(&n, payload.data(), 4);
  return n;
}

class RelayFlood : public ::testing::Test {
 protected:
  void SetUp() override { g_nConPriority = CONPRIORITY_UDP; }
  void TearDown() override { g_nConPriority = CONPRIORITY_UNSET; }
};

TEST_F(RelayFlood, ARelayFloodedFasterThanItForwardsKeepsItsQueueWithinTheBound) {
  ScopedZembrotSettings bound([](ZembrotSettings& s) { s.managerQueueBytes = kBound; });
  ScopedSettings quick([](ZyQuorixSettings& s) { s.udp.wanResendMs = 50; });
  Node origin(kOrigin), relay(kRelay), destination(kDestination);
  ASSERT_NE(origin.Port(), 0);
  ASSERT_NE(relay.Port(), 0);
  ASSERT_NE(destination.Port(), 0);
  UdpRelay fastHop(UdpSocket::Loopback(origin.Port()), UdpSocket::Loopback(relay.Port()), 0, 2, 1);
  UdpRelay slowHop(UdpSocket::Loopback(relay.Port()), UdpSocket::Loopback(destination.Port()), 0, 400, 2);
  ASSERT_TRUE(ConnectThrough(origin, kRelay, fastHop.PortA()));
  ASSERT_TRUE(ConnectThrough(relay, kDestination, slowHop.PortA()));
  ASSERT_TRUE(WaitFor([&] { return origin.manager.TakeSnapshot().dstEP.count(kRelay) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return relay.manager.TakeSnapshot().dstEP.count(kDestination) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return relay.manager.TakeSnapshot().dstEP.count(kOrigin) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return destination.manager.TakeSnapshot().dstEP.count(kRelay) == 1; }, 20000));
  HandRouterText(destination.manager, SetUpStepText(kPipe, 1, {kDestination, kRelay, kOrigin}));
  ASSERT_TRUE(WaitFor([&] { return SendsOnPipe(origin.manager, kPipe); }, 20000));
  HandRouterText(destination.manager, PipeRunsText(kDestination, kPipe));

  // Media (one I-frame in 25) as fast as the origin sends it, for a few
  // seconds; level-0 messages meanwhile, from a writer of their own.
  std::atomic<bool> flooding{true};
  std::thread media([&] {
    for (uint32_t n = 0; flooding.load(); ++n) {
      Write(origin.manager, RTS_MEDIA, n % 25 == 0 ? RTS_LEVEL_IFRAME : RTS_LEVEL_PFRAME, n, kMedia);
    }
  });
  std::vector<uint32_t> written;
  std::thread levelZero([&] {
    for (uint32_t n = 0; n < kLevelZeroMessages; ++n) {
      if (Write(origin.manager, RTS_DATA, RTS_LEVEL_NORMAL, n, 100 + n * 37) == 0) written.push_back(n);
    }
  });
  // On a loaded machine the origin may write hardly faster than the slow hop
  // forwards, so the hop holds everything the relay sends, 8 s at a time,
  // until its queue meets the bound: the relay forwards nothing meanwhile,
  // however slowly the machine runs the writer. Between holds the hop lets
  // the relay's stream hear its receiver again, so that no hold comes near
  // the 20 s a stream waits for an answer before it gives its receiver up.
  // Six seconds of flood at least, and on until the queue met its bound.
  const auto reached = [&] { return relay.manager.TakeSnapshot().queue.droppedMedia > 0; };
  const auto begun = std::chrono::steady_clock::now();
  for (int hold = 0; hold < 8 && !reached(); ++hold) {
    slowHop.AddDropRule({RelayDirection::AToB, -1, -1, 0, -1});
    WaitFor(reached, 8000);
    const uint64_t answers = slowHop.Seen(false, -1);
    slowHop.ClearDropRules();
    WaitFor([&] { return slowHop.Seen(false, -1) > answers; }, 10000);
  }
  std::this_thread::sleep_until(begun + std::chrono::seconds(6));
  WaitFor(reached, 60000);
  flooding.store(false);
  media.join();
  levelZero.join();

  auto levelZeroArrived = [&] {
    std::vector<uint32_t> numbers;
    const std::vector<_RTSHead> heads = destination.host.Heads();
    const std::vector<std::string> payloads = destination.host.Payloads();
    for (std::size_t i = 0; i < heads.size() && i < payloads.size(); ++i) {
      if (heads[i].GetClass() == RTS_DATA) numbers.push_back(NumberOf(payloads[i]));
    }
    return numbers;
  };
  ASSERT_TRUE(WaitFor([&] { return levelZeroArrived().size() >= written.size(); }, 60000))
      << levelZeroArrived().size() << " of " << written.size();
  ASSERT_TRUE(Drain(destination.manager));
  EXPECT_EQ(written.size(), static_cast<std::size_t>(kLevelZeroMessages));
  EXPECT_EQ(levelZeroArrived(), written);

  const ManagerQueueBound::Statistics queue = relay.manager.TakeSnapshot().queue;
  std::printf("[ figures  ] relay queue: peak %llu bytes, %llu media dropped, %llu queued past the bound\n",
              static_cast<unsigned long long>(queue.peakBytes), static_cast<unsigned long long>(queue.droppedMedia),
              static_cast<unsigned long long>(queue.queuedOverBound));
  EXPECT_GT(queue.droppedMedia, 0u) << "the flood never reached the bound";
  // Past the bound only level-0 data and acknowledgements are queued: a few
  // messages of this one pipe.
  EXPECT_LE(queue.peakBytes, kBound + 64u * 1024) << "the relay's queue outgrew its bound";

  // Every run of media after a gap starts at a key frame.
  const std::vector<_RTSHead> heads = destination.host.Heads();
  const std::vector<std::string> payloads = destination.host.Payloads();
  uint32_t next = 0;
  int gaps = 0;
  for (std::size_t i = 0; i < heads.size() && i < payloads.size(); ++i) {
    if (heads[i].GetClass() != RTS_MEDIA) continue;
    const uint32_t n = NumberOf(payloads[i]);
    if (n != next) {
      ++gaps;
      EXPECT_EQ(heads[i].GetLevel(), RTS_LEVEL_IFRAME) << "media resumed at " << n << " after " << next - 1;
    }
    next = n + 1;
  }
  EXPECT_GT(gaps, 0);
}

}  // namespace relay_flood_test_cpp
}  // namespace
