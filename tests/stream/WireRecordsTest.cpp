/*
 * Pins the datagram format down to single bytes, so that a change to it shows even when writer and
 * reader still agree. The tests build prefixes, heads and control texts, then check raw bytes or
 * read them back. Sequence number 0 marks control datagrams, which is why the numbering of data
 * wraps from 65500 to 1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "quorix/DatagramPrefix.h"
#include "quorix/RTSHead.h"
#include "stream/StreamSeq.h"
#include "stream/StreamControl.h"
#include "stream/testing/ControlRouting.h"

namespace {

TEST(WireRecords, ControlMessageIsByteExact) {
  // The connect acknowledgement of node 5 without payload.
  unsigned char bytes[13];
  DatagramPrefix prefix;
  prefix.SetSeq(0);
  prefix.SetWord(ControlWord(13));
  prefix.ToBytes(bytes);
  _RTSHead head;
  head.SetKind(RTS_CONNECT_ACK, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
  head.SetIndex(0);
  head.SetLength(9);
  head.SetID(5);
  head.ToBytes(bytes + 4);
  // Little-endian: the word 13 << 4 = 0x00D0 gives D0 00, and the head's length 9, which leaves
  // out the 4-byte prefix, gives 09 00.
  const unsigned char expected[13] = {0x00, 0x00, 0xD0, 0x00, 0x92, 0x00, 0x00, 0x09, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bytes, expected, 13), 0);
  EXPECT_EQ(prefix.GetWord(), kMinControlWord);

  _RTSHead back = _RTSHead::FromBytes(expected + 4);
  EXPECT_EQ(back.GetClass(), RTS_CONNECT_ACK);
  EXPECT_EQ(back.GetLevel(), 0);
  EXPECT_EQ(back.GetVersion(), 2);
  EXPECT_EQ(back.GetID(), 5u);
  back.SetIndex(0xABC);
  back.SetID(0x01020304);
  unsigned char out[9];
  back.ToBytes(out);
  EXPECT_EQ(out[1], 0xBC);
  EXPECT_EQ(out[2], 0x0A);
  EXPECT_EQ(out[5], 0x04);
  EXPECT_EQ(out[8], 0x01);
}

TEST(WireRecords, RedBodyWordFields) {
  DatagramPrefix prefix;
  prefix.SetSeq(65500);
  prefix.SetWord(RedBodyWord(904, 3, false));
  unsigned char bytes[4];
  prefix.ToBytes(bytes);
  EXPECT_EQ(bytes[0], 0xDC);  // 65500 = 0xFFDC
  EXPECT_EQ(bytes[1], 0xFF);
  DatagramPrefix back = DatagramPrefix::FromBytes(bytes);
  EXPECT_EQ(back.GetSeq(), 65500);
  EXPECT_EQ(back.GetLength(), 904);
  EXPECT_EQ(back.GetSubstream(), 3);
  EXPECT_FALSE(back.IsPacked());
  // The length sits above the low four bits; below it, substream 1 shifted left once plus the
  // packed bit makes 3.
  EXPECT_EQ(RedBodyWord(902, 1, true) & 0xF, 0x3);
}

TEST(StreamSeq, SuccessorAndComparisonAcrossTheWrap) {
  EXPECT_EQ(NextSeq(0), 1);
  EXPECT_EQ(NextSeq(65499), 65500);
  EXPECT_EQ(NextSeq(65500), 1);
  struct Case {
    uint16_t x, y;
    int expected;
  };
  // A gap of up to 10000 compares plainly; a wider one counts as a wrap, so 10002 is older than 1.
  const Case cases[] = {
      {5, 5, 0},          {6, 5, 1},          {5, 6, -1},        {65500, 1, -1},    {1, 65500, 1},
      {10001, 1, 1},      {1, 10001, -1},     {10002, 1, -1},    {1, 10002, 1},     {30000, 20000, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareSeq(c.x, c.y), c.expected) << c.x << " vs " << c.y;
  // The steps are 65500, 1, 2; zero is skipped.
  EXPECT_EQ(SeqDistance(65499, 2), 3);
  EXPECT_EQ(SeqDistance(0, 7), 7);
}

TEST(StreamControl, ControlDatagramLayoutAndScrambling) {
  const std::string text = "ICMD=29;SEQ=7;GUARDSEQ=3";
  std::vector<char> d = BuildControlDatagram(text, 77, 2);
  // 4 bytes of prefix, 9 of head and the text's closing zero.
  ASSERT_EQ(d.size(), text.size() + 14);
  DatagramPrefix prefix = DatagramPrefix::FromBytes(d.data());
  EXPECT_EQ(prefix.GetSeq(), 0);
  EXPECT_EQ(prefix.GetWord(), (text.size() + 14) << 4);
  _RTSHead head = _RTSHead::FromBytes(d.data() + 4);
  EXPECT_EQ(head.kind, 0x12);
  EXPECT_EQ(head.GetLength(), text.size() + 10);
  EXPECT_EQ(head.GetID(), 77u);
  EXPECT_NE(std::string(d.data() + 13, text.size()), text);  // scrambled

  StreamControlText control;
  ASSERT_TRUE(ReadStreamControl(d.data(), d.size(), 2, control));
  EXPECT_EQ(control.icmd, 29);
  EXPECT_EQ(std::string(control.text.data()), text);
  // 4082 + 14 = 4096, one more than the 12-bit length can hold.
  EXPECT_TRUE(BuildControlDatagram(std::string(4082, 'x'), 1, 2).empty());
}

}  // namespace
