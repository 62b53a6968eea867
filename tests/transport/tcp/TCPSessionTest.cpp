// One TCP connection on the event loop: framing both ways, the control and
// command steps, raw mode, and the faults of its input and output.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "transport/ControlMessage.h"
#include "transport/tcp/ZyTCPSession.h"
#include "transport/tcp/PageBuffer.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;

namespace {

// Runs one ZyTCPSession over a real loopback connection: a test writes bytes at the far end or
// sends through the session, then checks what reaches the owner or comes out at the far end. The
// session reads on the event loop's thread, so its callbacks only record, and tests poll with
// WaitFor before they look. Where nothing must happen, a short sleep gives a wrong delivery time
// to show. Make has to come first in a test, since it creates the session and chooses raw or
// ordinary mode. A last test checks the PageBuffer memory by itself.
class SessionOwner : public ZyTCPSessionMessage, public Recorder {
 public:
  // The raw form has neither level nor head, so the flag lets a test tell it from the other
  // overload. The bytes are copied into the record and can be checked after the callback has
  // returned.
  void OnTCPReceiveDataBuf(uint32_t, uint32_t dstId, char* data, uint16_t length) override {
    Received r;
    r.raw = true;
    r.dstId = dstId;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void OnTCPReceiveDataBuf(uint32_t, uint16_t level, _RTSHead& head, char* data, uint16_t length) override {
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
  void OnTCPDisconnected(uint32_t sessionId, uint32_t) override {
    ++disconnects;
    lastSession = sessionId;
  }
  // Atomic because the callback writes them while the test thread polls. A count rather than a
  // flag, so that a second report of the same end would be noticed.
  std::atomic<int> disconnects{0};
  std::atomic<uint32_t> lastSession{0};
};

// A connected loopback TCP pair: `near` for the session, `far` for the test.
struct TcpPair {
  // -1 stands for no descriptor. Only the far end is closed by the destructor; the near one is
  // handed to the session in Make.
  int nearFd = -1;
  int farFd = -1;
  TcpPair() {
    uint16_t port = 0;
    const int listener = ListenLoopback(port);
    // Connecting before accepting works on a single thread because the system completes the
    // connection in the listener's queue; accept then only picks it up.
    farFd = ConnectLoopback(port);
    nearFd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~TcpPair() {
    if (farFd >= 0) ::close(farFd);
  }
};

class TCPSessionTest : public ::testing::Test {
 protected:
  // The 4 is the session id that OnTCPDisconnected later reports.
  void Make(bool raw) { session = std::make_unique<ZyTCPSession>(&owner, pair.nearFd, 4, raw); }
  void Send(const std::vector<char>& bytes) { ASSERT_TRUE(WriteAll(pair.farFd, bytes.data(), bytes.size())); }

  // Declaration order matters: members are destroyed in reverse, so the session goes first, while
  // the owner it calls and the pair still exist.
  SessionOwner owner;
  TcpPair pair;
  std::unique_ptr<ZyTCPSession> session;
};

TEST_F(TCPSessionTest, ChunksHoldingSeveralFramesAndPiecesDeliverWholeFrames) {
  Make(true);
  std::vector<char> bytes;
  for (int i = 0; i < 3; ++i) {
    const std::vector<char> frame = Frame(std::vector<char>(100 + i, static_cast<char>('a' + i)));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  // Two frames and half of the third, then the rest.
  const std::size_t cut = 2 * 2 + 100 + 101 + 50;
  // The cut is at byte 255. The first two frames take 102 + 103 = 205 bytes, so 50 bytes of the
  // third go along: its 2-byte length and 48 of its 102 message bytes.
  Send(std::vector<char>(bytes.begin(), bytes.begin() + cut));
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.MessageCount(), 2u);
  Send(std::vector<char>(bytes.begin() + cut, bytes.end()));
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 3; }));
  const auto messages = owner.Messages();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].data, std::vector<char>(100 + i, static_cast<char>('a' + i)));
  }
}

