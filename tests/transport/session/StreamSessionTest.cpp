// Stream sessions over real FaldrisOut/FaldrisIn pairs, and the session
// manager's tables and queue.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/Scramble.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "transport/ControlMessage.h"
#include "transport/session/RTSManger.h"
#include "transport/session/ZyRTSSession.h"
#include "stream/FaldrisOut.h"
#include "stream/StreamControl.h"
#include "tests/transport/TransportTestSupport.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {

// The owner of one session: keeps what the session hands it.
class Owner : public ZyNetInter {
 public:
  void StatusUpdate(uint32_t, uint32_t, uint16_t code, const std::string&, uint16_t, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    statuses.push_back(code);
  }
  void TranslateData(char*, uint16_t, char* datagram, uint16_t length) override {
    std::lock_guard<std::mutex> hold(lock);
    datagrams.emplace_back(datagram, datagram + length);
  }
  void ReachOnePacket(uint16_t level, _RTSHead& head, char* frame, uint16_t length, const char*,
                      uint16_t) override {
    std::lock_guard<std::mutex> hold(lock);
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(frame, frame + length);
    frames.push_back(std::move(r));
  }
  std::deque<std::vector<char>> TakeDatagrams() {
    std::lock_guard<std::mutex> hold(lock);
    std::deque<std::vector<char>> out;
    out.swap(datagrams);
    return out;
  }
  std::vector<Received> Frames() {
    std::lock_guard<std::mutex> hold(lock);
    return frames;
  }

  std::mutex lock;
  std::deque<std::vector<char>> datagrams;
  std::vector<Received> frames;
  std::vector<uint16_t> statuses;
};

// Two sessions joined as a transport joins them: data datagrams to the
// peer's ReceNetData, control datagrams' texts to its DoEventMessage.
struct SessionPair {
  Owner ownerA;
  Owner ownerB;
  ZyRTSSession a{&ownerA, 2, 1, "10.0.0.2", 7000, false};
  ZyRTSSession b{&ownerB, 1, 2, "10.0.0.1", 7000, false};

  explicit SessionPair(bool tcp) {
    a.Run(4, 0, tcp);
    b.Run(4, 0, tcp);
  }
  static void Deliver(std::deque<std::vector<char>> datagrams, ZyRTSSession& to) {
    for (std::vector<char>& d : datagrams) {
      const ZyPrefixInfo info = ClassifyPrefix(d.data(), d.size(), true);
      if (info.kind == ZyPrefixKind::Control) {
        to.DoEventMessage(d.data() + 13, static_cast<uint16_t>(info.length - 13));
      } else if (info.kind == ZyPrefixKind::StreamData) {
        to.ReceNetData(d.data(), static_cast<uint16_t>(d.size()));
      }
    }
  }
  // Pump steps of both sides and delivery of what they sent.
  void Step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      a.CheckSession();
      b.CheckSession();
      a.CheckSessionEx();
      b.CheckSessionEx();
      Deliver(ownerA.TakeDatagrams(), b);
      Deliver(ownerB.TakeDatagrams(), a);
    }
  }
};

_RTSHead FrameHead(uint8_t msgClass, uint8_t level, uint32_t pipe, std::size_t payload) {
  _RTSHead head = MakeControlHead(msgClass, 0, pipe, payload);
  head.kind = ControlHeadByte(msgClass, level);
  return head;
}

int Queue(ZyRTSSession& s, uint8_t level, uint32_t number = 0) {
  std::vector<char> payload = NumberedPayload(number, 16);
  _RTSHead head = FrameHead(RTS_MEDIA, level, 0, payload.size());
  return s.SendNetData(0, head, payload.data(), static_cast<uint16_t>(payload.size()), false);
}

