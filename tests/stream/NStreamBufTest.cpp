#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "StreamTestSupport.h"
#include "stream/NStreamBuf.h"

namespace {

_RTSHead DataHead(uint16_t payload) {
  _RTSHead head;
  head.SetKind(RTS_DATA, 0, 2);
  head.SetLength(static_cast<uint16_t>(9 + payload));
  return head;
}

TEST(NStreamBuf, RecordsCutInOrderWithoutRegardToBorders) {
  NStreamBuf ring(1000);
  Bytes a(100, 'a'), b(50, 'b');
  ASSERT_TRUE(ring.PushDataBuf(DataHead(100), a.data(), 100));
  ASSERT_TRUE(ring.PushDataBuf(DataHead(50), b.data(), 50));
  EXPECT_EQ(ring.GetBufSize(), 168u);
  char out[1500];
  EXPECT_EQ(ring.CutDataBuf(out, 1501), 0u);  // above the cut limit
  EXPECT_EQ(ring.CutDataBuf(out, 120), 120u);
  EXPECT_EQ(out[9], 'a');
  EXPECT_EQ(out[119], 'b');  // crosses into the second record
  EXPECT_EQ(ring.CutDataBuf(out, 900), 48u);
  EXPECT_EQ(out[47], 'b');
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.CutDataBuf(out, 900), 0u);
}

TEST(NStreamBuf, WrapNeverSplitsARecordAndReadsOnFromOffsetZero) {
  NStreamBuf ring(100);
  Bytes first(60, '1'), second(20, '2'), third(30, '3');
  ASSERT_TRUE(ring.PushDataBuf(DataHead(60), first.data(), 60));  // 0..69
  char out[1500];
  ASSERT_EQ(ring.CutDataBuf(out, 50), 50u);                        // read at 50
  ASSERT_TRUE(ring.PushDataBuf(DataHead(20), second.data(), 20));  // 69 + 29 < 100: 69..98
  EXPECT_FALSE(ring.PushDataBuf(DataHead(50), third.data(), 50));  // 59 bytes fit neither end nor before 50
  ASSERT_TRUE(ring.PushDataBuf(DataHead(30), third.data(), 30));   // wraps: 0..39, before read 50
  // The readable bytes straddle the wrap: one cut takes the upper end and the
  // lower start.
  EXPECT_EQ(ring.CutDataBuf(out, 70), 70u);
  EXPECT_EQ(out[0], '1');
  EXPECT_EQ(out[28], '2');
  EXPECT_EQ(out[57], '3');
  EXPECT_EQ(ring.GetBufSize(), 17u);
  EXPECT_EQ(ring.CutDataBuf(out, 100), 17u);
  EXPECT_EQ(out[16], '3');
}

TEST(NStreamBuf, ARecordLongerThanTheCapacityNeverFits) {
  NStreamBuf ring(100);
  Bytes big(91, 'x');
  EXPECT_FALSE(ring.PushDataBuf(DataHead(91), big.data(), 91));   // 100 bytes: not strictly below
  EXPECT_TRUE(ring.PushDataBuf(DataHead(90), big.data(), 90));    // 99 bytes
  EXPECT_FALSE(ring.PushDataBufWait(DataHead(91), big.data(), 91, 0));  // refused at once, no wait
}

// A full ring: the blocking push reports the refusal instead of losing the
// frame silently, and succeeds once the pump makes room.
TEST(NStreamBuf, BlockingPushWaitsForRoomAndReportsTimeOut) {
  NStreamBuf ring(200);
  Bytes data(150, 'f');
  ASSERT_TRUE(ring.PushDataBuf(DataHead(150), data.data(), 150));
  Bytes next(100, 'n');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ring.PushDataBufWait(DataHead(100), next.data(), 100, 40));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  std::thread pump([&] {
    char out[1500];
    ring.CutDataBuf(out, 159);
  });
  EXPECT_TRUE(ring.PushDataBufWait(DataHead(100), next.data(), 100, 10000));
  pump.join();
  EXPECT_EQ(ring.GetBufSize(), 109u);

  std::thread closer([&] { ring.Close(); });
  EXPECT_FALSE(ring.PushDataBufWait(DataHead(150), data.data(), 150, 0));  // woken by Close
  closer.join();
}

}  // namespace
