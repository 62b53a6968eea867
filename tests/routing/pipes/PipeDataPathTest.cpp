// The pipe data path between nodes: sending on a pipe's route, relaying,
// delivery where the pipe ends, the key-frame wait and the receive filter,
// bundles, acknowledged delivery with its waits, its resend pass on a route
// change and its behaviour under loss, and the frames on the wire byte by
// byte. The nodes run in one process over an in-memory network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "quorix/RTSHead.h"
#include "routing/PacketInfo.h"
#include "routing/pipes/PipeTestBuf.h"
#include "tests/routing/PipeNetwork.h"

namespace {
namespace pipe_data_path_test_cpp {

using namespace std::chrono_literals;
using pipe_test::Delivered;
using pipe_test::Hex;
using pipe_test::PipeNetwork;
using pipe_test::PipeNode;
using pipe_test::Write;

constexpr uint32_t kO = 0x00011171;  // origins and destinations are ordinary nodes
constexpr uint32_t kR1 = 0x00011172;
constexpr uint32_t kR2 = 0x00011173;
constexpr uint32_t kD = 0x00011174;
constexpr uint32_t kR3 = 0x00011175;
constexpr uint32_t kR4 = 0x00011176;
constexpr uint32_t kPipe = 0x01020304;

std::vector<std::string> Payloads(const std::vector<Delivered>& delivered, uint8_t level = 0xFF) {
  std::vector<std::string> out;
  for (const Delivered& d : delivered) {
    if (level == 0xFF || d.head.GetLevel() == level) out.push_back(d.payload);
  }
  return out;
}

std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<uint8_t> Pending(PipeNode& origin, uint32_t pipe = kPipe, uint32_t dst = kD) {
  return origin.Path().Stores().GetDataIDListFromNoLostDataBuf(pipe, dst);
}

// A pipe from O straight to D on route 1.
class DirectPipeTest : public testing::Test {
 protected:
  DirectPipeTest() { net.OpenPipe(kPipe, 1, {kO, kD}); }
  PipeNetwork net;
  PipeNode& origin = net.AddNode(kO);
  PipeNode& dst = net.AddNode(kD);
};

TEST(PipeDataPathTest, DeliversDirectAndThroughOneAndTwoRelays) {
  const std::vector<std::vector<uint32_t>> paths = {{kO, kD}, {kO, kR1, kD}, {kO, kR1, kR2, kD}};
  for (const auto& path : paths) {
    SCOPED_TRACE(testing::Message() << path.size() - 2 << " relays");
    PipeNetwork net;
    for (uint32_t id : path) net.AddNode(id);
    net.OpenPipe(kPipe, 1, path);

    // Every node's tables: the next hop and previous hop on route 1, the next
    // hop toward the destination; bound at the destination; the sending
    // route at the origin only.
    for (std::size_t at = 0; at < path.size(); ++at) {
      PipeNode& node = net.Node(path[at]);
      std::lock_guard<std::recursive_mutex> tables(node.TableLock());
      const PipeTables& t = node.Path().Tables();
      std::vector<uint32_t> next;
      ASSERT_TRUE(t.GetDstListFromPipeAndRouter(next, kPipe, 1));
      EXPECT_EQ(next, at + 1 < path.size() ? std::vector<uint32_t>{path[at + 1]} : std::vector<uint32_t>{});
      EXPECT_EQ(t.GetPreIDFromPipeAndRouter(kPipe, 1), at == 0 ? 0u : path[at - 1]);
      EXPECT_EQ(t.GetNextFromPipeIDAndDstRouter(kPipe, kD, 1), at + 1 < path.size() ? path[at + 1] : 0u);
      EXPECT_EQ(t.IsBind(kPipe), at + 1 == path.size());
      EXPECT_EQ(t.FindPipeRunRountID(kPipe), at == 0);
    }

    PipeNode& origin = net.Node(kO);
    PipeNode& dst = net.Node(kD);
    EXPECT_EQ(Write(origin, kPipe, 2, RTS_MEDIA, 0, "I-frame"), 0);
    EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P-frame"), 0);
    EXPECT_EQ(Write(origin, kPipe, 1, RTS_DATA, 0, "droppable"), 0);
    EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "acknowledged"), 0);
    ASSERT_TRUE(dst.WaitDelivered(4));
    ASSERT_TRUE(WaitUntil([&] { return Pending(origin).empty(); }));
    for (uint32_t id : path) ASSERT_TRUE(net.Node(id).WaitIdle());

