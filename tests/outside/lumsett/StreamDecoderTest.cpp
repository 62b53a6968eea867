// The stream decoder fed frame by frame: JPEG and H.264 from the simulated
// camera's picture, sizes that change, what it refuses or drops, closing
// while frames arrive, snapshots and recording.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "outside/lumsett/Lumsett.h"
#include "platform/media/JpegEncoder.h"
#include "platform/media/VideoDecoder.h"
#include "sim/camsim/TestPicture.h"
#include "tests/outside/lumsett/LumsettTestSupport.h"
#include "tests/support/TestH264Encoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumsett_test {
namespace {

// Feeds both encoders below. The frame number goes into the drawing, so a run of numbers gives the
// H.264 encoder a sequence of pictures.
platform::media::YuvPicture Card(int width, int height, std::int64_t frame) {
  auto picture = camsim::MakePicture(width, height);
  camsim::RenderTestPicture({"cloud", 2, true, 0, frame, 25}, picture);
  return picture;
}

// Builds a new encoder for each call, so the result depends on nothing encoded earlier.
std::vector<std::uint8_t> Jpeg(int width, int height, std::int64_t frame = 0) {
  platform::media::JpegEncoder encoder(width, height, 8);
  return encoder.Encode(Card(width, height, frame));
}

// Returns the library's own result unchecked, because several tests expect a refusal here. The
// size is narrowed to 32 bits, which the vectors in these tests stay well below.
int Input(LumsettHandle handle, const std::vector<std::uint8_t>& data) {
  return LumsettInputFrame(handle, data.data(), static_cast<uint32_t>(data.size()), nullptr);
}

// Opens one stream per test on the real clock (the scope gets false) and closes it in TearDown,
// while the sink and the library scope still exist: members are destroyed after TearDown. A test
// that closes the stream itself must set `handle_` to 0, or TearDown closes it a second time.
class StreamDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size given here is 1280 x 720, yet the tests feed other sizes too.
    const LumsettStreamParams params{96, 0, 25, 0, 1280, 720, 0, 0, 0, 1};
    const int opened = LumsettOpenStream(&params, &handle_);
    ASSERT_EQ(opened, LUMSETT_OK);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and then there may be no handle to
    // close.
    if (handle_) {
      EXPECT_EQ(LumsettCloseStream(handle_), LUMSETT_OK);
    }
  }
  // Waits until the decoder has taken `count` pictures out of its queue.
  bool WaitDone(std::uint32_t count) {
    // Polls 500 times at 10 ms, so it gives up after about 5 s. `count` is a total since the
    // stream was opened, not since the last wait, and dropped pictures count as well: after one
    // decoded JPEG and one broken one, WaitDone(2) is met.
    for (int i = 0; i < 500; ++i) {
      const LumsettPlayInfo info = InfoOf(handle_);
      if (info.picturesDecoded + info.picturesDropped >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  LibraryScope library_{false};
  TestSink sink_{320, 180};
  LumsettHandle handle_ = 0;
};

// Records calls of the draw callback through its user value. The members are atomic so that the
// test can read them whichever thread runs the hook.
struct HookLog {
  std::atomic<int> calls{0};
  std::atomic<intptr_t> user{0};
  static void Hook(LumsettHandle, LumsettDrawSurface* surface, intptr_t user) {
    auto* log = reinterpret_cast<HookLog*>(user);
    log->user = user;
    // Paint the top-left pixel white: the sink must get it so.
    std::uint8_t* pixels = surface->Pixels();
    pixels[0] = pixels[1] = pixels[2] = 0xFF;
    // Counted last, so a reader that sees the new count also sees the user value stored above.
    ++log->calls;
  }
};

TEST_F(StreamDecoderTest, JpegAndH264ShowAtTheirOwnSizeWhateverTheParametersSay) {
  HookLog hook;
  ASSERT_EQ(LumsettSetDrawCallback(handle_, &HookLog::Hook, reinterpret_cast<intptr_t>(&hook)), LUMSETT_OK);
  ASSERT_EQ(LumsettPlay(handle_, &sink_), LUMSETT_OK);
  ASSERT_EQ(Input(handle_, Jpeg(640, 360)), LUMSETT_OK);
  ASSERT_TRUE(WaitDone(1));
  // The stream was opened with a width of 1280, so 640 can only come from the picture itself.
  EXPECT_EQ(InfoOf(handle_).width, 640u);
  ASSERT_EQ(Input(handle_, Jpeg(1280, 720)), LUMSETT_OK);
  ASSERT_TRUE(WaitDone(2));
  LumsettPlayInfo info = InfoOf(handle_);
  EXPECT_EQ(info.width, 1280u);
  EXPECT_EQ(info.height, 720u);
  EXPECT_EQ(info.codec, 1u);
  // WaitDone covers decoding alone; this waits for both pictures to reach the sink before its
  // latest one is looked at.
  ASSERT_NE(sink_.WaitFrames(2), nullptr);
  EXPECT_EQ(sink_.Latest()->width, 320);  // scaled to the sink
  EXPECT_EQ(sink_.Latest()->pixels[0], 0xFF);
  // One call for each of the two pictures shown so far.
  EXPECT_EQ(hook.calls.load(), 2);
  EXPECT_EQ(hook.user.load(), reinterpret_cast<intptr_t>(&hook));

  // H.264 from the middle of a group: nothing before parameter sets and a key frame.
  test_support::TestH264Encoder encoder(640, 360, 25, 8);
  std::vector<test_support::H264Unit> units;
  for (int i = 0; i < 20; ++i) units.push_back(encoder.Encode(Card(640, 360, i)));
  // With groups of 8 the key frames are units 0, 8 and 16. The counts below rest on this, so it is
  // checked first.
  ASSERT_TRUE(units[0].key && units[8].key && !units[3].key);
  for (int i = 3; i < 20; ++i) ASSERT_EQ(Input(handle_, units[static_cast<std::size_t>(i)].data), LUMSETT_OK) << i;
  // The 2 JPEGs plus units 3 to 19, which are 17: 5 dropped ahead of key frame 8 and 12 decoded
  // from it on.
  ASSERT_TRUE(WaitDone(2 + 17));
  // A picture counts as decoded before it is scaled into the sink: wait for
  // the last one to be shown too.
  for (int i = 0; i < 500 && InfoOf(handle_).picturesShown < InfoOf(handle_).picturesDecoded; ++i)
    std::this_thread::sleep_for(10ms);
  info = InfoOf(handle_);
  EXPECT_EQ(info.codec, 2u);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.picturesShown, 2u + 12u);  // units 8..19
  EXPECT_EQ(info.picturesDropped, 5u);      // units 3..7
}

TEST_F(StreamDecoderTest, GarbageOversizeAndCutFramesAreRefusedOrDropped) {
  ASSERT_EQ(LumsettPlay(handle_, &sink_), LUMSETT_OK);
  const std::vector<std::uint8_t> garbage(1000, 0x42);
  // Refused by the call itself, so it never reaches the decoder and does not count towards the
  // waits below.
  EXPECT_EQ(Input(handle_, garbage), LUMSETT_ERR_UNKNOWN_CODEC);
  // A real JPEG padded to one byte over the limit: its start is recognisable, which leaves the
  // size as the reason for the refusal.
  std::vector<std::uint8_t> huge = Jpeg(64, 48);
  huge.resize(LUMSETT_MAX_FRAME_BYTES + 1);
  EXPECT_EQ(Input(handle_, huge), LUMSETT_ERR_FRAME_TOO_LARGE);
  EXPECT_EQ(LumsettInputFrame(handle_, nullptr, 10, nullptr), LUMSETT_ERR_BAD_ARGUMENT);
  // A JPEG cut after its header is taken in and dropped by the decoder.
  std::vector<std::uint8_t> cut = Jpeg(320, 180);
  cut.resize(200);
  EXPECT_EQ(Input(handle_, cut), LUMSETT_OK);
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(InfoOf(handle_).picturesDropped, 1u);
  // H.264 without parameter sets shows nothing.
  test_support::TestH264Encoder encoder(160, 96, 25, 100);
  auto first = encoder.Encode(Card(160, 96, 0)).data;
  // The encoder's second picture lies inside the group that the first one opened, and the first is
  // never sent.
  const auto second = encoder.Encode(Card(160, 96, 1)).data;
  EXPECT_EQ(Input(handle_, second), LUMSETT_OK);
  // The cut JPEG and this unit make two.
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(InfoOf(handle_).picturesShown, 0u);
}

// Feeds 300 large frames without a pause and follows the library's answers: after a refused frame,
// the ones that depend on it must be refused too.
TEST_F(StreamDecoderTest, AFullQueueDropsFramesUpToTheNextKeyFrame) {
  test_support::TestH264Encoder encoder(1280, 720, 25, 5);
  std::vector<test_support::H264Unit> units;
  // Encoded beforehand, so that the encoder's own time does not slow the feeding loop and give the
  // queue room to drain.
  for (int i = 0; i < 60; ++i) units.push_back(encoder.Encode(Card(1280, 720, i)));
  ASSERT_EQ(LumsettPlay(handle_, &sink_), LUMSETT_OK);
  // Faster than any decoder: the queue fills.
  bool dropping = false;
  int drops = 0;
  for (int round = 0; round < 5; ++round) {
    for (const auto& unit : units) {
      const int result = Input(handle_, unit.data);
      // `dropping` still holds the outcome of the previous input. With key frames at 0, 5, 10 and
      // so on, a drop at unit 7 means 8 and 9 must be refused even if the queue has room again;
      // unit 10 may be taken or dropped.
      if (dropping && !unit.key) {
        EXPECT_EQ(result, LUMSETT_ERR_DROPPED);
      }
      if (result == LUMSETT_ERR_DROPPED) {
        ++drops;
        dropping = true;
      } else {
        // Taking a frame ends the run of drops. While dropping, that can only be a key frame, as
        // the check above fails for others.
        ASSERT_EQ(result, LUMSETT_OK);
        dropping = false;
      }
    }
  }
  EXPECT_GT(drops, 0);
}

TEST_F(StreamDecoderTest, SnapshotIsWrittenBeforeTheCallReturns) {
  const auto folder = ScratchFolder("stream-snapshot");
  const std::string path = (folder / "cloud.jpg").string();
  // Nothing has been decoded yet, so there is no picture to write.
  EXPECT_EQ(LumsettSnapshot(handle_, path.c_str(), 0), LUMSETT_ERR_NO_PICTURE);
  ASSERT_EQ(Input(handle_, Jpeg(640, 360)), LUMSETT_OK);  // no sink: decoded all the same
  ASSERT_TRUE(WaitDone(1));
  ASSERT_EQ(LumsettSnapshot(handle_, path.c_str(), 0), LUMSETT_OK);
  // Read at once, with no wait: a file still being written would be missing or cut short here and
  // fail to decode.
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::media::VideoDecoder decoder(platform::media::VideoCodec::kMjpeg);
  const AVFrame* picture = decoder.Decode(jpeg);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 640);
}

