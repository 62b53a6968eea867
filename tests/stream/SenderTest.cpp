#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

#include "StreamTestSupport.h"
#include "stream/FaldrisOut.h"
#include "stream/testing/FakeClock.h"
#include "stream/testing/StreamPair.h"

namespace {

// A running sender on a fake clock whose datagrams are captured.
class Sender : public ::testing::Test {
 protected:
  void SetUp() override { out.Run(0); }
  void PushFrames(int count, size_t payload = 891, uint16_t substream = 0) {
    for (int i = 0; i < count; ++i) {
      Bytes frame = MakeFrame(static_cast<uint32_t>(next++), payload);
      _RTSHead head = _RTSHead::FromBytes(frame.data());
      ASSERT_TRUE(out.PushDataBuf(substream, head, frame.data() + 9, static_cast<int>(payload)));
    }
  }
  // A frame pushed when its ring has room, as a writer whose refused frames wait.
  void TryPushFrame(size_t payload) {
    Bytes frame = MakeFrame(static_cast<uint32_t>(next), payload);
    _RTSHead head = _RTSHead::FromBytes(frame.data());
    if (out.PushDataBuf(0, head, frame.data() + 9, static_cast<int>(payload))) ++next;
  }
  void Control(const std::string& text) {
    std::string copy = text + '\0';
    out.DoEventMessage(copy.data(), static_cast<uint16_t>(copy.size()));
  }
  // Pumps until a step sends nothing new.
  void Drain() {
    for (int i = 0; i < 1000; ++i) {
      size_t before = sink.sent.size();
      clock.Advance(1);
      out.CheckNStreamOut();
      if (sink.sent.size() == before) return;
    }
  }