    EXPECT_EQ(Payloads(dst.DeliveredMessages()),
              (std::vector<std::string>{"I-frame", "P-frame", "droppable", "acknowledged"}));
    const std::vector<Delivered> got = dst.DeliveredMessages();
    EXPECT_EQ(got[3].head.GetLength(), 9 + 12) << "the head counts what the host gets, prefix removed";
    for (std::size_t at = 1; at + 1 < path.size(); ++at) {
      PipeNode& relay = net.Node(path[at]);
      EXPECT_TRUE(relay.DeliveredMessages().empty());
      // Four messages forward, the one acknowledgement back.
      const auto sent = relay.SentFrames();
      ASSERT_EQ(sent.size(), 5u);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i].to, path[at + 1]);
      EXPECT_EQ(sent[4].to, path[at - 1]);
    }
  }
}

TEST_F(DirectPipeTest, KeyFrameWaitAndReceiveFilterAfterADroppedFrame) {

  // A fresh route waits for a key frame: P-frames are not sent, a droppable
  // data message passes and leaves the wait in place.
  EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P-lost-1"), 0);
  EXPECT_EQ(Write(origin, kPipe, 1, RTS_DATA, 0, "data"), 0);
  EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P-lost-2"), 0);
  EXPECT_EQ(origin.SentFrames().size(), 1u);
  EXPECT_EQ(Write(origin, kPipe, 2, RTS_MEDIA, 0, "I1"), 0);
  EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P1"), 0);
  // One P-frame lost on the way: the P-frames after it are held back until
  // the next I-frame.
  net.DropNext(kO, kD, 1);
  EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P2-dropped"), 0);
  EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P3-refused"), 0);
  EXPECT_EQ(Write(origin, kPipe, 2, RTS_MEDIA, 0, "I2"), 0);
  EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 0, "P4"), 0);
  ASSERT_TRUE(dst.WaitDelivered(5));
  ASSERT_TRUE(dst.WaitIdle());
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"data", "I1", "P1", "I2", "P4"}));
  // Sequences 1..7 were used by the seven messages sent.
  const auto sent = origin.SentFrames();
  ASSERT_EQ(sent.size(), 7u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const _RTSHead head = _RTSHead::FromBytes(sent[i].bytes.data());
    EXPECT_EQ(head.GetIndex(), PipeIndex(static_cast<uint16_t>(i + 1), true, 1));
  }
}

TEST(PipeDataPathTest, BundlesOfOneTwoThreeThreeCoverALostBundle) {
  PipeNetwork net;
  PipeNode& origin = net.AddNode(kO);
  PipeNode& relay = net.AddNode(kR1);
  PipeNode& dst = net.AddNode(kD);
  net.OpenPipe(kPipe, 1, {kO, kR1, kD});

  // A droppable first message clears the key-frame wait. (A repeated I-frame
  // would pass the filter again, resynchronising it, so the records here are
  // of levels 1 and 3.)
  EXPECT_EQ(Write(origin, kPipe, 1, RTS_MEDIA, 1, "m1"), 0);
  net.DropNext(kR1, kD, 1);  // the second bundle is lost behind the relay
  for (const char* m : {"m2", "m3", "m4"}) EXPECT_EQ(Write(origin, kPipe, 3, RTS_MEDIA, 1, m), 0);
  ASSERT_TRUE(dst.WaitDelivered(4));
  ASSERT_TRUE(relay.WaitIdle());
  ASSERT_TRUE(dst.WaitIdle());

  std::vector<std::size_t> records;
  for (const auto& frame : origin.SentFrames()) {
    const _RTSHead head = _RTSHead::FromBytes(frame.bytes.data());
    EXPECT_EQ(head.GetLength(), frame.bytes.size());
    EXPECT_EQ(frame.sendLevel, 1);
    records.push_back(SplitBundle(reinterpret_cast<const char*>(frame.bytes.data()) + 9, frame.bytes.size() - 9,
                                  [](const _RTSHead&, const char*, uint16_t) {}));
  }
  EXPECT_EQ(records, (std::vector<std::size_t>{1, 2, 3, 3}));
  // Each message once, in order, m2 from the third bundle; repeats refused.
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  for (const Delivered& d : dst.DeliveredMessages()) EXPECT_EQ(d.head.GetLength(), 9 + 2);
}