TEST_F(StreamDecoderTest, RecordingRemuxesFromAKeyFrameAndPlaysInTheFilePlayer) {
  const auto folder = ScratchFolder("stream-record");
  // The folders below the scratch folder do not exist yet; starting the record has to make them.
  const std::string path = (folder / "Record" / "Normal" / "dev(abc)" / "2026_12_15" / "abc_10_00_00.avi").string();
  test_support::TestH264Encoder encoder(320, 180, 25, 10);
  std::vector<test_support::H264Unit> units;
  for (int i = 0; i < 35; ++i) units.push_back(encoder.Encode(Card(320, 180, i)));
  // The decoder gets key frame 0 before the record starts, which shows that the recording waits
  // for a key frame of its own and does not lean on one already decoded.
  ASSERT_EQ(Input(handle_, units[0].data), LUMSETT_OK);
  ASSERT_TRUE(WaitDone(1));
  ASSERT_EQ(LumsettStartRecord(handle_, path.c_str(), 0), LUMSETT_OK);
  // From unit 4: the file starts at key frame 10; 25 pictures.
  for (int i = 4; i < 35; ++i) {
    ASSERT_EQ(Input(handle_, units[static_cast<std::size_t>(i)].data), LUMSETT_OK);
    std::this_thread::sleep_for(40ms);  // at the stream's pace
  }
  // Unit 0 and units 4 to 34, which are 31, make 32.
  ASSERT_TRUE(WaitDone(32));
  ASSERT_EQ(LumsettStopRecord(handle_), LUMSETT_OK);
  const Probe probe = RunFfprobe(path);
  ASSERT_TRUE(probe.ok);
  // Units 10 to 34; units 4 to 9 were decoded or dropped but not recorded.
  EXPECT_EQ(probe.frames, 25);
  FileHandle file;
  ASSERT_EQ(LumsettOpenFile(path.c_str(), file.Out()), LUMSETT_OK);
  EXPECT_EQ(InfoOf(file).pictures, 25u);
  EXPECT_EQ(InfoOf(file).codec, 2u);

  // No folder can be made under /proc, so the failure is reported by the start call and not at the
  // first frame.
  EXPECT_EQ(LumsettStartRecord(handle_, "/proc/no/such/place.avi", 0), LUMSETT_ERR_WRITE_FAILED);
}

