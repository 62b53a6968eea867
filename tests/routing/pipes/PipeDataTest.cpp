// The pieces of pipe data that need no peer: the send descriptor and the head
// index in bytes, send sequences, the key-frame wait, the receive filter, the
// in-order check of acknowledged data, bundles and the checks of received
// pipe messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routing/PacketInfo.h"
#include "routing/pipes/PipeFrame.h"
#include "routing/pipes/PipeSequence.h"
#include "routing/pipes/PipeTestBuf.h"

namespace {

// Checks pipe-data helpers one at a time on values built in memory, with no connection or second
// node. Index helpers pack route, data bit and sequence into 16 bits, and the tests of sequences,
// bundles and frame kinds build on that layout. The sequence and filter functions change the pipe
// or route state passed to them, so those tests check both the returned decision and the state
// left behind. Bundle tests go full circle: records are added to a list, joined into bytes and
// split again. Most larger tests are tables whose rows state input and outcome.
TEST(PacketInfoTest, DescriptorAndHeadIndexInBytes) {
  // Fields lie low byte first: level at offset 2, id at 4 to 7, type at 8, sendLevel at 10. So 78
  // 56 34 12 reads as 0x12345678.
  const unsigned char bytes[12] = {0, 0, 2, 0, 0x78, 0x56, 0x34, 0x12, 4, 0, 1, 0};
  const _ZYPacketInfo info = _ZYPacketInfo::FromBytes(bytes);
  EXPECT_EQ(info.level, 2);
  EXPECT_EQ(info.id, 0x12345678u);
  EXPECT_EQ(info.type, 4);
  EXPECT_EQ(info.sendLevel, 1);
  unsigned char out[12] = {};
  info.ToBytes(out);
  // Comparing all twelve bytes also covers the first two, which no field check above looks at.
  EXPECT_EQ(std::vector<unsigned char>(out, out + 12), std::vector<unsigned char>(bytes, bytes + 12));

  // Sequence 1 of data on route 1.
  EXPECT_EQ(PipeIndex(1, true, 1), 0x3001);
  _RTSHead head;
  // 0x3001 is route 1 in the top three bits (0x2000), the data bit (0x1000) and sequence 1 in the
  // low twelve. On the wire it follows the head's first byte, low byte first.
  head.SetIndex(PipeIndex(1, true, 1));
  unsigned char wire[9];
  head.ToBytes(wire);
  EXPECT_EQ(wire[1], 0x01);
  EXPECT_EQ(wire[2], 0x30);
  // The acknowledgement of route 3 carries neither sequence nor data bit.
  EXPECT_EQ(PipeIndex(0, false, 3), 0x6000);
  EXPECT_EQ(PipeIndexSeq(0xF123), 0x123);
  EXPECT_TRUE(PipeIndexIsData(0x1000));
  EXPECT_FALSE(PipeIndexIsData(0xEFFF));
  // 0xF123 has its top three bits set, which gives route 7; the 0x1000 bit below them belongs to
  // the data flag and must not leak into the route.
  EXPECT_EQ(PipeIndexRoute(0xF123), 7);
}

TEST(PipeSequenceTest, SendSequenceStartsAt1AndFollows4000With1) {
  PipeMangerInfo pipe;
  EXPECT_EQ(NextPipeSendSeq(pipe), 1);
  EXPECT_EQ(NextPipeSendSeq(pipe), 2);
  // sendSeq holds the last number handed out, so 3999 yields 4000 and the next call wraps to 1.
  // Zero is skipped, which leaves it free to mean that nothing was received yet.
  pipe.sendSeq = 3999;
  EXPECT_EQ(NextPipeSendSeq(pipe), 4000);
  EXPECT_EQ(NextPipeSendSeq(pipe), 1);
}

TEST(PipeSequenceTest, APFrameWaitsForAKeyFrameOnANewRoute) {
  struct Step {
    uint16_t level;
    uint16_t msgClass;
    uint32_t route;  // expected
    uint8_t waitAfter;
  };
  // The rows share one route state and depend on their order. The third repeats the first to show
  // that droppable data did not end the wait; the fifth passes only because the fourth cleared it.
  const std::vector<Step> steps = {
      {3, 4, 0, 1},  // P-frame on a fresh route: not sent
      {1, 5, 2, 1},  // droppable data goes and leaves the wait
      {3, 4, 0, 1},
      {2, 4, 2, 0},  // the I-frame goes and clears it
      {3, 4, 2, 0},
      {0, 5, 2, 0},
  };
  PipeRunRountInfo run{2, 1};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A returned route of 0 means the message must not be sent.
    EXPECT_EQ(TakeSendingRoute(run, steps[i].level, steps[i].msgClass), steps[i].route) << "step " << i;
    EXPECT_EQ(run.wait, steps[i].waitAfter) << "step " << i;
  }
  PipeRunRountInfo waiting{3, 1};
  EXPECT_EQ(TakeSendingRoute(waiting, 0, 5), 3u);  // level 0 clears the wait too
  EXPECT_EQ(waiting.wait, 0);
}