// A flood of the largest frames, written faster than the loop reads them:
// several come to a read while part of a frame waits in the space, and every
// frame still comes whole and in order.
TEST_F(TCPSessionTest, AFloodOfTheLargestFramesComesWholeAndInOrder) {
  Make(true);
  constexpr int kFrames = 40;
  std::vector<char> bytes;
  for (int i = 0; i < kFrames; ++i) {
    // Letters repeat after 26 messages, so 0 and 26 are both filled with 'A'; the number in the
    // first byte tells them apart. Checking the first and the last byte shows that both ends
    // belong to the same message.
    std::vector<char> message(ZyTCPSession::kMaxFrameMessage, static_cast<char>('A' + i % 26));
    message[0] = static_cast<char>(i);
    const std::vector<char> frame = Frame(message);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  Send(bytes);
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == kFrames; }));
  const auto messages = owner.Messages();
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(messages[i].data.size(), ZyTCPSession::kMaxFrameMessage);
    EXPECT_EQ(messages[i].data[0], static_cast<char>(i));
    EXPECT_EQ(messages[i].data.back(), static_cast<char>('A' + i % 26));
  }
}

TEST_F(TCPSessionTest, EmptyFramesAreSkippedAndALengthWaitsForItsBytes) {
  Make(true);
  Send({0, 0});       // a frame of length 0
  Send({5, 0});       // a length prefix alone is not examined
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.MessageCount(), 0u);
  Send({'h', 'e', 'l', 'l', 'o'});
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 1; }));
  EXPECT_EQ(owner.Messages()[0].data, (std::vector<char>{'h', 'e', 'l', 'l', 'o'}));
  // The one bad frame is the empty one. It is counted but does not end the connection, and a
  // length still waiting for its bytes is no fault.
  EXPECT_EQ(session->GetBadFrameCount(), 1u);
}

TEST_F(TCPSessionTest, EveryByteAloneStillMakesTheFrame) {
  Make(true);
  // 300 is 0x012C, sent as 2C 01, so both length bytes matter: a reader acting on the first alone
  // would take a frame of 44 bytes.
  const std::vector<char> frame = Frame(std::vector<char>(300, 'z'));
  for (char byte : frame) {
    Send({byte});
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 1; }));
  EXPECT_EQ(owner.Messages()[0].data.size(), 300u);
}

TEST_F(TCPSessionTest, ClassNineStartsAStreamOnlyWithAnOwnId) {
  Make(false);
  const std::vector<char> classNine = Frame(BuildControlMessage(RTS_CONNECT_ACK, 0, 9, nullptr, 0));
  Send(classNine);
  // The loop needs time to handle the first message before UpdateSession sets the id, or that
  // message could start the stream itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(session->HasRTSSession());
  EXPECT_EQ(owner.MessageCount(), 0u);  // nothing goes up
  session->UpdateSession(5, 9);
  Send(classNine);
  EXPECT_TRUE(WaitFor([&] { return session->HasRTSSession(); }));
}

TEST_F(TCPSessionTest, NewStreamSessionSendsTheGoldenClassNineFrame) {
  Make(false);
  session->NewRTSSession(5, 9, 2);
  char got[15];
  ASSERT_TRUE(ReadExact(pair.farFd, got, sizeof got));
  // The length 13 counts what follows it: a 4-byte prefix and a 9-byte head. The prefix word
  // 0x00D0 is 13 << 4, and the last four bytes are the own id 5, low byte first.
  const std::vector<unsigned char> expected = {0x0D, 0x00, 0x00, 0x00, 0xD0, 0x00, 0x92, 0x00,
                                               0x00, 0x09, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<unsigned char>(got, got + 15), expected);
  EXPECT_TRUE(session->HasRTSSession());
}

