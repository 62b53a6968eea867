// The device protocol's encoders and decoders, and the frame reader.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

#include "outside/kerrowin/Net.h"
#include "outside/kerrowin/Protocol.h"
#include "platform/media/G711.h"

namespace kerrowin::wire {
namespace {

// The returned view borrows the frame's bytes. A temporary from Encode lives only to the end of
// the full expression, so the decode has to happen in that same expression unless the frame is
// kept in a variable. The frame must hold at least kHeaderSize bytes.
ByteView PayloadOf(const Bytes& frame) { return ByteView(frame).subspan(kHeaderSize); }

TEST(ProtocolTest, EveryMessageDecodesToWhatWasEncoded) {
  Hello hello{2, 1, RandomNonce(), "admin"};
  auto h = DecodeHello(PayloadOf(Encode(hello)));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->channel, 2);
  EXPECT_EQ(h->stream, 1);
  EXPECT_EQ(h->clientNonce, hello.clientNonce);
  EXPECT_EQ(h->user, "admin");

  LoginResult result{LoginStatus::kOk, 4, 1280, 720, 25, kVideoCodecJpeg, kAudioCodecG711Ulaw, 8000, "Gate"};
  auto r = DecodeLoginResult(PayloadOf(Encode(result)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->channelCount, 4);
  EXPECT_EQ(r->width, 1280);
  EXPECT_EQ(r->height, 720);
  EXPECT_EQ(r->frameRate, 25);
  EXPECT_EQ(r->audioCodec, kAudioCodecG711Ulaw);
  EXPECT_EQ(r->cameraName, "Gate");

  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
  // The timestamp is far above 4294967295, so a codec that kept only 32 bits of it would fail the
  // comparison below.
  Video video{kVideoCodecJpeg, kVideoFlagKeyFrame, 640, 360, 77, 1765783598123, jpeg};
  const Bytes videoFrame = EncodeVideo(video);  // the decoded view points into it
  auto v = DecodeVideo(PayloadOf(videoFrame));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width, 640);
  EXPECT_EQ(v->sequence, 77u);
  EXPECT_EQ(v->timestampMs, 1765783598123);
  EXPECT_EQ(Bytes(v->data.begin(), v->data.end()), Bytes(std::begin(jpeg), std::end(jpeg)));

  auto p = DecodePtz(PayloadOf(Encode(Ptz{26, 59, 3})));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Ptz{26, 59, 3}));
  // The negative value checks that the sign survives the trip through unsigned bytes.
  auto e = DecodeEvent(PayloadOf(Encode(Event{kEventAlarmInput, 3, -7})));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->channel, 3);
  EXPECT_EQ(e->value, -7);
}

TEST(ProtocolTest, MalformedPayloadsDecodeToNothing) {
  const Bytes hello = Encode(Hello{1, 0, {}, "user"});
  const ByteView payload = PayloadOf(hello);
  EXPECT_FALSE(DecodeHello(payload.first(payload.size() - 1)));  // text cut short
  // Each case edits a fresh copy of a payload that is otherwise valid, so a rejection can come
  // only from the one defect put in. Here the text itself is whole and the decoder has to notice
  // that a byte is left over.
  Bytes longer(payload.begin(), payload.end());
  longer.push_back(0);
  EXPECT_FALSE(DecodeHello(longer));  // trailing bytes
  Bytes lying(payload.begin(), payload.end());
  // The offsets here and below follow the encoded layout: byte 20 takes part in the text length
  // and byte 21 is the 'u' of "user". A change to the fields in front of the name moves both.
  lying[20] = 200;  // text length beyond the payload and the bound
  EXPECT_FALSE(DecodeHello(lying));
  Bytes nul(payload.begin(), payload.end());
  nul[21] = 0;  // a NUL inside the user name
  EXPECT_FALSE(DecodeHello(nul));

  const std::uint8_t one[] = {1};
  const Bytes video = EncodeVideo(Video{kVideoCodecJpeg, 0, 16, 16, 0, 0, one});
  EXPECT_FALSE(DecodeVideo(PayloadOf(video).first(20)));  // head without data
  Bytes zeroSize(video.begin() + kHeaderSize, video.end());
  // Both bytes are cleared because 16 fills only one of them; clearing the other alone would leave
  // the size valid.
  zeroSize[2] = zeroSize[3] = 0;
  EXPECT_FALSE(DecodeVideo(zeroSize));
  EXPECT_FALSE(DecodeLoginResult({}));
  Bytes badStatus(Encode(LoginResult{}));
  // This index counts from the start of the frame, header included, unlike the payload offsets
  // used above.
  badStatus[kHeaderSize] = 9;
  EXPECT_FALSE(DecodeLoginResult(PayloadOf(badStatus)));
}