TEST_F(DirectPipeTest, TheFourthAcknowledgedWriteWaitsForAnAcknowledgement) {
  net.Hold(kO, kD);
  for (const char* m : {"a1", "a2", "a3"}) EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, m), 0);
  auto fourth = std::async(std::launch::async, [&] { return Write(origin, kPipe, 0, RTS_DATA, 0, "a4"); });
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout) << "three unacknowledged messages fill the pipe";
  EXPECT_EQ(origin.SentFrames().size(), 3u);
  net.Release(kO, kD);
  EXPECT_EQ(fourth.get(), 0);
  ASSERT_TRUE(dst.WaitDelivered(4));
  ASSERT_TRUE(WaitUntil([&] { return Pending(origin).empty(); }));
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

TEST(PipeDataPathTest, ARouteChangeResendsHeldDataAndRepeatsAreAcknowledgedNotDelivered) {
  PipeNetwork net;
  PipeNode& origin = net.AddNode(kO);
  PipeNode& dst = net.AddNode(kD);
  net.AddNode(kR1);
  net.OpenPipe(kPipe, 1, {kO, kD});
  net.OpenPipe(kPipe, 2, {kO, kR1, kD});

  // b1 arrives and its acknowledgement is lost; b2 is lost on the way and b3
  // arrives ahead of it (neither delivered nor acknowledged).
  net.DropNext(kD, kO, 1);
  EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "b1"), 0);
  ASSERT_TRUE(dst.WaitDelivered(1));
  ASSERT_TRUE(dst.WaitIdle());
  net.DropNext(kO, kD, 1);
  EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "b2"), 0);
  EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "b3"), 0);
  ASSERT_TRUE(dst.WaitIdle());
  ASSERT_TRUE(origin.WaitIdle());
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(Pending(origin), (std::vector<uint8_t>{1, 2, 3}));

  // The router moves the pipe to route 2 through the relay (on the origin's
  // manager thread, as its command would): everything held goes again, in
  // order; b1 is a repeat, acknowledged and not delivered again.
  const std::size_t before = origin.SentFrames().size();
  origin.RunOnThread([&] { origin.Path().SetPipeRunRountID(kPipe, 2); });
  ASSERT_TRUE(WaitUntil([&] { return Pending(origin).empty(); }));
  ASSERT_TRUE(dst.WaitIdle());
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"b1", "b2", "b3"}));
  const auto sent = origin.SentFrames();
  ASSERT_EQ(sent.size() - before, 3u);
  for (std::size_t i = before; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].to, kR1);
    EXPECT_EQ(_RTSHead::FromBytes(sent[i].bytes.data()).GetIndex(), PipeIndex(0, true, 2));
  }
  // New data takes route 2; the same route again resends nothing.
  origin.RunOnThread([&] { origin.Path().SetPipeRunRountID(kPipe, 2); });
  EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "b4"), 0);
  ASSERT_TRUE(dst.WaitDelivered(4));
  ASSERT_TRUE(WaitUntil([&] { return Pending(origin).empty(); }));
  ASSERT_TRUE(origin.WaitIdle());
  EXPECT_EQ(origin.SentFrames().size(), before + 4);
  EXPECT_EQ(origin.SentFrames().back().to, kR1);
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
}

struct LossCase {
  double percent;
  bool mixed;  // levels 1-3 between the level-0 messages
};

class PipeLossTest : public testing::TestWithParam<LossCase> {};