TEST(PipeSequenceTest, ReceiveFilter) {
  struct Case {
    const char* what;
    uint16_t last;
    uint8_t gap;
    uint16_t seq;
    uint16_t route;
    uint16_t level;
    uint16_t msgClass;
    bool accepted;
    uint16_t lastAfter;
    uint8_t gapAfter;
  };
  // Distance is counted round the 4000 wrap, so 1 after 4000 is in order. A P-frame that reveals a
  // gap is refused yet still moves the last sequence: 10 then 12 leaves 12 with the gap set, and
  // 13 is refused too until an I-frame clears it. Numbers outside 1 to 4000 leave the state alone.
  // 1509 is 1499 ahead of 10 and passes, while 1600, 1590 ahead, passes only on the route last
  // used.
  const std::vector<Case> cases = {
      {"first message", 0, 0, 77, 1, 3, 4, true, 77, 0},
      {"in order P", 10, 0, 11, 1, 3, 4, true, 11, 0},
      {"gap then P", 10, 0, 12, 1, 3, 4, false, 12, 1},
      {"in order P after a gap", 12, 1, 13, 1, 3, 4, false, 13, 1},
      {"in order I after a gap", 13, 1, 14, 1, 2, 4, true, 14, 0},
      {"gap then droppable", 10, 0, 15, 1, 1, 5, true, 15, 1},
      {"gap then I", 10, 1, 15, 1, 2, 4, true, 15, 0},
      {"gap then level 0", 10, 0, 15, 1, 0, 5, false, 15, 0},
      {"4000 then 1", 4000, 0, 1, 1, 3, 4, true, 1, 0},
      {"repeat P", 10, 0, 10, 1, 3, 4, false, 10, 0},
      {"repeat droppable data", 10, 0, 10, 1, 1, 5, true, 10, 0},
      {"repeat droppable media", 10, 0, 10, 1, 1, 4, false, 10, 0},
      {"far ahead I on the last route", 10, 1, 1600, 1, 2, 4, true, 1600, 0},
      {"far ahead I on another route", 10, 0, 1600, 2, 2, 4, false, 10, 0},
      {"1499 ahead", 10, 0, 1509, 1, 2, 4, true, 1509, 0},
      {"sequence 0", 10, 0, 0, 1, 2, 4, false, 10, 0},
      {"sequence 4001", 10, 0, 4001, 1, 2, 4, false, 10, 0},
      {"sequence 4095", 0, 0, 4095, 1, 2, 4, false, 0, 0},
  };
  for (const Case& c : cases) {
    PipeMangerInfo pipe;
    pipe.lastReceived = c.last;
    // With the last route fixed at 1, a row naming route 2 stands for a message from a changed
    // route.
    pipe.lastRoute = 1;
    pipe.gap = c.gap;
    EXPECT_EQ(AcceptSequenced(pipe, c.seq, c.route, c.level, c.msgClass), c.accepted) << c.what;
    EXPECT_EQ(pipe.lastReceived, c.lastAfter) << c.what;
    EXPECT_EQ(pipe.gap, c.gapAfter) << c.what;
  }
}