TEST(StreamSession, AFullQueueDropsAnIFrameAndItsPFramesUntilTheNextIFrame) {
  Owner owner;
  ZyRTSSession session(&owner, 2, 1, "", 0, false);
  session.Run(4, 0, true);
  for (int i = 0; i < 101; ++i) ASSERT_EQ(Queue(session, RTS_LEVEL_NORMAL), 0);
  EXPECT_EQ(session.GetPoolSize(), 101);
  EXPECT_EQ(Queue(session, RTS_LEVEL_IFRAME), 0);  // dropped
  EXPECT_EQ(session.GetPoolSize(), 101);
  EXPECT_TRUE(session.IsDroppingUntilIFrame());
  EXPECT_EQ(Queue(session, RTS_LEVEL_NORMAL), 0);     // queued throughout
  EXPECT_EQ(Queue(session, RTS_LEVEL_DROPPABLE), 0);  // queued throughout
  EXPECT_EQ(session.GetPoolSize(), 103);
  // Below the limit again: P-frames still wait for an I-frame.
  for (int i = 0; i < 10; ++i) session.CheckSession();
  EXPECT_EQ(session.GetPoolSize(), 93);
  EXPECT_EQ(Queue(session, RTS_LEVEL_PFRAME), 0);
  EXPECT_EQ(session.GetPoolSize(), 93);
  EXPECT_EQ(Queue(session, RTS_LEVEL_IFRAME), 0);  // queued, drop state cleared
  EXPECT_FALSE(session.IsDroppingUntilIFrame());
  EXPECT_EQ(Queue(session, RTS_LEVEL_PFRAME), 0);
  EXPECT_EQ(session.GetPoolSize(), 95);
}

TEST(StreamSession, ARefusedFrontFrameIsRetriedAtTheNextStep) {
  Owner owner;
  ZyRTSSession session(&owner, 2, 1, "", 0, false);
  session.Run(4, 0, true);
  std::vector<char> big(60000, 'q');
  _RTSHead head = FrameHead(RTS_DATA, RTS_LEVEL_NORMAL, 0, big.size());
  ASSERT_EQ(session.SendNetData(0, head, big.data(), 60000, false), 0);
  ASSERT_EQ(session.SendNetData(0, head, big.data(), 60000, false), 0);
  session.CheckSession();  // the first fills the 64 KB ring
  EXPECT_EQ(session.GetPoolSize(), 1);
  session.CheckSession();  // the second does not fit: it stays at the front
  EXPECT_EQ(session.GetPoolSize(), 1);
  for (int i = 0; i < 40 && session.GetPoolSize() > 0; ++i) {
    session.CheckSessionEx();  // the sending half drains the ring
    session.CheckSession();
  }
  EXPECT_EQ(session.GetPoolSize(), 0);
}

