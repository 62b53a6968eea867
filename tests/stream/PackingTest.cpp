#include <gtest/gtest.h>

#include <string>

#include "StreamTestSupport.h"
#include "stream/FaldrisIn.h"
#include "stream/FaldrisOut.h"

namespace {

// A running sender whose datagrams are captured, and a receiver they can be
// fed to.
class Packing : public ::testing::Test {
 protected:
  void SetUp() override {
    out.Run(0);
    in.Run(0);
  }
  bool Push(uint16_t substream, const Bytes& frame) {
    _RTSHead head = _RTSHead::FromBytes(frame.data());
    return out.PushDataBuf(substream, head, const_cast<char*>(frame.data()) + 9, static_cast<int>(frame.size() - 9));
  }
  // One pump step; the sizes of the datagrams it sent.
  std::vector<size_t> Step() {
    size_t before = sink.sent.size();
    out.CheckNStreamOut();
    std::vector<size_t> sizes;
    for (size_t i = before; i < sink.sent.size(); ++i) sizes.push_back(sink.sent[i].size());
    return sizes;
  }
  void FeedAllToReceiver() {
    for (Bytes& d : sink.sent) in.SetDataBuf(d.data(), static_cast<uint16_t>(d.size()));
  }

  CapturingOut sink;
  CapturingIn received;
  FaldrisOut out{&sink, 4, 1, 1};
  FaldrisIn in{&received, 4, 2, 2};
};

TEST_F(Packing, FrameSizesAround900And1800) {
  struct Case {
    size_t frameBytes;
    std::vector<size_t> datagrams;  // of the first pump step
  };
  const Case cases[] = {
      {10, {14}},        {899, {903}},           {900, {904}},         {901, {904, 5}},
      {1799, {904, 903}}, {1800, {904, 904}},    {1801, {904, 904, 5}}, {4000, {904, 904, 904, 904}},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    sink.sent.clear();
    received.frames.clear();
    Bytes frame = MakeFrame(id++, c.frameBytes - 9);
    ASSERT_TRUE(Push(0, frame));
    EXPECT_EQ(Step(), c.datagrams) << c.frameBytes;
    while (!Step().empty()) {
    }
    for (const Bytes& d : sink.sent) {
      DatagramPrefix prefix = DatagramPrefix::FromBytes(d.data());
      EXPECT_FALSE(prefix.IsPacked()) << "one chunk carries no chunk head";
      EXPECT_EQ(prefix.GetLength(), d.size());
      EXPECT_LE(d.size(), 904u);
    }
    FeedAllToReceiver();
    ASSERT_EQ(received.frames.size(), 1u) << c.frameBytes;
    EXPECT_EQ(received.frames[0].second, frame);
  }
}

TEST_F(Packing, ManySmallFramesShareOneDatagram) {
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i < 50; ++i) {
    frames.push_back(MakeFrame(i, 9));  // 18 bytes each, 900 in all
    ASSERT_TRUE(Push(0, frames.back()));
  }
  EXPECT_EQ(Step(), std::vector<size_t>{904});
  FeedAllToReceiver();
  ASSERT_EQ(received.frames.size(), 50u);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(received.frames[i].second, frames[i]);
}

TEST_F(Packing, SubstreamsShareAPackedDatagram) {
  Bytes a = MakeFrame(1, 91), b = MakeFrame(2, 41), c = MakeFrame(3, 0);
  ASSERT_TRUE(Push(0, a));
  ASSERT_TRUE(Push(1, b));
  ASSERT_TRUE(Push(3, c));
  EXPECT_EQ(Step(), std::vector<size_t>{4 + 102 + 52 + 11});
  const Bytes& d = sink.sent[0];
  DatagramPrefix prefix = DatagramPrefix::FromBytes(d.data());
  EXPECT_TRUE(prefix.IsPacked());
  EXPECT_EQ(prefix.GetSubstream(), 3);  // that of the last chunk
  FeedAllToReceiver();
  ASSERT_EQ(received.frames.size(), 3u);
  EXPECT_EQ(received.frames[0], std::make_pair(uint16_t{0}, a));
  EXPECT_EQ(received.frames[1], std::make_pair(uint16_t{1}, b));
  EXPECT_EQ(received.frames[2], std::make_pair(uint16_t{3}, c));  // a head-only frame
}

TEST(PackingWrap, BytesStraddlingTheRingWrapTravelInOrder) {
  // One substream, so that one pump step cuts one datagram. Substream 0's ring
  // holds 65536 bytes: fill it near the end, drain most of it, then push a
  // frame that must wrap to offset 0; the next cut joins the top and the bottom.
  CapturingOut sink;
  CapturingIn received;
  FaldrisOut out(&sink, 1, 1, 1);
  FaldrisIn in(&received, 4, 2, 2);
  out.Run(0);
  in.Run(0);
  auto push = [&](const Bytes& frame) {
    _RTSHead head = _RTSHead::FromBytes(frame.data());
    return out.PushDataBuf(0, head, const_cast<char*>(frame.data()) + 9, static_cast<int>(frame.size() - 9));
  };
  std::vector<Bytes> frames{MakeFrame(0, 391)};  // 400 bytes
  for (uint32_t i = 1; i <= 71; ++i) frames.push_back(MakeFrame(i, 891));  // 900 bytes each
  for (const Bytes& f : frames) ASSERT_TRUE(push(f));
  for (int i = 0; i < 71; ++i) out.CheckNStreamOut();  // 400 bytes stay at the top
  ASSERT_EQ(sink.sent.size(), 71u);
  frames.push_back(MakeFrame(100, 1291));  // 1300 bytes: no room at the end
  ASSERT_TRUE(push(frames.back()));
  out.CheckNStreamOut();
  out.CheckNStreamOut();
  ASSERT_EQ(sink.sent.size(), 73u);
  EXPECT_EQ(sink.sent[71].size(), 904u);  // 400 from the top and 500 from offset 0
  EXPECT_EQ(sink.sent[72].size(), 804u);
  for (Bytes& d : sink.sent) in.SetDataBuf(d.data(), static_cast<uint16_t>(d.size()));
  ASSERT_EQ(received.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(received.frames[i].second, frames[i]) << i;
}

}  // namespace