// Level 0 arrives once and in order whatever each hop loses, through two
// relays. Level 0 is only sent again on a route change, so a router stand-in
// moves the pipe between two routes (different relays) whenever the
// origin's store makes no progress, as the router does when it finds a path
// stalled.
TEST_P(PipeLossTest, NothingLostOrDeliveredTwiceThroughTwoRelaysAcrossRouteChanges) {
  const LossCase c = GetParam();
  constexpr int kMessages = 60;
  PipeNetwork net(static_cast<uint64_t>(c.percent * 10) + (c.mixed ? 7 : 0));
  for (uint32_t id : {kO, kR1, kR2, kD, kR3, kR4}) net.AddNode(id);
  net.OpenPipe(kPipe, 1, {kO, kR1, kR2, kD});
  net.OpenPipe(kPipe, 2, {kO, kR3, kR4, kD});
  PipeNode& origin = net.Node(kO);
  PipeNode& dst = net.Node(kD);

  // A fresh destination takes whatever data id comes first (a destination
  // may join a pipe under way), so the first message goes before the loss.
  ASSERT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "L0"), 0);
  ASSERT_TRUE(dst.WaitDelivered(1));
  const std::vector<std::pair<uint32_t, uint32_t>> hops = {{kO, kR1}, {kR1, kR2}, {kR2, kD}, {kO, kR3}, {kR3, kR4},
                                                           {kR4, kD}};
  for (auto [a, b] : hops) {
    net.SetLoss(a, b, c.percent);
    net.SetLoss(b, a, c.percent);
  }

  std::atomic<bool> written{false};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 1; i < kMessages; ++i) {
      if (Write(origin, kPipe, 0, RTS_DATA, 0, "L" + std::to_string(i)) != 0) ++failures;
      if (c.mixed) {
        Write(origin, kPipe, static_cast<uint16_t>(1 + i % 3), RTS_MEDIA, 0, "M" + std::to_string(i));
      }
    }
    written = true;
  });

  // The router stand-in: no progress over two looks moves the pipe.
  uint32_t route = 1;
  std::vector<uint8_t> last;
  int still = 0;
  int moves = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!(written && Pending(origin).empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(15ms);
    const std::vector<uint8_t> now = Pending(origin);
    still = !now.empty() && now == last ? still + 1 : 0;
    last = now;
    if (still >= 2) {
      route = route == 1 ? 2 : 1;
      origin.RunOnThread([&origin, route] { origin.Path().SetPipeRunRountID(kPipe, route); });
      ++moves;
      still = 0;
    }
  }
  writer.join();
  ASSERT_TRUE(written && Pending(origin).empty()) << "stalled after " << moves << " moves";
  for (uint32_t id : {kO, kR1, kR2, kD, kR3, kR4}) ASSERT_TRUE(net.Node(id).WaitIdle());

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Payloads(dst.DeliveredMessages(), 0), Numbered("L", kMessages));
  // With a few percent on every hop a lost message is only sent again by the
  // resend pass a move starts, so moves were needed. Without loss a loaded
  // machine can still pause the path past two looks, so no count is asserted.
  if (c.percent >= 5) {
    EXPECT_GT(moves, 0);
  }
  RecordProperty("moves", moves);
}

INSTANTIATE_TEST_SUITE_P(PerHop, PipeLossTest,
                         testing::Values(LossCase{0, false}, LossCase{1, false}, LossCase{5, false},
                                         LossCase{10, false}, LossCase{5, true}),
                         [](const testing::TestParamInfo<LossCase>& info) {
                           return std::to_string(static_cast<int>(info.param.percent)) + "percent" +
                                  (info.param.mixed ? "Mixed" : "");
                         });

TEST(PipeDataPathTest, AWriteFromTheManagerThreadOnAFullPipeFailsAtOnce) {
  PipeNetwork net;
  PipeNode& a = net.AddNode(kO);
  PipeNode& b = net.AddNode(kD);
  net.AddNode(kR1);
  constexpr uint32_t kBack = 77;
  net.OpenPipe(kPipe, 1, {kO, kD});
  net.OpenPipe(kBack, 1, {kD, kR1, kO});
  net.Hold(kD, kR1);
  for (const char* m : {"x1", "x2", "x3"}) EXPECT_EQ(Write(b, kBack, 0, RTS_DATA, 0, m), 0);

  // b's host answers each message on the full back pipe, on b's own thread.
  std::promise<int> answered;
  std::atomic<bool> once{false};
  b.OnDeliver([&](const Delivered&) {
    if (!once.exchange(true)) answered.set_value(Write(b, kBack, 0, RTS_DATA, 0, "answer"));
  });
  EXPECT_EQ(Write(a, kPipe, 0, RTS_DATA, 0, "ask"), 0);
  auto result = answered.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), -1);
  // b's thread goes on acknowledging: more than a store's worth gets through.
  for (const char* m : {"q1", "q2", "q3", "q4", "q5"}) EXPECT_EQ(Write(a, kPipe, 0, RTS_DATA, 0, m), 0);
  ASSERT_TRUE(b.WaitDelivered(6));
  EXPECT_EQ(Payloads(b.DeliveredMessages()), (std::vector<std::string>{"ask", "q1", "q2", "q3", "q4", "q5"}));
  net.Release(kD, kR1);
}