TEST(StreamSession, ABlockingFrameIntoAFullRingIsRefusedOrDroppedByItsLevel) {
  Owner owner;
  ZyRTSSession session(&owner, 2, 1, "", 0, false);
  session.Run(4, 0, true);
  std::vector<char> big(60000, 'q');
  _RTSHead normal = FrameHead(RTS_DATA, RTS_LEVEL_NORMAL, 0, big.size());
  ASSERT_EQ(session.SendNetData(0, normal, big.data(), 60000, true), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.SendNetData(0, normal, big.data(), 60000, true), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  _RTSHead pFrame = FrameHead(RTS_MEDIA, RTS_LEVEL_PFRAME, 0, big.size());
  EXPECT_EQ(session.SendNetData(0, pFrame, big.data(), 60000, true), 0);  // dropped
  EXPECT_TRUE(session.IsDroppingUntilIFrame());
  _RTSHead droppable = FrameHead(RTS_DATA, RTS_LEVEL_DROPPABLE, 0, big.size());
  EXPECT_EQ(session.SendNetData(0, droppable, big.data(), 60000, true), 0);
  // A frame that can never fit its ring is refused at once.
  std::vector<char> huge(65530, 'h');
  _RTSHead hugeHead = FrameHead(RTS_DATA, RTS_LEVEL_NORMAL, 0, huge.size());
  EXPECT_EQ(session.SendNetData(1, hugeHead, huge.data(), 65530, true), -1);
}

TEST(StreamSession, FramesTravelInOrderBetweenTwoSessions) {
  SessionPair pair(false);
  for (uint32_t i = 0; i < 300; ++i) {
    std::vector<char> payload = NumberedPayload(i, 500 + i * 7);
    _RTSHead head = FrameHead(RTS_DATA, RTS_LEVEL_NORMAL, 0, payload.size());
    ASSERT_EQ(pair.a.SendNetData(i % 4, head, payload.data(), static_cast<uint16_t>(payload.size()), true), 0);
    pair.Step();
  }
  pair.Step(200);
  const auto frames = pair.ownerB.Frames();
  ASSERT_EQ(frames.size(), 300u);
  std::vector<uint32_t> next(4, 0);
  for (const Received& r : frames) {
    const uint32_t n = FrameNumber(r);
    EXPECT_EQ(n % 4, r.level);  // the substream it travelled on
    EXPECT_EQ(r.data.size(), 9u + 500 + n * 7);
  }
  // Per substream in order.
  for (const Received& r : frames) {
    const uint32_t n = FrameNumber(r);
    EXPECT_GE(n, next[n % 4]);
    next[n % 4] = n + 1;
  }
}

TEST(StreamSession, ThePipeFilterPassesPipeZeroAndCarriedPipes) {
  SessionPair pair(true);
  std::vector<char> payload = NumberedPayload(1, 16);
  _RTSHead pipe9 = FrameHead(RTS_DATA, RTS_LEVEL_NORMAL, 9, payload.size());
  EXPECT_EQ(pair.a.SendNetData(0, pipe9, payload.data(), 16, true), 0);  // dropped by policy
  pair.a.AddPipe(9);
  payload = NumberedPayload(2, 16);
  EXPECT_EQ(pair.a.SendNetData(0, pipe9, payload.data(), 16, true), 0);
  _RTSHead pipe0 = FrameHead(RTS_DATA, RTS_LEVEL_NORMAL, 0, payload.size());
  payload = NumberedPayload(3, 16);
  EXPECT_EQ(pair.a.SendNetData(0, pipe0, payload.data(), 16, true), 0);
  pair.a.RemPipe(9);
  payload = NumberedPayload(4, 16);
  EXPECT_EQ(pair.a.SendNetData(0, pipe9, payload.data(), 16, true), 0);  // dropped again
  pair.Step(5);
  const auto frames = pair.ownerB.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(FrameNumber(frames[0]), 2u);
  EXPECT_EQ(FrameNumber(frames[1]), 3u);

  // A LAN session (destination-id flag) filters nothing and reports its id.
  Owner owner;
  ZyRTSSession lan(&owner, 33, 1, "", 0, true);
  lan.Run(4, 0, true);
  payload = NumberedPayload(5, 16);
  EXPECT_EQ(lan.SendNetData(0, pipe9, payload.data(), 16, true), 0);
  lan.CheckSessionEx();
  auto datagrams = owner.TakeDatagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  Owner peerOwner;
  ZyRTSSession peer(&peerOwner, 33, 2, "", 0, true);
  peer.Run(4, 0, true);
  peer.ReceNetData(datagrams[0].data(), static_cast<uint16_t>(datagrams[0].size()));
  ASSERT_EQ(peerOwner.Frames().size(), 1u);
  EXPECT_EQ(peerOwner.Frames()[0].level, 33);
}

TEST(StreamSession, CommandTextsAreScrambledOnACopyAndRestoredAtThePeer) {
  SessionPair pair(true);
  const std::string text = "MainCmd=Hello\r\nZYID=5\r\n";
  std::vector<char> payload{101, 0};
  payload.insert(payload.end(), text.begin(), text.end());
  const std::vector<char> original = payload;
  _RTSHead head = FrameHead(RTS_OCMD, RTS_LEVEL_NORMAL, 0, payload.size());
  ASSERT_EQ(pair.a.SendNetData(0, head, payload.data(), static_cast<uint16_t>(payload.size()), true), 0);
  EXPECT_EQ(payload, original);  // the caller's buffer is unchanged
  pair.a.CheckSessionEx();
  auto datagrams = pair.ownerA.TakeDatagrams();
  ASSERT_EQ(datagrams.size(), 1u);
  // On the wire the text is scrambled.
  const std::string wire(datagrams[0].begin(), datagrams[0].end());
  EXPECT_EQ(wire.find("MainCmd"), std::string::npos);
  SessionPair::Deliver(std::move(datagrams), pair.b);
  const auto frames = pair.ownerB.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(std::string(frames[0].data.begin() + 11, frames[0].data.end()), text);

  // Too short for their class: dropped and counted.
  _RTSHead shortCommand = FrameHead(RTS_OCMD, 0, 0, 1);
  char bytes[10] = {};
  pair.b.OnReachOnePacket(0, shortCommand, bytes, 10);
  EXPECT_EQ(pair.b.GetShortFrameCount(), 1u);
  EXPECT_EQ(pair.ownerB.Frames().size(), 1u);
}

TEST(StreamSession, ControlTextsUpTo2048BytesAreHandled) {
  std::vector<std::string> lines;
  LOG_SetSink([&](int, std::string_view line) { lines.emplace_back(line); });
  const int level = LOG_GetLevel();
  LOG_SetLevel(LOG_INFO);
  Owner owner;
  ZyRTSSession session(&owner, 2, 1, "", 0, false);
  session.Run(4, 0, false);
  for (std::size_t length : {std::size_t{2048}, std::size_t{2049}}) {
    std::vector<char> text(length, '\0');
    const std::string command = "ICMD=29;SEQ=0;GUARDSEQ=0";
    std::memcpy(text.data(), command.data(), command.size());
    EncodeBuf(text.data(), static_cast<int>(text.size()), kStreamScrambleKey, 2);
    session.DoEventMessage(text.data(), static_cast<uint16_t>(text.size()));
  }
  LOG_SetLevel(level);
  LOG_SetSink({});
  int refused = 0;
  for (const std::string& line : lines) refused += line.find("Data ERROR ! len = ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(refused, 1);
  bool sawLength2049 = false;
  for (const std::string& line : lines) sawLength2049 |= line.find("len = 2049") != std::string::npos;
  EXPECT_TRUE(sawLength2049);
  // The 2048-byte request was answered (an acknowledgement datagram).
  EXPECT_EQ(owner.TakeDatagrams().size(), 1u);
}

// ---- the manager --------------------------------------------------------------

class ManagerTest : public ::testing::Test {
 protected:
  Owner owner;
  RTSManger manager{&owner, 1, 3, false};
};

TEST_F(ManagerTest, ASecondSessionAtOneAddressReplacesTheFirst) {
  ASSERT_TRUE(manager.NewRTSession("10.0.0.5", 4000, 50, 2));
  ASSERT_TRUE(manager.NewRTSession("10.0.0.5", 4000, 51, 2));
  EXPECT_EQ(manager.GetSessionCount(), 1u);
  EXPECT_EQ(manager.GetIdCount(), 1u);
  EXPECT_EQ(manager.GetDstIDByIPAndPort("10.0.0.5", 4000), 51u);
  std::string ip;
  uint16_t port = 0;
  EXPECT_FALSE(manager.GetIPAndPortByDstID(50, ip, port));
  EXPECT_FALSE(manager.NewRTSession("10.0.0.6", 4000, 0, 2));  // id 0: no session
  EXPECT_EQ(manager.GetIndexID(), 3);
}

TEST_F(ManagerTest, AnIdOneSessionIsFoundByAddressOnly) {
  ASSERT_TRUE(manager.NewRTSession("10.0.0.5", 4000, 1, 2));
  EXPECT_EQ(manager.GetDstIDByIPAndPort("10.0.0.5", 4000), 1u);
  std::string ip;
  uint16_t port = 0;
  EXPECT_FALSE(manager.GetIPAndPortByDstID(1, ip, port));
  EXPECT_EQ(manager.AddPipeToDstID(1, 7), -1);
}

TEST_F(ManagerTest, UnknownAddressesAreDroppedAndLaterItemsHandled) {
  ASSERT_TRUE(manager.NewRTSession("10.0.0.5", 4000, 50, 2));
  char junk[20] = {1, 0, static_cast<char>(0x40), 1};
  manager.PushInRTSData("10.0.0.9", 1, RTSData::kDatagram, junk, sizeof junk);
  // A last-seq request for the known session: it answers.
  std::string command = "ICMD=29;SEQ=0;GUARDSEQ=0";
  std::vector<char> text(command.begin(), command.end());
  text.push_back('\0');
  EncodeBuf(text.data(), static_cast<int>(text.size()), kStreamScrambleKey, 2);
  manager.PushInRTSData("10.0.0.5", 4000, RTSData::kControlText, text.data(), static_cast<uint16_t>(text.size()));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(owner.lock);
    return !owner.datagrams.empty();
  }));
}