TEST_F(TCPSessionTest, RegistrationAcceptedSetsTheIdRestartsTheStreamAndAnswers) {
  Make(false);
  const char newId[4] = {0x11, 0x00, 0x01, 0x00};  // 0x00010011
  Send(Frame(BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG_OK, 0, 3, std::string_view(newId, 4))));
  char answer[15];
  ASSERT_TRUE(ReadExact(pair.farFd, answer, sizeof answer));
  const std::vector<char> expected = Frame(BuildControlMessage(RTS_CONNECT_ACK, 0, 0x00010011, nullptr, 0));
  EXPECT_EQ(std::vector<char>(answer, answer + 15), expected);
  // The answer already carries the new id, so id and stream can be checked without waiting once it
  // has been read.
  EXPECT_EQ(session->GetOwnID(), 0x00010011u);
  EXPECT_TRUE(session->HasRTSSession());
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 1; }));
  EXPECT_EQ(CommandCode(owner.Messages()[0].data.data(), owner.Messages()[0].data.size()), ZYCMD_SYS_REG_OK);

  // 335 ends the stream and the id.
  Send(Frame(BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG_FAIL, 0, 3, "")));
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 2; }));
  // Checked without a further wait: the session must have cleared its stream and id before it
  // passed the command up.
  EXPECT_FALSE(session->HasRTSSession());
  EXPECT_EQ(session->GetOwnID(), 0u);

  // A 334 too short for its id is dropped.
  Send(Frame(BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG_OK, 0, 3, std::string_view(newId, 3))));
  ASSERT_TRUE(WaitFor([&] { return session->GetBadFrameCount() == 1; }));
  // The refusal above left the id at 0, so an id made from the three bytes would show here.
  EXPECT_EQ(session->GetOwnID(), 0u);
}

TEST_F(TCPSessionTest, RawModePassesControlMessagesUpWhole) {
  Make(true);
  // With an own id set, this same message would start a stream in ordinary mode; raw mode must
  // leave it alone even so.
  session->UpdateSession(5, 9);
  const std::vector<char> classNine = BuildControlMessage(RTS_CONNECT_ACK, 0, 9, nullptr, 0);
  Send(Frame(classNine));
  ASSERT_TRUE(WaitFor([&] { return owner.MessageCount() == 1; }));
  EXPECT_TRUE(owner.Messages()[0].raw);
  EXPECT_EQ(owner.Messages()[0].data, classNine);
  EXPECT_FALSE(session->HasRTSSession());
}

TEST_F(TCPSessionTest, HeadFormWithoutStreamSendsAControlMessage) {
  Make(false);
  _RTSHead head = MakeControlHead(RTS_OCMD, 0, 77, 6);
  char payload[6] = {0x4D, 0x01, 'a', 'b', 'c', 'd'};  // code 333 and a text
  EXPECT_EQ(session->SendNetData(0, 0, head, payload, sizeof payload, false), 0);
  char frame[2 + 4 + 9 + 6];
  ASSERT_TRUE(ReadExact(pair.farFd, frame, sizeof frame));
  // 19 is 4 bytes of prefix, 9 of head and 6 of payload. The word counts the same 19 bytes,
  // shifted left by 4: 304.
  EXPECT_EQ(static_cast<uint8_t>(frame[0]), 19);
  const DatagramPrefix prefix = DatagramPrefix::FromBytes(frame + 2);
  EXPECT_EQ(prefix.GetSeq(), 0);
  EXPECT_EQ(prefix.GetWord(), (13 + 6) << 4);
  EXPECT_EQ(std::memcmp(frame + 6, &head, 9), 0);
  EXPECT_EQ(std::memcmp(frame + 15, payload, 6), 0);
  // The headless form needs a stream session.
  EXPECT_EQ(session->SendNetData(0, 0, payload, sizeof payload, false), -1);
}