TEST(PipeSequenceTest, AcknowledgedDataIsDeliveredOnceInOrder) {
  using R = AckedReceive;
  struct Case {
    uint8_t last;
    uint8_t id;
    R result;
    uint8_t lastAfter;
  };
  // Ids run from 1 to 255 and wrap to 1, skipping 0. After 255, id 1 is next; after 254 it is
  // ahead, because 255 is missing. After 1, id 255 counts as an old one. Only Deliver moves the
  // last id.
  const std::vector<Case> cases = {
      {0, 1, R::Deliver, 1},   {1, 2, R::Deliver, 2},  {3, 3, R::Repeat, 3},   {3, 1, R::Repeat, 3},
      {255, 1, R::Deliver, 1}, {1, 255, R::Repeat, 1}, {1, 3, R::Ahead, 1},   {254, 1, R::Ahead, 254},
      {5, 0, R::Ahead, 5},
  };
  for (const Case& c : cases) {
    PipeMangerInfo pipe;
    pipe.lastDataId = c.last;
    // The casts make the ids print as numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(AcceptAcknowledged(pipe, c.id), c.result) << int(c.last) << " then " << int(c.id);
    EXPECT_EQ(pipe.lastDataId, c.lastAfter) << int(c.last) << " then " << int(c.id);
  }
  // The two filters of one pipe keep their own last-received values.
  PipeMangerInfo pipe;
  EXPECT_TRUE(AcceptSequenced(pipe, 2, 1, 2, 4));
  EXPECT_EQ(AcceptAcknowledged(pipe, 1), R::Deliver);
  EXPECT_EQ(AcceptAcknowledged(pipe, 2), R::Deliver);
  EXPECT_TRUE(AcceptSequenced(pipe, 3, 1, 3, 4));
}

// The length field counts the head as well as the payload, so a 3-byte payload gives 12.
_RTSHead RecordHead(uint16_t seq, uint16_t payload) {
  _RTSHead head;
  head.SetKind(RTS_MEDIA, 3, kRTSProtocolVersion);
  head.SetIndex(PipeIndex(seq, true, 1));
  head.SetLength(static_cast<uint16_t>(_RTSHead::kSize + payload));
  head.SetID(9);
  return head;
}

// Reads the sequences back through SplitBundle, in the order the records lie in the bundle. An
// empty bundle gives an empty list.
std::vector<uint16_t> SeqsOf(const std::vector<char>& bundle) {
  std::vector<uint16_t> seqs;
  SplitBundle(bundle.data(), bundle.size(), [&](const _RTSHead& head, const char*, uint16_t) {
    seqs.push_back(PipeIndexSeq(head.GetIndex()));
  });
  return seqs;
}

TEST(PipeTestBufTest, EachMessageLeavesWithTheOneOrTwoBeforeIt) {
  PipeTestBufList list;
  std::vector<std::vector<uint16_t>> sent;
  for (uint16_t seq = 1; seq <= 5; ++seq) {
    // Each payload is as long as its sequence number, so the splitter has to follow every record's
    // own length to find the next head.
    const std::string payload(seq, 'p');
    const std::size_t n = list.Add(RecordHead(seq, seq), payload.data(), seq);
    sent.push_back(SeqsOf(list.Bundle(n)));
    // Add returns how many of the newest records to bundle. Dropping the oldest after a full three
    // keeps two for the next message: after 3 is sent, 1 goes, and 4 leaves with 2 and 3.
    if (n == 3) list.DropFront();
  }
  const std::vector<std::vector<uint16_t>> expected = {{1}, {1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}};
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(list.Size(), 2u);
}

TEST(PipeTestBufTest, ABundleThatWouldNotFitOneFrameCarriesFewerRecords) {
  struct Case {
    std::vector<uint16_t> payloads;
    std::vector<uint16_t> seqs;  // what the bundle carries
  };
  // Each record adds a 9-byte head. Three of 30000 make 90027 bytes, too many, but two make 60018.
  // In the third row the last two make 65518 and still fit; 65520 becomes 65529 and does not, so
  // the bundle is empty instead of oversized.
  const std::vector<Case> cases = {
      {{30000, 30000, 30000}, {2, 3}},
      {{30000, 30000, 40000}, {3}},
      {{100, 100, 65400}, {2, 3}},
      {{100, 100, 65520}, {}},  // the newest alone does not fit one frame
      {{21000, 21000, 21000}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    PipeTestBufList list;
    std::size_t n = 0;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      const std::string payload(c.payloads[i], 'x');
      n = list.Add(RecordHead(static_cast<uint16_t>(i + 1), c.payloads[i]), payload.data(), c.payloads[i]);
    }
    const std::vector<char> bundle = list.Bundle(n);
    EXPECT_LE(bundle.size(), kMaxBundleSize);
    EXPECT_EQ(SeqsOf(bundle), c.seqs);
  }
}