// The stream command of a control datagram a session sent, 0 for another.
int StreamCommandOf(const std::vector<char>& datagram) {
  const ZyPrefixInfo info = ClassifyPrefix(datagram.data(), datagram.size(), true);
  if (info.kind != ZyPrefixKind::Control || info.length <= 13) return 0;
  std::vector<char> text(datagram.begin() + 13, datagram.begin() + info.length);
  DecodeBuf(text.data(), static_cast<int>(text.size()), kStreamScrambleKey, 2);
  return ZyCmdPacket(text.data(), text.size()).GetParam("ICMD").GetInt();
}

// An owner that holds the manager's thread in the first answer to a
// last-seq request (an acknowledgement, which only that thread sends) until
// the test has queued more and the manager's queue is empty again, which
// only deleting the manager makes it.
class HoldingOwner : public Owner {
 public:
  void TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) override {
    Owner::TranslateData(ip, port, datagram, length);
    if (StreamCommandOf(std::vector<char>(datagram, datagram + length)) != STREAM_ICMD_ACK) return;
    ++answers;
    if (held.exchange(true)) return;
    holding = true;
    sawQueueEmptied = WaitFor([&] { return queued.load(); }, 10000) &&
                      WaitFor([&] { return manager->GetRTSPoolRealSize() == 0; }, 10000);
  }
  RTSManger* manager = nullptr;
  std::atomic<int> answers{0};
  std::atomic<bool> held{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> queued{false};  // the test queued what waits behind the held item
  std::atomic<bool> sawQueueEmptied{false};
};