TEST_F(DirectPipeTest, StopStoresWakesAWaitingWriterAndRefusesLaterWrites) {
  net.Hold(kO, kD);
  for (const char* m : {"s1", "s2", "s3"}) EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, m), 0);
  auto waiting = std::async(std::launch::async, [&] { return Write(origin, kPipe, 0, RTS_DATA, 0, "s4"); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  origin.Path().StopStores();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "late"), -1);
  EXPECT_EQ(Write(origin, kPipe, 2, RTS_MEDIA, 0, "late"), -1);
}

TEST_F(DirectPipeTest, FramesOnTheWireByteByByte) {
  EXPECT_EQ(Write(origin, kPipe, 1, RTS_DATA, 0, "AB"), 0);
  EXPECT_EQ(Write(origin, kPipe, 0, RTS_DATA, 0, "Z"), 0);
  ASSERT_TRUE(dst.WaitDelivered(2));
  ASSERT_TRUE(WaitUntil([&] { return Pending(origin).empty(); }));

  const auto sent = origin.SentFrames();
  ASSERT_EQ(sent.size(), 2u);
  // Class 5, level 1, version 2; sequence 1 on route 1 (0x3001); length 11;
  // the pipe id; the payload.
  EXPECT_EQ(Hex(sent[0].bytes), "56 01 30 0B 00 04 03 02 01 41 42");
  // Level 0: index 0x3000 (no sequence); length 18; data id 1, destination
  // 0 (every destination), the payload.
  EXPECT_EQ(Hex(sent[1].bytes), "52 00 30 12 00 04 03 02 01 01 00 00 00 00 00 00 00 5A");
  const auto acks = dst.SentFrames();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].to, kO);
  // The acknowledgement: bit 12 clear, route 1 (0x2000), length 17, data id
  // 1 and the acknowledging node in place of destination 0.
  EXPECT_EQ(Hex(acks[0].bytes), "52 00 20 11 00 04 03 02 01 01 00 00 00 74 11 01 00");
}

TEST_F(DirectPipeTest, WritesThatCannotBeSentAreRefused) {
  const std::string largest(0xFFFF - 9, 'x');
  struct Case {
    const char* what;
    uint16_t level, type, sendLevel;
    std::size_t size;
    int result;
  };
  const Case cases[] = {
      {"no data", 2, RTS_MEDIA, 0, 0, -1},
      {"the largest message", 2, RTS_MEDIA, 0, largest.size(), 0},
      {"level 0 without room for its prefix", 0, RTS_DATA, 0, largest.size() - 7, -1},
      {"level 0 of the largest size", 0, RTS_DATA, 0, largest.size() - 8, 0},
      {"a bundled message larger than a bundle", 2, RTS_MEDIA, 1, kMaxBundleSize - 8, -1},
      {"a bundled message of a bundle's size", 2, RTS_MEDIA, 1, kMaxBundleSize - 9, 0},
      {"not a pipe type", 2, RTS_OCMD, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(origin, kPipe, c.level, c.type, c.sendLevel, largest.substr(0, c.size)), c.result);
  }
  ASSERT_TRUE(dst.WaitDelivered(3));
  ASSERT_TRUE(dst.WaitIdle());
  const auto delivered = dst.DeliveredMessages();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].payload.size(), largest.size());
  EXPECT_EQ(delivered[1].payload.size(), largest.size() - 8);
  EXPECT_EQ(delivered[2].payload.size(), kMaxBundleSize - 9);
  EXPECT_EQ(origin.SentFrames().size(), 3u) << "nothing of the refused or unhandled writes went out";
}