TEST(PipeTestBufTest, SplittingStopsAtARecordThatDoesNotFit) {
  PipeTestBufList list;
  list.Add(RecordHead(1, 3), "abc", 3);
  list.Add(RecordHead(2, 2), "de", 2);
  std::vector<char> bundle = list.Bundle(2);
  // Two heads of 9 bytes plus payloads of 3 and 2.
  ASSERT_EQ(bundle.size(), 23u);
  std::vector<std::string> records;
  const auto collect = [&](const _RTSHead&, const char* record, uint16_t length) {
    // The callback gets a pointer to the record's head and a length that includes it, so both are
    // adjusted to reach the payload.
    records.emplace_back(record + _RTSHead::kSize, length - _RTSHead::kSize);
  };
  EXPECT_EQ(SplitBundle(bundle.data(), bundle.size(), collect), 2u);
  EXPECT_EQ(records, (std::vector<std::string>{"abc", "de"}));

  records.clear();
  EXPECT_EQ(SplitBundle(bundle.data(), bundle.size() - 1, collect), 1u);  // the second runs past the end
  // Byte 3 is the low byte of the first record's length, lowered here from 12 to 8. Splitting
  // stops there and does not reach the intact second record, since its start can't be found
  // without a valid length.
  bundle[3] = 8;  // a record shorter than its head
  EXPECT_EQ(SplitBundle(bundle.data(), bundle.size(), collect), 0u);
  EXPECT_EQ(SplitBundle(nullptr, 0, collect), 0u);
}

TEST(PipeFrameTest, ReceivedPipeMessagesAreCheckedBeforeTheirFieldsAreRead) {
  using K = PipeFrameKind;
  struct Case {
    const char* what;
    uint8_t msgClass;
    uint8_t level;
    uint16_t index;
    uint16_t length;
    uint16_t sendLevel;
    K kind;
  };
  // Level 0 needs 17 bytes, the head and 8 more, and its data bit separates data from
  // acknowledgements. The other levels need a sequence from 1 to 4000 and may be as short as the
  // head. The bundle row differs from plain media in its send level of 1 under a head of level 3.
  const std::vector<Case> cases = {
      {"media", RTS_MEDIA, 2, 0x3001, 9, 2, K::Sequenced},
      {"bundle", RTS_MEDIA, 3, 0x3001, 30, 1, K::Bundle},
      {"data level 0", RTS_DATA, 0, 0x3000, 17, 0, K::Acknowledged},
      {"data level 0 short", RTS_DATA, 0, 0x3000, 16, 0, K::Invalid},
      {"ack", RTS_DATA, 0, 0x2000, 17, 0, K::Ack},
      {"ack short", RTS_DATA, 0, 0x2000, 16, 0, K::Invalid},
      {"ack of a sequenced level", RTS_DATA, 1, 0x2000, 17, 0, K::Invalid},
      {"shorter than the head", RTS_MEDIA, 2, 0x3001, 8, 2, K::Invalid},
      {"sequence 0", RTS_MEDIA, 2, 0x3000, 9, 2, K::Invalid},
      {"sequence 4000", RTS_MEDIA, 2, 0x3000 | 4000, 9, 2, K::Sequenced},
      {"sequence 4001", RTS_MEDIA, 2, 0x3000 | 4001, 9, 2, K::Invalid},
      {"sequence 4095", RTS_MEDIA, 2, 0x3FFF, 9, 2, K::Invalid},
      {"not pipe data", RTS_OCMD, 2, 0x3001, 20, 2, K::Invalid},
  };
  for (const Case& c : cases) {
    _RTSHead head;
    head.SetKind(c.msgClass, c.level, kRTSProtocolVersion);
    head.SetIndex(c.index);
    head.SetLength(c.length);
    EXPECT_EQ(ClassifyPipeFrame(head, c.length, c.sendLevel), c.kind) << c.what;
  }
}

}  // namespace