TEST_F(ManagerTest, DeletingWithItemsQueuedDropsThem) {
  // Last-seq requests for the manager's one session: each one handled is
  // answered with an acknowledgement.
  std::string command = "ICMD=29;SEQ=0;GUARDSEQ=0";
  std::vector<char> text(command.begin(), command.end());
  text.push_back('\0');
  EncodeBuf(text.data(), static_cast<int>(text.size()), kStreamScrambleKey, 2);
  const auto length = static_cast<uint16_t>(text.size());

  HoldingOwner holder;
  auto doomed = std::make_unique<RTSManger>(&holder, 1, 4, false);
  holder.manager = doomed.get();
  ASSERT_TRUE(doomed->NewRTSession("10.0.0.5", 4000, 50, 2));
  doomed->PushInRTSData("10.0.0.5", 4000, RTSData::kControlText, text.data(), length);
  ASSERT_TRUE(WaitFor([&] { return holder.holding.load(); }));
  for (int i = 0; i < 500; ++i) doomed->PushInRTSData("10.0.0.5", 4000, RTSData::kControlText, text.data(), length);
  EXPECT_EQ(doomed->GetRTSPoolRealSize(), 500);
  holder.queued = true;
  doomed.reset();
  // The destructor emptied the queue while the thread was held, and the
  // thread, let go, handled none of what had waited.
  EXPECT_TRUE(holder.sawQueueEmptied.load());
  EXPECT_EQ(holder.answers.load(), 1);
  EXPECT_TRUE(holder.Frames().empty());
}