TEST(ProtocolTest, ReaderJoinsFramesFromAnySplitOfTheStream) {
  Bytes stream;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const Bytes frame = EncodeKeepAlive(MessageType::kKeepAlive, {i});
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // A chunk of 1 cuts inside every multi-byte field, while stream.size() hands over all five
  // frames in a single Append.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{16}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameReader reader;
    std::vector<std::uint32_t> got;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      reader.Append(ByteView(stream).subspan(pos, std::min(chunk, stream.size() - pos)));
      // One Append can complete several frames or none, so Next is called until it has nothing
      // more to give.
      while (auto frame = reader.Next()) {
        ASSERT_EQ(frame->type, MessageType::kKeepAlive);
        got.push_back(DecodeKeepAlive(frame->payload)->sequence);
      }
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

// A connection thread that was held up (a loaded machine, a stopped
// process) finds its socket's queue full. Each read takes one read's room,
// the frames it completed are parsed before the next, and the rest waits in
// the socket: the reader holds a read and the frame it is joining, never the
// backlog, whose size it would keep for the rest of the connection.
TEST(ProtocolTest, ReaderTakesABackloggedSocketOneReadAtATime) {
  int fds[2];
  // One thread drives both ends, so they must not block: a send into a full queue or a read from
  // an empty one would otherwise hang the test.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  net::Fd reading(fds[0]);
  net::Fd writing(fds[1]);
  const int queue = 1 << 20;  // the kernel caps it at its own bound
  ::setsockopt(writing.get(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);

  constexpr std::uint32_t kPictures = 100;
  const std::vector<std::uint8_t> jpeg(10 * 1024, 0x5A);
  Bytes stream;
  for (std::uint32_t i = 0; i < kPictures; ++i) {
    const Bytes frame = EncodeVideo(Video{kVideoCodecJpeg, kVideoFlagKeyFrame, 640, 360, i, 1000 + i, jpeg});
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // The pictures all carry the same amount of data, so their frames are equally long and the
  // division gives the size of one.
  const std::size_t frameBytes = stream.size() / kPictures;
  std::size_t sent = 0;
  // Queues as much as the socket accepts and remembers the position in sent, so a later call
  // resumes there, even in the middle of a frame.
  auto send = [&] {
    while (sent < stream.size()) {
      const ssize_t n = ::send(writing.get(), stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  };

  FrameReader reader;
  // An open socket with an empty queue must be told apart from a closed one, which the last check
  // covers.
  EXPECT_EQ(reader.ReadFrom(reading.get()), FrameReader::SocketRead::kNothing);
  send();
  constexpr std::size_t kRoom = 64 * 1024;  // what Space() gives by default
  // Nothing has been read yet, so sent is the backlog. Below 196608 bytes it would be too short to
  // show that reads are bounded.
  if (sent < 3 * kRoom) GTEST_SKIP() << "the socket pair queues only " << sent << " bytes";
  std::uint32_t next = 0;
  std::size_t held = 0;
  int filled = 0;  // reads that said more may be queued
  while (next < kPictures) {
    const FrameReader::SocketRead read = reader.ReadFrom(reading.get());
    ASSERT_NE(read, FrameReader::SocketRead::kClosed);
    if (read == FrameReader::SocketRead::kFilled) ++filled;
    // An empty read is acceptable while bytes remain to be sent. Once all are sent, it means
    // pictures are missing, and the loop would never end.
    ASSERT_FALSE(read == FrameReader::SocketRead::kNothing && sent == stream.size()) << "lost after " << next;
    // Measured before Next takes frames out, when the reader holds the most.
    held = std::max(held, reader.Buffered());
    while (auto frame = reader.Next()) {
      ASSERT_EQ(frame->type, MessageType::kVideo);
      const auto video = DecodeVideo(frame->payload);
      ASSERT_TRUE(video);
      // The increment both checks the order and moves the outer loop towards its end.
      EXPECT_EQ(video->sequence, next++);
    }
    send();
  }
  // At most an unfinished frame is left over when a read adds up to 65536 bytes. With 10240 bytes
  // of picture per frame the limit is a little over 75776, well below the backlog required above.
  EXPECT_LE(held, kRoom + frameBytes);
  EXPECT_GT(filled, 0) << "a read of a queue longer than its room says more waits";
  EXPECT_FALSE(reader.Failed());
  writing.Reset();
  EXPECT_EQ(reader.ReadFrom(reading.get()), FrameReader::SocketRead::kClosed);
}

TEST(ProtocolTest, ReaderFailsForGoodOnABadHead) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"magic", 0, 'X'}, {"version", 4, 2}, {"type", 5, 0}, {"type", 5, 99}, {"length above the bound", 11, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes frame = EncodeKeepAlive(MessageType::kKeepAlive, {1});
    frame[c.offset] = c.value;
    FrameReader reader;
    reader.Append(frame);
    // This frame is intact, so the second Next returns nothing because of the earlier failure and
    // not for lack of input.
    reader.Append(EncodeKeepAlive(MessageType::kKeepAlive, {2}));
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Failed());
    EXPECT_FALSE(reader.Next());  // no resynchronising on later bytes
  }
  // A smaller bound of the reader's own (the camera's, for client messages).
  FrameReader small(100);
  // The 200 data bytes alone exceed the bound of 100, so a well-formed frame is refused for its
  // size.
  const std::uint8_t data[200] = {1};
  small.Append(EncodeAudio(MessageType::kTalk, Audio{kAudioCodecG711Ulaw, 8000, 0, 0, data}));
  EXPECT_FALSE(small.Next());
  EXPECT_TRUE(small.Failed());
}

TEST(ProtocolTest, LoginDigestDependsOnEveryInput) {
  const Nonce server = RandomNonce();
  const Hello hello{1, 0, RandomNonce(), "qelwo"};
  const Digest base = LoginDigest("qelwo", server, hello);
  // Equal inputs must give equal digests; without this check, a digest that varied at random would
  // pass the inequalities below.
  EXPECT_TRUE(DigestsEqual(base, LoginDigest("qelwo", server, hello)));
  EXPECT_FALSE(DigestsEqual(base, LoginDigest("qelwp", server, hello)));
  EXPECT_FALSE(DigestsEqual(base, LoginDigest("qelwo", RandomNonce(), hello)));
  // Copying hello keeps the client nonce and the user, so the channel, 1 against 2, is the only
  // difference.
  Hello otherChannel = hello;
  otherChannel.channel = 2;
  EXPECT_FALSE(DigestsEqual(base, LoginDigest("qelwo", server, otherChannel)));
  Hello otherUser = hello;
  otherUser.user = "admin";
  EXPECT_FALSE(DigestsEqual(base, LoginDigest("qelwo", server, otherUser)));
  EXPECT_NE(RandomNonce(), RandomNonce());
}

TEST(ProtocolTest, G711KeepsSamplesWithinItsStep) {
  for (int s : {0, 1, -1, 100, -100, 1000, -5000, 32767, -32768}) {
    const int back = platform::media::g711::DecodeUlaw(platform::media::g711::EncodeUlaw(static_cast<std::int16_t>(s)));
    // The u-law step grows with the amplitude, and so does the tolerance: 100 / 16 is 6, so the
    // floor of 8 applies, while 1000 allows 62 and -32768 allows 2048. Since s is an int,
    // std::abs(-32768) does not overflow.
    EXPECT_NEAR(back, s, std::max(8, std::abs(s) / 16)) << s;
  }
}

}  // namespace
}  // namespace kerrowin::wire