// Writes that a caller repeats in a loop, each refused or lost the same way:
// the first one is written with its pipe (or neighbour) and why, the rest of
// the loop adds no line per write.
TEST(PipeDataPathTest, ARefusalRepeatedInALoopLeavesItsFirstLineOnly) {
  constexpr uint32_t kGone = 0x00011177;  // a next hop with no node behind it
  constexpr uint32_t kUnknownPipe = 0x0A0B0C0D;
  constexpr int kWrites = 5000;
  struct Case {
    const char* what;
    uint32_t pipe;
    uint16_t level;
    std::size_t size;
    const char* named;  // what the one line names
  };
  const Case cases[] = {
      {"acknowledged writes to a pipe that is not set up here", kUnknownPipe, 0, 10, "pipe 168496141 is refused"},
      {"writes without data", kPipe, 2, 0, "to pipe 16909060 is refused: no data"},
      {"writes whose next hop is gone", kPipe, 2, 10, "nDstZYID = 70007 lost (pipe 16909060)"},
  };
  const int level = LOG_GetLevel();
  LOG_SetLevel(LOG_WARN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipeNetwork net;
    PipeNode& origin = net.AddNode(kO);
    {
      // The origin's half of a pipe whose next hop has no node behind it.
      std::lock_guard<std::recursive_mutex> tables(origin.TableLock());
      PipeTables& t = origin.Path().Tables();
      t.AddEPToPIPE(kGone, 0, kPipe, 1);
      t.AddRountNextIDTOPipeDstIDMap(kPipe, kGone, 1, kGone);
      t.SetPipeStartRunRountID(kPipe, 1);
    }
    std::mutex lock;
    std::vector<std::string> lines;
    LOG_SetSink([&](int, std::string_view line) {
      std::lock_guard<std::mutex> hold(lock);
      lines.emplace_back(line);
    });
    for (int i = 0; i < kWrites; ++i) Write(origin, c.pipe, c.level, RTS_MEDIA, 0, std::string(c.size, 'x'));
    LOG_SetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0] + "\n" + lines.back());
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
  }
  LOG_SetLevel(level);
}

TEST(PipeDataPathTest, MalformedFramesAreDroppedAtRelayAndEnd) {
  PipeNetwork net;
  net.AddNode(kO);
  PipeNode& relay = net.AddNode(kR1);
  PipeNode& dst = net.AddNode(kD);
  net.OpenPipe(kPipe, 1, {kO, kR1, kD});

  const auto frame = [](uint8_t kind, uint16_t index, uint16_t lengthField, std::size_t size) {
    std::vector<char> bytes(size, 0);
    _RTSHead head;
    head.kind = kind;
    head.SetIndex(index);
    head.SetLength(lengthField);
    head.SetID(kPipe);
    if (size >= 9) head.ToBytes(bytes.data());
    return bytes;
  };
  struct Bad {
    const char* what;
    std::vector<char> bytes;
  };
  const std::vector<Bad> bad = {
      {"shorter than a head", std::vector<char>(8, 0x5A)},
      {"level-0 data without its prefix", frame(0x52, 0x3000, 16, 16)},
      {"acknowledgement without its payload", frame(0x52, 0x2000, 16, 16)},
      {"sequence 4001", frame(0x5A, PipeIndex(4001, true, 1), 12, 12)},
      {"sequence 0", frame(0x5A, PipeIndex(0, true, 1), 12, 12)},
      {"length field past the frame", frame(0x5A, PipeIndex(1, true, 1), 40, 12)},
      {"not a pipe class", frame(0x32, PipeIndex(1, true, 1), 12, 12)},
      {"length field shorter than a head", frame(0x5A, PipeIndex(1, true, 1), 5, 12)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    for (PipeNode* node : {&relay, &dst}) {
      node->Post(kO, 0, b.bytes);
      ASSERT_TRUE(node->WaitIdle());
    }
  }
  EXPECT_TRUE(relay.SentFrames().empty());
  EXPECT_TRUE(dst.SentFrames().empty());
  EXPECT_TRUE(dst.DeliveredMessages().empty());
  // The path still works; bytes after the message's own length are not its.
  EXPECT_EQ(Write(net.Node(kO), kPipe, 2, RTS_MEDIA, 0, "fine"), 0);
  ASSERT_TRUE(dst.WaitDelivered(1));
  std::vector<char> padded = frame(0x4A, PipeIndex(2, true, 1), 11, 14);
  padded[9] = 'o';
  padded[10] = 'k';
  dst.Post(kR1, 0, padded);
  ASSERT_TRUE(dst.WaitDelivered(2));
  EXPECT_EQ(Payloads(dst.DeliveredMessages()), (std::vector<std::string>{"fine", "ok"}));
}

}  // namespace pipe_data_path_test_cpp
}  // namespace