TEST_F(ManagerTest, RebindingMovesTheIdAndDeletionLeavesNoId) {
  ASSERT_TRUE(manager.NewRTSession("10.0.0.5", 4000, 50, 2));
  ASSERT_TRUE(manager.BindIDtoIPANDPort(60, "10.0.0.5", 4000));
  std::string ip;
  uint16_t port = 0;
  EXPECT_FALSE(manager.GetIPAndPortByDstID(50, ip, port));  // the old id is gone
  ASSERT_TRUE(manager.GetIPAndPortByDstID(60, ip, port));
  EXPECT_EQ(ip, "10.0.0.5");
  EXPECT_EQ(port, 4000);
  EXPECT_EQ(manager.AddPipeToDstID(60, 7), 0);
  EXPECT_FALSE(manager.BindIDtoIPANDPort(61, "10.0.0.8", 1));
  manager.DelRTSession("10.0.0.5", 4000);
  EXPECT_EQ(manager.GetIdCount(), 0u);
  _RTSHead head = FrameHead(RTS_DATA, 0, 0, 4);
  char data[4] = {};
  EXPECT_EQ(manager.PushOutRTSData(50, 0, head, data, 4, false), -1);
  EXPECT_EQ(manager.PushOutRTSData(60, 0, head, data, 4, false), -1);
}

TEST_F(ManagerTest, SendsReachTheSessionOfAnIdAndItsPumpsSendThem) {
  ASSERT_TRUE(manager.NewRTSession("10.0.0.5", 4000, 50, 2));
  std::vector<char> payload = NumberedPayload(1, 100);
  _RTSHead head = FrameHead(RTS_DATA, 0, 0, payload.size());
  EXPECT_EQ(manager.PushOutRTSData(50, 0, head, payload.data(), 100, false), 0);
  EXPECT_EQ(manager.PushOutRTSData(50, 0, payload.data(), 100, false), -1);  // no head: refused
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(owner.lock);
    return !owner.datagrams.empty();
  }));
}

// ---- the manager's pumps ----------------------------------------------------------

// What a manager's sessions hand the transport: stream data datagrams by
// address, last-seq requests (control datagrams), and status codes.
class PumpOwner : public ZyNetInter {
 public:
  void StatusUpdate(uint32_t, uint32_t, uint16_t code, const std::string&, uint16_t, uint32_t) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statuses.push_back(code);
  }
  void TranslateData(char* ip, uint16_t, char* datagram, uint16_t length) override {
    const ZyPrefixInfo info = ClassifyPrefix(datagram, length, true);
    std::lock_guard<std::mutex> hold(m_lock);
    if (info.kind == ZyPrefixKind::StreamData) m_dataTo.emplace_back(ip);
    if (info.kind == ZyPrefixKind::Control) ++m_controls;
  }
  void ReachOnePacket(uint16_t, _RTSHead&, char*, uint16_t, const char*, uint16_t) override {}

  std::size_t DataTo(const std::string& ip) {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<std::size_t>(std::count(m_dataTo.begin(), m_dataTo.end(), ip));
  }
  int Controls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_controls;
  }
  bool HasStatus(uint16_t code) {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_statuses.begin(), m_statuses.end(), code) != m_statuses.end();
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_dataTo;
  int m_controls = 0;
  std::vector<uint16_t> m_statuses;
};

// Idle pumps sleep until they are woken, so a wake lost as a pump goes to
// sleep would leave a frame unsent for good. Every round starts a fresh
// session (nothing else gives either pump work: the older sessions are
// gone) and sends one frame at a varying moment after the pumps' last pass,
// queued (the send pump must wake, then wake the retransmit pump) and
// blocking (straight into the sending half: the retransmit pump must wake).
TEST(StreamSessionPumps, AFrameSentWhileThePumpsSleepGoesOutPromptly) {
  PumpOwner owner;
  RTSManger manager{&owner, 1, 5, false};
  std::vector<char> payload = NumberedPayload(7, 100);
  _RTSHead head = FrameHead(RTS_DATA, 0, 0, payload.size());
  for (int round = 0; round < 120; ++round) {
    const std::string ip = "10.0.1." + std::to_string(round + 1);
    const uint32_t id = 100 + static_cast<uint32_t>(round);
    ASSERT_TRUE(manager.NewRTSession(ip, 4000, id, 2));
    std::this_thread::sleep_for(std::chrono::microseconds(round % 8 * 250));
    const bool blocking = round % 2 == 1;
    ASSERT_EQ(manager.PushOutRTSData(id, 0, head, payload.data(), 100, blocking), 0);
    ASSERT_TRUE(WaitFor([&] { return owner.DataTo(ip) > 0; }))
        << "round " << round << (blocking ? " (blocking)" : " (queued)");
    manager.DelRTSession(ip, 4000);
  }
}