  FakeClock clock;
  CapturingOut sink;
  FaldrisOut out{&sink, 4, 1, 1};
  int next = 1;
};

TEST_F(Sender, AcknowledgementWith36LostNumbersResendsExactlyThose) {
  PushFrames(60);
  Drain();
  std::vector<Bytes> original = sink.Data();
  ASSERT_EQ(original.size(), 60u);
  ASSERT_EQ(out.GetSeq(), 60);

  std::string ack = "ICMD=1;Flag=1;SEQ=2;TIME=4;Count=36";
  for (int i = 0; i < 36; ++i) ack += ";LostSEQ_" + std::to_string(i) + "=" + std::to_string(2 + i);
  sink.sent.clear();
  Control(ack);
  EXPECT_EQ(out.GetACKSeq(), 0);  // a list of losses never moves the acknowledged seq
  EXPECT_EQ(out.GetGuardSeq(), 2);
  clock.Advance(1);
  out.CheckNStreamOut();
  ASSERT_EQ(sink.sent.size(), 36u);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(sink.sent[i], original[1 + i]) << "resend " << i;
  EXPECT_TRUE(sink.status.empty());

  Control("ICMD=1;SEQ=60;TIME=0");  // everything arrived
  EXPECT_EQ(out.GetACKSeq(), 60);
  EXPECT_TRUE(out.IsSettled());
}

TEST_F(Sender, GivesUpAfterLastSeqRequestsGoUnanswered) {
  PushFrames(1);
  Drain();
  ASSERT_EQ(sink.sent.size(), 1u);
  const uint32_t sentAt = clock.Now();
  std::vector<uint32_t> requests;
  uint32_t gaveUpAt = 0;
  for (int ms = 0; ms < 30000 && gaveUpAt == 0; ++ms) {
    size_t before = sink.sent.size();
    clock.Advance(1);
    out.CheckNStreamOut();
    if (sink.sent.size() > before) {
      ZyCmdPacket request = ControlPacket(sink.sent.back());
      EXPECT_EQ(request.GetParam("ICMD").GetInt(), 29);
      EXPECT_EQ(request.GetParam("SEQ").GetUShort(), 1);
      requests.push_back(clock.Now());
    }
    if (!sink.status.empty()) gaveUpAt = clock.Now();
  }
  ASSERT_FALSE(requests.empty());
  EXPECT_GE(requests[0] - sentAt, 500u);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_GT(requests[i] - requests[i - 1], 500u);
  ASSERT_NE(gaveUpAt, 0u);
  EXPECT_GE(gaveUpAt - sentAt, 20000u);
  EXPECT_LE(gaveUpAt - sentAt, 21100u);
  EXPECT_EQ(sink.status, std::vector<uint16_t>{NETSTATUS_QUIT});
  EXPECT_FALSE(out.IsRunning());

  // A stream that gave up takes nothing more and stays quiet.
  size_t before = sink.sent.size();
  for (int i = 0; i < 2000; ++i) {
    clock.Advance(1);
    EXPECT_FALSE(out.CheckNStreamOut());
  }
  EXPECT_EQ(sink.sent.size(), before);
  _RTSHead head;
  char byte = 0;
  EXPECT_FALSE(out.PushDataBuf(0, head, &byte, 1));
  EXPECT_EQ(sink.status.size(), 1u);
}

// A receiver that falls silent while its sender keeps writing: the datagrams
// the writer adds must not hold the give-up off, whether they trickle (a
// level-0 writer's resends and keep-alives) or fill the window. The give-up
// is counted from the last answer that moved the stream on (or from the
// first datagram left unanswered): an acknowledgement or a loss report in
// between starts it again, a repeat of an old acknowledgement does not.
struct SilentCase {
  const char* name;
  uint32_t writeEveryMs;  // one frame of `frameBytes` this often; refusals are skipped
  uint32_t frameBytes;
  std::string answer;     // sent 15 s after the receiver fell silent; "#": a seq 10 before the last sent
  uint32_t giveUpFrom;    // the earliest give-up, ms after the first unanswered datagram
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SenderWritingToASilentReceiver : public Sender, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SenderWritingToASilentReceiver, GivesUpAboutTwentySecondsAfterTheLastAnswer) {
  const SilentCase& c = GetParam();
  // Settled once, then idle for longer than the give-up: idle time counts for nothing.
  PushFrames(1, 100);
  Drain();
  Control("ICMD=1;SEQ=1;TIME=0");
  ASSERT_TRUE(out.IsSettled());
  for (int i = 0; i < 30000; ++i) {
    clock.Advance(1);
    ASSERT_TRUE(out.CheckNStreamOut());
  }
  sink.sent.clear();

  const uint32_t silentFrom = clock.Now() + 1;
  uint32_t gaveUpAt = 0;
  bool answered = false;
  for (uint32_t ms = 1; ms <= 60000 && gaveUpAt == 0; ++ms) {
    clock.Advance(1);
    if (ms % c.writeEveryMs == 1) TryPushFrame(c.frameBytes);
    if (!answered && ms >= 15000 && !c.answer.empty()) {
      std::string text = c.answer;
      const std::size_t at = text.find('#');
      if (at != std::string::npos) text.replace(at, 1, std::to_string(out.GetSeq() - 10));
      Control(text);
      answered = true;
    }
    out.CheckNStreamOut();
    if (!sink.status.empty()) gaveUpAt = clock.Now();
  }
  ASSERT_NE(gaveUpAt, 0u) << "the sender never gave up on its silent receiver";
  EXPECT_GE(gaveUpAt - silentFrom, c.giveUpFrom);
  EXPECT_LE(gaveUpAt - silentFrom, c.giveUpFrom + 1100);
  EXPECT_EQ(sink.status, std::vector<uint16_t>{NETSTATUS_QUIT});
  EXPECT_FALSE(out.IsRunning());
  EXPECT_GE(sink.Data().size(), 60u) << "the writer's data went out meanwhile";
  for (const ZyCmdPacket& request : sink.Controls()) EXPECT_EQ(request.GetParam("ICMD").GetInt(), 29);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SenderWritingToASilentReceiver,
    ::testing::Values(SilentCase{"TrickleNoAnswer", 250, 100, "", 20000},
                      SilentCase{"TrickleAnAcknowledgement", 250, 100, "ICMD=1;SEQ=#;TIME=0", 35000},
                      SilentCase{"TrickleALossReport", 250, 100, "ICMD=2;SEQ=#;Count=1;Flag=1", 35000},
                      // The seq it had acknowledged before: nothing moved.
                      SilentCase{"TrickleARepeatedAcknowledgement", 250, 100, "ICMD=1;SEQ=1;TIME=0", 20000},
                      SilentCase{"WindowFullNoAnswer", 20, 1000, "", 20000},
                      SilentCase{"WindowFullAnAcknowledgement", 20, 1000, "ICMD=1;SEQ=#;TIME=0", 35000}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// A receiver whose own acknowledgements are all lost but which answers when
// asked, while a writer adds a frame faster than the request interval: the
// sender must ask while it writes, and never give the receiver up.
TEST_F(Sender, AReceiverThatAnswersOnlyWhenAskedIsNotGivenUpWhileDataTrickles) {
  size_t answeredUpTo = 0;
  for (uint32_t ms = 1; ms <= 60000; ++ms) {
    clock.Advance(1);
    if (ms % 250 == 1) PushFrames(1, 100);
    out.CheckNStreamOut();
    for (; answeredUpTo < sink.sent.size(); ++answeredUpTo) {
      const Bytes& d = sink.sent[answeredUpTo];
      if (DatagramPrefix::FromBytes(d.data()).GetSeq() != 0) continue;
      const ZyCmdPacket request = ControlPacket(d);
      ASSERT_EQ(request.GetParam("ICMD").GetInt(), 29);
      Control("ICMD=1;SEQ=" + std::to_string(request.GetParam("SEQ").GetUShort()) + ";TIME=0;Flag=1");
    }
    ASSERT_TRUE(sink.status.empty()) << "given up at " << ms << " ms";
  }
  EXPECT_EQ(sink.Data().size(), 240u);
}

// The give-up counts tick differences: on a tick past 2^31 (25 days up) and
// across its wrap a silent receiver is given up after 20 s, not at once.
TEST(SenderOnALateTick, GivesUpAfterTwentySecondsAcrossTheWrap) {
  for (uint32_t start : {0x80000000u + 5u, 0xFFFFFFFFu - 10000u}) {
    SCOPED_TRACE(start);
    FakeClock clock(start);
    CapturingOut sink;
    FaldrisOut out(&sink, 4, 1, 1);
    out.Run(0);
    Bytes frame = MakeFrame(1, 100);
    _RTSHead head = _RTSHead::FromBytes(frame.data());
    ASSERT_TRUE(out.PushDataBuf(0, head, frame.data() + 9, 100));
    uint32_t ms = 0;
    for (; ms < 30000 && sink.status.empty(); ++ms) {
      clock.Advance(1);
      out.CheckNStreamOut();
    }
    EXPECT_GE(ms, 20000u);
    EXPECT_LE(ms, 21100u);
    EXPECT_EQ(sink.status, std::vector<uint16_t>{NETSTATUS_QUIT});
  }
}

// A receiver two seconds away each way answers everything, late: a writer
// of 50 frames a second (faster than the window lets through at that
// distance; a refused frame waits) is never given up and every frame
// arrives, also through a pause in which the sender asks and resends what
// is still on its way.
TEST(SenderToASlowReceiver, IsNeverGivenUp) {
  FakeClock clock;
  LinkProfile slow;
  slow.delayMs = 2000;
  StreamPair pair(clock, slow, slow, 7);
  uint32_t pushed = 0;
  uint32_t due = 0;
  for (uint32_t ms = 1; ms <= 120000; ++ms) {
    // 3000 frames due over a minute; after 75 s a last burst of 50.
    if (ms <= 60000 && ms % 20 == 1) ++due;
    if (ms == 75000) due += 50;
    while (pushed < due && pair.PushFrame(0, pushed + 1, Bytes(1000, static_cast<char>(pushed & 0x7F)))) ++pushed;
    pair.Step();
    ASSERT_TRUE(pair.OutStatus().empty()) << "given up at " << ms << " ms";
  }
  EXPECT_EQ(pushed, 3050u);
  EXPECT_TRUE(pair.Out().IsSettled());
  ASSERT_EQ(pair.Received(0).size(), pushed);
  for (uint32_t i = 0; i < pushed; ++i) EXPECT_EQ(_RTSHead::FromBytes(pair.Received(0)[i].data()).GetID(), i + 1);
}

TEST_F(Sender, IdleAndAcknowledgedSendsNoRequests) {
  EXPECT_TRUE(out.CheckNStreamOut());
  PushFrames(3);
  Drain();
  Control("ICMD=1;SEQ=3;TIME=0");
  sink.sent.clear();
  for (int i = 0; i < 25000; ++i) {
    clock.Advance(1);
    ASSERT_TRUE(out.CheckNStreamOut());
  }
  EXPECT_TRUE(sink.sent.empty());
  EXPECT_TRUE(sink.status.empty());
}

TEST_F(Sender, WindowStopsAt200DatagramsBeyondTheGuard) {
  PushFrames(300, 891, 2);  // substream 2 has the large ring
  Drain();
  EXPECT_GE(out.GetSeq(), 200);
  EXPECT_LE(out.GetSeq(), 204);  // 200, plus at most what the last step made
  EXPECT_LT(out.DistanceSize(), 0);
  Control("ICMD=1;SEQ=150;TIME=0");
  Drain();
  EXPECT_EQ(out.GetSeq(), 300);
}

// Acknowledgements and loss reports from behind the window, delayed or from
// before the numbers wrapped, must not move the window back.
TEST_F(Sender, OldAcknowledgementsAcrossTheWrapAreIgnored) {
  while (out.GetSeq() != 65490) out.SeqComeOn();
  Control("ICMD=1;SEQ=65490;TIME=0;Flag=1");
  ASSERT_EQ(out.GetGuardSeq(), 65490);
  PushFrames(30);
  Drain();
  ASSERT_EQ(out.GetSeq(), 20);  // 65491..65500, then 1..20
  Control("ICMD=1;SEQ=65500;TIME=0;Flag=1");
  Control("ICMD=1;SEQ=10;TIME=0");
  ASSERT_EQ(out.GetACKSeq(), 10);
  ASSERT_EQ(out.GetGuardSeq(), 10);

  sink.sent.clear();
  Control("ICMD=1;SEQ=65495;TIME=0");                    // before the wrap
  Control("ICMD=1;SEQ=65499;Flag=1;Count=1;LostSEQ_0=65499");
  Control("ICMD=2;SEQ=65495;Count=3;Flag=1");           // an old loss report
  Control("ICMD=1;SEQ=25;TIME=0");                       // not sent yet
  EXPECT_EQ(out.GetACKSeq(), 10);
  EXPECT_EQ(out.GetGuardSeq(), 10);
  clock.Advance(1);
  out.CheckNStreamOut();
  EXPECT_TRUE(sink.Data().empty()) << "nothing is resent for an old report";
  EXPECT_TRUE(sink.status.empty());

  Control("ICMD=2;SEQ=12;Count=2;Flag=1");  // a current report still works
  clock.Advance(1);
  out.CheckNStreamOut();
  ASSERT_EQ(sink.Data().size(), 2u);
  EXPECT_EQ(DatagramPrefix::FromBytes(sink.Data()[0].data()).GetSeq(), 12);
  EXPECT_EQ(out.GetGuardSeq(), 12);
  Control("ICMD=1;SEQ=20;TIME=0");
  EXPECT_TRUE(out.IsSettled());
}

TEST_F(Sender, TcpModeKeepsNoCopiesAndIsIdleAtOnce) {
  out.EnableTransTCP();
  PushFrames(5);
  Drain();
  EXPECT_EQ(sink.Data().size(), 5u);
  EXPECT_EQ(out.GetACKSeq(), 5);
  EXPECT_TRUE(out.IsSettled());
  for (int i = 0; i < 1000; ++i) {
    clock.Advance(1);
    EXPECT_TRUE(out.CheckNStreamOut());
  }
  EXPECT_TRUE(sink.Controls().empty());
}

TEST(SenderBlockingPush, WaitsForThePumpAndReportsRefusal) {
  CapturingOut sink;
  FaldrisOut out(&sink, 1, 1, 1);
  _RTSHead head;
  head.SetKind(RTS_DATA, 0, 2);
  Bytes data(60000, 'x');
  EXPECT_FALSE(out.PushDataBufWait(0, head, data.data(), 100, 10));  // not running
  out.Run(0);
  ASSERT_TRUE(out.PushDataBuf(0, head, data.data(), 60000));           // the 65536-byte ring is full
  EXPECT_FALSE(out.PushDataBufWait(0, head, data.data(), 60000, 30));  // nobody pumps: refused
  EXPECT_FALSE(out.PushDataBufWait(0, head, data.data(), 65530, 0));   // can never fit: at once

  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping) {
      out.CheckNStreamOut();
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(out.PushDataBufWait(0, head, data.data(), 60000, 20000));
  pumping = false;
  pump.join();

  std::thread stopper([&] { out.Stop(); });
  EXPECT_FALSE(out.PushDataBufWait(0, head, data.data(), 60000, 0));  // Stop wakes the waiter
  stopper.join();
}

}  // namespace