// A recording that ends before its first key frame has nothing in it: it
// leaves no file behind (an empty one would be listed and refused), whether
// it is stopped or its decoder closes, and a file that was there before is
// left as it was.
TEST_F(StreamDecoderTest, ARecordingEndedBeforeItsFirstKeyFrameLeavesNoFile) {
  const auto folder = ScratchFolder("stream-record-empty");
  test_support::TestH264Encoder encoder(320, 180, 25, 10);
  std::vector<test_support::H264Unit> units;
  // Groups are 10 long, so units 1 to 5 hold no key frame.
  for (int i = 0; i < 6; ++i) units.push_back(encoder.Encode(Card(320, 180, i)));
  ASSERT_EQ(Input(handle_, units[0].data), LUMSETT_OK);
  ASSERT_TRUE(WaitDone(1));
  const std::filesystem::path stopped = folder / "dev(abc)" / "2026_12_15" / "abc_10_00_00.avi";
  const std::filesystem::path existing = folder / "kept.avi";
  {
    std::ofstream out(existing, std::ios::binary);
    out << "earlier bytes";
  }
  // Runs on across both recordings: the first takes units 1 and 2, the second 3 and 4. As unit 0
  // is already done, `next` is also the total to wait for, 3 and then 5.
  std::size_t next = 1;
  for (const std::filesystem::path& path : {stopped, existing}) {
    ASSERT_EQ(LumsettStartRecord(handle_, path.c_str(), 0), LUMSETT_OK);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Input(handle_, units[next++].data), LUMSETT_OK);
    ASSERT_TRUE(WaitDone(static_cast<std::uint32_t>(next)));
    // Stopping succeeds even though nothing was recorded.
    EXPECT_EQ(LumsettStopRecord(handle_), LUMSETT_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(stopped));
  std::ifstream in(existing, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "earlier bytes");

  const std::filesystem::path closed = folder / "closed.avi";
  ASSERT_EQ(LumsettStartRecord(handle_, closed.c_str(), 0), LUMSETT_OK);
  ASSERT_EQ(LumsettCloseStream(handle_), LUMSETT_OK);
  // Already closed, so TearDown must leave it alone.
  handle_ = 0;
  EXPECT_FALSE(std::filesystem::exists(closed));
}