// A frame nobody acknowledges: the retransmit pump asks for the last seq
// once a request interval has passed on the tick, and after 20 s of asking
// the stream gives up (status 12). The tick moves only when the test moves
// it, one interval at a time, so the count of requests is the protocol's own
// and not how many pump passes a loaded machine fits into 20 s.
TEST(StreamSessionPumps, AnUnansweredStreamAsksForTheLastSeqAndGivesUp) {
  SteppedClock clock;
  PumpOwner owner;
  RTSManger manager{&owner, 1, 6, false};
  ASSERT_TRUE(manager.NewRTSession("10.0.2.1", 4000, 60, 2));
  std::vector<char> payload = NumberedPayload(3, 100);
  _RTSHead head = FrameHead(RTS_DATA, 0, 0, payload.size());
  ASSERT_EQ(manager.PushOutRTSData(60, 0, head, payload.data(), 100, false), 0);
  ASSERT_TRUE(WaitFor([&] { return owner.DataTo("10.0.2.1") == 1; }));
  // Nothing is due before the interval has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.Controls(), 0);
  constexpr uint32_t kStep = FaldrisOut::kRequestIntervalMs + 1;
  constexpr int kRequests = static_cast<int>((FaldrisOut::kGiveUpMs + kStep - 1) / kStep);  // 40
  int steps = 0;
  while (!owner.HasStatus(NETSTATUS_QUIT) && steps <= kRequests) {
    const int before = owner.Controls();
    clock.Advance(kStep);
    ++steps;
    ASSERT_TRUE(WaitFor([&] { return owner.Controls() > before || owner.HasStatus(NETSTATUS_QUIT); }, 60000))
        << "step " << steps;
    EXPECT_LE(owner.Controls(), before + 1) << "step " << steps;  // one request a step
  }
  EXPECT_TRUE(owner.HasStatus(NETSTATUS_QUIT));
  EXPECT_EQ(owner.Controls(), kRequests);
  EXPECT_EQ(owner.DataTo("10.0.2.1"), 1u);  // requests only, no resends
}

TEST(RTSDataPools, CountsAndOrder) {
  RTSDataPool pool;
  EXPECT_EQ(pool.GetRTSPoolSize(), 0);
  pool.PushRTSData(std::make_unique<RTSData>("a", 1, RTSData::kControlText, "xy", 2));
  pool.PushRTSData(std::make_unique<RTSData>("b", 2, RTSData::kDatagram, "xyz", 3));
  pool.PushRTSData(nullptr);
  EXPECT_EQ(pool.GetRTSPoolSize(), 1);
  EXPECT_EQ(pool.GetRTSPoolRealSize(), 2);
  std::unique_ptr<RTSData> first = pool.PopRTSUDPData();
  EXPECT_EQ(first->GetIP(), "a");
  EXPECT_EQ(first->GetDataLen(), 3);  // the text's NUL counts
  EXPECT_EQ(first->GetDataBuf()[2], '\0');
  pool.ClearRTSPool();
  EXPECT_EQ(pool.PopRTSUDPData(), nullptr);

  RTSOutData plain(5, 2, nullptr, nullptr, 0, true);
  EXPECT_EQ(plain.GetRTSHead().GetClass(), RTS_OCMD);
  EXPECT_EQ(plain.GetRTSHead().GetVersion(), 2);
  EXPECT_EQ(plain.GetRTSHead().GetLength(), 9);
  EXPECT_TRUE(plain.GetBlock());
}

}  // namespace
