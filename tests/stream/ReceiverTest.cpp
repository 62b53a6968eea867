#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StreamTestSupport.h"
#include "stream/FaldrisIn.h"

namespace {

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override { in.Run(0); }
  bool Feed(Bytes d) { return in.SetDataBuf(d.data(), static_cast<uint16_t>(d.size())); }
  // A datagram carrying one whole frame of id `seq` as a single chunk.
  Bytes FrameDatagram(uint16_t seq) { return MakeDatagram(seq, 0, false, MakeFrame(seq, 20)); }
  void Control(const std::string& text) {
    std::string copy = text + '\0' + '\0';
    in.DoEventMessage(copy.data(), static_cast<uint16_t>(copy.size()));
  }
  std::vector<uint32_t> FrameIds() const {
    std::vector<uint32_t> ids;
    for (const auto& f : sink.frames) ids.push_back(_RTSHead::FromBytes(f.second.data()).GetID());
    return ids;
  }

  CapturingIn sink;
  FaldrisIn in{&sink, 4, 7, 7};
};

TEST_F(Receiver, GapIsReportedStoredAndFilledInOrder) {
  for (uint16_t seq : {1, 2, 4, 5}) Feed(FrameDatagram(seq));
  EXPECT_EQ(FrameIds(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(in.GetBreakPos(), 3);
  std::vector<ZyCmdPacket> reports = sink.Controls(2);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].GetParam("SEQ").GetUShort(), 3);
  EXPECT_EQ(reports[0].GetParam("Count").GetUShort(), 1);
  EXPECT_EQ(reports[0].GetParam("Flag").GetUShort(), 1);
  EXPECT_EQ(in.GetStoredCount(), 2u);

  Feed(FrameDatagram(3));
  EXPECT_EQ(FrameIds(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(in.GetBreakPos(), -1);
  EXPECT_EQ(in.GetMySeq(), 5);
  EXPECT_EQ(in.GetStoredCount(), 0u);
  Feed(FrameDatagram(6));
  EXPECT_EQ(FrameIds().back(), 6u);
}

TEST_F(Receiver, DuplicatesAndDatagramsBeyondTheWindowAreDropped) {
  Feed(FrameDatagram(1));
  Feed(FrameDatagram(2));
  Feed(FrameDatagram(1));
  EXPECT_EQ(in.GetMySeq(), 2);
  EXPECT_EQ(sink.frames.size(), 2u);

  Feed(FrameDatagram(4));  // break at 3
  Feed(FrameDatagram(3 + 250));  // 250 seqs from the break: outside
  Feed(FrameDatagram(4));        // a stored duplicate replaces the copy
  EXPECT_EQ(in.GetStoredCount(), 1u);
  Feed(FrameDatagram(3 + 249));  // the last seq of the window
  EXPECT_EQ(in.GetStoredCount(), 2u);
  EXPECT_EQ(in.GetMySeq(), 252);
}

TEST_F(Receiver, InOrderAcrossTheWrapAt65500) {
  // Walk the receiver up to the wrap with empty-payload datagrams.
  for (uint32_t seq = 1; seq <= 65500; ++seq) Feed(MakeDatagram(static_cast<uint16_t>(seq), 0, false, {}));
  ASSERT_EQ(in.GetMySeq(), 65500);
  Feed(FrameDatagram(1));
  Feed(FrameDatagram(3));
  EXPECT_EQ(in.GetBreakPos(), 2);
  Feed(FrameDatagram(2));
  EXPECT_EQ(FrameIds(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(in.GetBreakPos(), -1);
}

TEST_F(Receiver, LastSeqRequestAnswers) {
  for (uint16_t seq : {1, 2, 3}) Feed(FrameDatagram(seq));
  sink.controls.clear();
  Control("ICMD=29;SEQ=3;GUARDSEQ=3");
  ASSERT_EQ(sink.controls.size(), 1u);
  EXPECT_EQ(sink.controls[0].PacketToCompactString(), "ICMD=1;SEQ=3;TIME=0;Flag=1");

  sink.controls.clear();
  Control("ICMD=29;SEQ=6;GUARDSEQ=3");  // the last three datagrams were lost
  ASSERT_EQ(sink.controls.size(), 1u);
  const ZyCmdPacket& answer = sink.controls[0];
  EXPECT_EQ(answer.GetParam("SEQ").GetUShort(), 4);
  EXPECT_EQ(answer.GetParam("Flag").GetUShort(), 1);
  ASSERT_EQ(answer.GetParam("Count").GetUShort(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answer.GetParam("LostSEQ_" + std::to_string(i)).GetUShort(), 4 + i);
  EXPECT_EQ(in.GetBreakPos(), 4);

  sink.controls.clear();
  Control("ICMD=29;SEQ=6;GUARDSEQ=5");  // the sender settled data still missing here
  EXPECT_TRUE(sink.controls.empty());
  EXPECT_EQ(sink.status, std::vector<uint16_t>{NETSTATUS_QUIT});

  Control("ICMD=7");  // unknown: ignored
  EXPECT_TRUE(sink.controls.empty());
}

TEST_F(Receiver, LostListIsCutAt36Entries) {
  Feed(FrameDatagram(1));
  Feed(FrameDatagram(42));  // 2..41 missing: 40 seqs
  sink.controls.clear();
  Control("ICMD=29;SEQ=42;GUARDSEQ=1");
  ASSERT_EQ(sink.controls.size(), 1u);
  const ZyCmdPacket& answer = sink.controls[0];
  EXPECT_EQ(answer.GetParam("SEQ").GetUShort(), 2);
  ASSERT_EQ(answer.GetParam("Count").GetUShort(), 36);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(answer.GetParam("LostSEQ_" + std::to_string(i)).GetUShort(), 2 + i);
  EXPECT_FALSE(answer.HasParam("LostSEQ_36"));
}

TEST(ReceiverPacing, AcknowledgementsAreCountedOverAllReceivers) {
  // Bring the process-wide counter to just after an acknowledgement.
  CapturingIn scratchSink;
  FaldrisIn scratch(&scratchSink, 4, 1, 1);
  scratch.Run(0);
  for (uint16_t seq = 1; seq <= 5 && scratchSink.controls.empty(); ++seq) {
    Bytes d = MakeDatagram(seq, 0, false, {});
    scratch.SetDataBuf(d.data(), static_cast<uint16_t>(d.size()));
  }
  ASSERT_EQ(scratchSink.controls.size(), 1u);

  std::vector<std::unique_ptr<CapturingIn>> sinks;
  std::vector<std::unique_ptr<FaldrisIn>> receivers;
  for (int i = 0; i < 5; ++i) {
    sinks.push_back(std::make_unique<CapturingIn>());
    receivers.push_back(std::make_unique<FaldrisIn>(sinks.back().get(), 4, 1, static_cast<uint32_t>(i)));
    receivers.back()->Run(0);
    Bytes d = MakeDatagram(1, 0, false, MakeFrame(1, 3));
    receivers.back()->SetDataBuf(d.data(), static_cast<uint16_t>(d.size()));
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(sinks[i]->controls.empty()) << i;
  ASSERT_EQ(sinks[4]->controls.size(), 1u);
  EXPECT_EQ(sinks[4]->controls[0].PacketToCompactString(), "ICMD=1;SEQ=1;TIME=0");
  for (const auto& s : sinks) EXPECT_EQ(s->keepAlives, 1);
}

TEST_F(Receiver, FramesAreRebuiltAcrossChunksAndDatagrams) {
  const Bytes big = MakeFrame(100, 1991);  // 2000 bytes over three datagrams
  Feed(MakeDatagram(1, 0, false, Slice(big, 0, 900)));
  Feed(MakeDatagram(2, 0, false, Slice(big, 900, 900)));
  EXPECT_TRUE(sink.frames.empty());
  const Bytes second = MakeFrame(101, 30);
  Bytes tail = Slice(big, 1800, 200);
  tail.insert(tail.end(), second.begin(), second.end());  // the end of one frame and a whole second
  Feed(MakeDatagram(3, 0, false, tail));
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.frames[0].second, big);
  EXPECT_EQ(sink.frames[1].second, second);

  // A trailing 5-byte piece of a head waits for the next chunk.
  const Bytes a = MakeFrame(102, 11), b = MakeFrame(103, 40);
  Bytes first = a;
  first.insert(first.end(), b.begin(), b.begin() + 5);
  Feed(MakeDatagram(4, 1, false, first));
  EXPECT_EQ(sink.frames.size(), 3u);
  Feed(MakeDatagram(5, 1, false, Slice(b, 5, b.size() - 5)));
  ASSERT_EQ(sink.frames.size(), 4u);
  EXPECT_EQ(sink.frames[3], std::make_pair(uint16_t{1}, b));
}

// A frame that is only its head is whole at 9 bytes, also at the end of a
// chunk and when its head arrives in two pieces; it must not wait for more.
TEST_F(Receiver, HeadOnlyFramesAreDeliveredAtOnce) {
  const Bytes a = MakeFrame(1, 11), h = MakeFrame(2, 0), h2 = MakeFrame(3, 0);
  Bytes d1 = a;
  d1.insert(d1.end(), h.begin(), h.end());
  Feed(MakeDatagram(1, 0, false, d1));
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.frames[1].second, h);

  Bytes d2 = a;
  d2.insert(d2.end(), h2.begin(), h2.begin() + 4);
  Feed(MakeDatagram(2, 0, true, MakeChunks({{0, d2}})));
  Feed(MakeDatagram(3, 0, true, MakeChunks({{0, Slice(h2, 4, 5)}})));
  ASSERT_EQ(sink.frames.size(), 4u);
  EXPECT_EQ(sink.frames[3].second, h2);
}

TEST_F(Receiver, MalformedDatagramsAreDroppedAndCounted) {
  Feed(FrameDatagram(1));
  auto withWord = [](uint16_t seq, uint16_t word, size_t size) {
    Bytes d(size, 0);
    DatagramPrefix prefix;
    prefix.SetSeq(seq);
    prefix.SetWord(word);
    prefix.ToBytes(d.data());
    return d;
  };
  Bytes longHead = withWord(0, ControlWord(20), 20);
  _RTSHead head;
  head.SetKind(RTS_EVENT, 0, 2);
  head.SetLength(50);  // more than arrived
  head.ToBytes(longHead.data() + 4);
  Bytes shortHead = longHead;
  head.SetLength(8);
  head.ToBytes(shortHead.data() + 4);

  const std::vector<Bytes> bad = {
      withWord(2, RedBodyWord(30, 0, false), 20),  // claims more bytes than arrived
      withWord(2, RedBodyWord(3, 0, false), 20),   // shorter than its own prefix
      withWord(65501, RedBodyWord(20, 0, false), 20),  // no sequence number
      withWord(0, ControlWord(10), 10),            // control datagram without a whole head
      longHead,
      shortHead,
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    const uint32_t before = in.GetBadDatagramCount();
    EXPECT_TRUE(Feed(bad[i]));
    EXPECT_EQ(in.GetBadDatagramCount(), before + 1) << i;
  }
  EXPECT_FALSE(Feed(Bytes(3, 0)));
  EXPECT_EQ(in.GetMySeq(), 1);
  EXPECT_EQ(sink.frames.size(), 1u);

  // Trailing bytes beyond the length word are not part of the datagram.
  Bytes padded = FrameDatagram(2);
  padded.resize(padded.size() + 7, '\x55');
  Feed(padded);
  EXPECT_EQ(FrameIds(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Receiver, BadChunksAndHeadsEndOnlyTheirOwnData) {
  const Bytes f = MakeFrame(9, 20);
  // A chunk of substream 5 in a four-substream stream.
  Feed(MakeDatagram(1, 0, true, MakeChunks({{5, f}})));
  EXPECT_EQ(sink.status, std::vector<uint16_t>{NETSTATUS_SUBSTREAM_ERROR});
  // A chunk that claims to reach past its datagram.
  Bytes overrun = MakeChunks({{0, f}});
  overrun[0] = static_cast<char>(RedBodyWord(200, 0, true) & 0xFF);
  overrun[1] = static_cast<char>(RedBodyWord(200, 0, true) >> 8);
  Feed(MakeDatagram(2, 0, true, overrun));
  // A head with version bits 0.
  Bytes versionZero = MakeFrame(10, 5);
  versionZero[0] = static_cast<char>(RTS_DATA << 4);
  Feed(MakeDatagram(3, 0, false, versionZero));
  EXPECT_TRUE(sink.frames.empty());
  Feed(MakeDatagram(4, 0, false, f));
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].second, f);
}

// Seqs are grouped by fives; the group's spread is the time from its first
// arrival to its last, read once through its multiple of 5.
TEST_F(Receiver, ReceiveTimeSpreadOfAGroupOfFive) {
  in.SetSeqTime(1, 100);
  in.SetSeqTime(2, 90);   // not the first arrival of the group: no change
  in.SetSeqTime(5, 150);  // the end of the group
  in.SetSeqTime(3, 170);  // arrives late: raises the last arrival
  in.SetSeqTime(4, 120);  // earlier than the last: no change
  EXPECT_EQ(in.GetSeqTime(4), 0u);
  EXPECT_EQ(in.GetSeqTime(5), 70u);
  EXPECT_EQ(in.GetSeqTime(5), 0u);  // read once
  in.SetSeqTime(65500, 10);
  in.SetSeqTime(65496, 4);
  EXPECT_EQ(in.GetSeqTime(65500), 6u);  // the last group before the wrap
}

TEST_F(Receiver, TcpModeSendsNothingBack) {
  in.EnableTransTCP();
  for (uint16_t seq : {1, 2, 4, 5, 3}) Feed(FrameDatagram(seq));
  Control("ICMD=29;SEQ=9;GUARDSEQ=1");
  EXPECT_TRUE(sink.controls.empty());
  EXPECT_EQ(sink.keepAlives, 0);
  EXPECT_EQ(sink.frames.size(), 5u);
}

TEST_F(Receiver, ControlDatagramReachingTheStreamGoesUpAsItIs) {
  Bytes control(13 + 4, 0);
  DatagramPrefix prefix;
  prefix.SetWord(ControlWord(17));
  prefix.ToBytes(control.data());
  _RTSHead head;
  head.SetKind(RTS_SRVCMD, 0, 2);
  head.SetLength(13);
  head.ToBytes(control.data() + 4);
  Feed(control);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].second.size(), 13u);
  EXPECT_EQ(in.GetMySeq(), 0);
}

}  // namespace