// One thread keeps feeding while the other closes the stream, with the close 0, 5, 10, 15 and 20
// ms after the feeder starts, so that it lands at different points of the feeding.
TEST(StreamDecoderRaceTest, InputRacingCloseNeverTouchesAClosedDecoder) {
  LibraryScope library(false);
  const auto jpeg = Jpeg(320, 180);
  for (int round = 0; round < 5; ++round) {
    LumsettHandle handle = 0;
    ASSERT_EQ(LumsettOpenStream(nullptr, &handle), LUMSETT_OK);
    TestSink sink(64, 36);
    ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
    std::atomic<bool> closed{false};
    std::thread feeder([&] {
      for (int i = 0; i < 2000; ++i) {
        const int result = Input(handle, jpeg);
        if (closed.load()) {
          // The input may have been accepted or dropped just before the close and `closed` set
          // only afterwards, so those results are allowed too.
          EXPECT_TRUE(result == LUMSETT_ERR_UNKNOWN_HANDLE || result == LUMSETT_OK || result == LUMSETT_ERR_DROPPED);
        }
        if (result == LUMSETT_ERR_UNKNOWN_HANDLE) break;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    ASSERT_EQ(LumsettCloseStream(handle), LUMSETT_OK);
    closed = true;
    feeder.join();
    // A call begun after the close has returned has one permitted answer.
    EXPECT_EQ(Input(handle, jpeg), LUMSETT_ERR_UNKNOWN_HANDLE);
  }
}

}  // namespace
}  // namespace lumsett_test