TEST_F(TCPSessionTest, AControlMessageLongerThanItsFrameIsRefused) {
  Make(false);
  std::vector<char> message = BuildControlMessage(RTS_OCMD, 0, 3, "0123456789", 10);
  // Frame takes its length from the shortened message, so the framing is sound and only the inner
  // word is wrong: 13 + 10 = 23 against 16 bytes.
  message.resize(16);  // the word still claims 23 bytes
  Send(Frame(message));
  ASSERT_TRUE(WaitFor([&] { return session->GetBadFrameCount() == 1; }));
  EXPECT_EQ(owner.MessageCount(), 0u);
  // A bad message inside a sound frame costs only that message, since the start of the next frame
  // is still known.
  EXPECT_EQ(owner.disconnects.load(), 0);
}

TEST_F(TCPSessionTest, AFrameAnnouncedAbove65533EndsTheConnectionOnce) {
  Make(false);
  // FE FF is 65534, one above the limit. The length alone ends the connection; the rest of the
  // frame is not waited for.
  Send({static_cast<char>(0xFE), static_cast<char>(0xFF), 1, 2, 3});
  ASSERT_TRUE(WaitFor([&] { return owner.disconnects.load() == 1; }));
  EXPECT_TRUE(session->IsDisconnected());
  EXPECT_EQ(session->SendData("x", 1), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.disconnects.load(), 1);
}

TEST_F(TCPSessionTest, PeerClosingIsReportedOnce) {
  Make(false);
  ::close(pair.farFd);
  // Keeps the destructor from closing the number again, when it may already belong to another
  // descriptor.
  pair.farFd = -1;
  ASSERT_TRUE(WaitFor([&] { return owner.disconnects.load() == 1; }));
  EXPECT_EQ(owner.lastSession.load(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(owner.disconnects.load(), 1);
}

TEST_F(TCPSessionTest, APeerThatStopsReadingLosesNothing) {
  Make(true);
  constexpr int kMessages = 120;
  constexpr std::size_t kSize = 60000;
  for (int i = 0; i < kMessages; ++i) {
    std::vector<char> message = NumberedPayload(static_cast<uint32_t>(i), kSize);
    // 120 messages of 60000 bytes make 7.2 MB, and each must be accepted with 0 although the peer
    // has read nothing yet.
    ASSERT_EQ(session->SendData(message.data(), static_cast<uint16_t>(message.size())), 0);
  }
  // The peer reads nothing for a while: the writer meets a full socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(session->IsDisconnected());
  std::vector<char> frame(2 + kSize);
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(ReadExact(pair.farFd, frame.data(), frame.size())) << i;
    // Rebuilt from the same number, so a lost, repeated or reordered message fails at its index.
    const std::vector<char> expected = NumberedPayload(static_cast<uint32_t>(i), kSize);
    ASSERT_EQ(std::memcmp(frame.data() + 2, expected.data(), kSize), 0) << i;
  }
  EXPECT_EQ(owner.disconnects.load(), 0);
}

}  // namespace

namespace {

// A connection's buffers: zero-filled, every byte of them writable, and a
// write one past the end faults at once instead of reaching other memory.
TEST(PageBufferTest, EveryByteIsThereAndOnePastTheEndFaults) {
  // This style starts the test program afresh for the dying child. A plain fork would copy only
  // the calling thread, and a lock held by another could stay locked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the event loop's thread runs
  PageBuffer buffer(ZyTCPSession::kBufferSize);
  ASSERT_EQ(buffer.size(), ZyTCPSession::kBufferSize);
  // A step just under 4096 puts at least one probe into each full 4096-byte stretch without
  // reading every byte.
  for (std::size_t i = 0; i < buffer.size(); i += 4093) EXPECT_EQ(buffer[i], 0) << i;
  std::memset(buffer.data(), 0x5A, buffer.size());
  EXPECT_EQ(buffer[buffer.size() - 1], 0x5A);
  // The write runs in a child process, so the fault ends that child and the test itself goes on.
  EXPECT_DEATH(
      {
        volatile char* past = buffer.data() + buffer.size();
        *past = 1;
      },
      "");
}

}  // namespace
