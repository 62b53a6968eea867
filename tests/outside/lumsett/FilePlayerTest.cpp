// The file player on a recording made through the device library (written
// again on an even grid), paced by the stepped clock, checked against ffprobe
// and FFmpeg's own decode.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "outside/lumsett/Lumsett.h"
#include "outside/lumsett/LumsettTestHooks.h"
#include "platform/media/VideoDecoder.h"
#include "tests/outside/lumsett/LumsettTestSupport.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumsett_test {
namespace {

constexpr std::int64_t kFrameUs = 100000;  // the recordings' 10 frames a second

// The first test to ask for the recordings carries the time of making them; the others find them
// made. Each test has a library scope and a message log of its own, and log_, declared last, is
// destroyed before library_.
class FilePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(TheRecordings().even.empty()); }
  const std::string& File() const { return TheRecordings().even; }

  // Opens the even recording with the message log as callback target.
  void Open(FileHandle& handle) {
    ASSERT_EQ(LumsettOpenFile(File().c_str(), handle.Out()), LUMSETT_OK);
    ASSERT_EQ(LumsettSetMsgCallback(handle, &MessageLog::Callback, log_.User()), LUMSETT_OK);
  }

  // The picture in the sink is FFmpeg's picture of that slot.
  void ExpectPictureOfSlot(const TestSink& sink, std::int64_t slot) {
    const auto shown = sink.Latest();
    ASSERT_NE(shown, nullptr);
    // The reference is scaled to the size of the picture in the sink, so one check serves every
    // sink size. The share is rounded down, so a limit of 1 lets just under 2 in 1000 pixels
    // differ: at 160x120, up to 38 of 19200.
    const auto reference = ReferencePicture(File(), slot, shown->width, shown->height);
    ASSERT_NE(reference, nullptr);
    EXPECT_LE(DifferingPerMille(*shown, *reference), 1) << "slot " << slot;
  }

  LibraryScope library_;
  MessageLog log_;
};

TEST_F(FilePlayerTest, LengthPicturesAndTheEndAgreeWithFfprobe) {
  const Probe probe = RunFfprobe(File());
  ASSERT_TRUE(probe.ok);
  ASSERT_GT(probe.frames, 50);
  // Declared before the handle, so the handle is destroyed first and the sink outlives it.
  TestSink sink(320, 240);
  FileHandle handle;
  Open(handle);
  std::uint32_t length = 0;
  ASSERT_EQ(LumsettGetLength(handle, &length), LUMSETT_OK);
  // The player's length is in whole seconds, rounded up. The small amount taken off keeps a
  // duration such as 10.0000001, which is only rounding noise, from being expected as 11.
  EXPECT_EQ(length, static_cast<std::uint32_t>(std::ceil(probe.duration - 1e-6)));
  EXPECT_EQ(LumsettCall33(handle, 0), LUMSETT_OK);
  // Packets are compared with the pictures the file holds, decoded frames with picturesShown
  // further down: a packet that doesn't decode counts in the first only.
  EXPECT_EQ(InfoOf(handle).pictures, static_cast<std::uint32_t>(probe.packets));

  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  std::uint32_t last = 0;
  // The bound ends the loop if the end message never comes: a length of 10 allows 12 seconds of
  // clock, 120 steps of one picture.
  for (std::int64_t t = 0; t < (length + 2) * 1000000LL && log_.Count(LUMSETT_MSG_END_OF_FILE) == 0; t += kFrameUs) {
    Advance(kFrameUs);
    const std::uint32_t position = PositionOf(handle);
    EXPECT_GE(position, last);  // never backwards
    last = position;
    // The position may equal the length only once the end is reported, so the strict comparison is
    // made before that alone.
    if (log_.Count(LUMSETT_MSG_END_OF_FILE) == 0) {
      EXPECT_LT(position, length);
    }
  }
  ASSERT_EQ(log_.Count(LUMSETT_MSG_END_OF_FILE), 1);
  EXPECT_EQ(PositionOf(handle), length);
  EXPECT_EQ(InfoOf(handle).picturesShown, static_cast<std::uint32_t>(probe.frames));
  Advance(3000000);
  EXPECT_EQ(log_.Count(LUMSETT_MSG_END_OF_FILE), 1);  // once per reaching the end
  EXPECT_EQ(log_.Entries()[0].handle, static_cast<LumsettHandle>(handle));
}

TEST_F(FilePlayerTest, SeeksShowTheFilesPictureAtThatSecondAndKeepTheState) {
  TestSink sink(320, 240);
  FileHandle handle;
  Open(handle);
  std::uint32_t length = 0;
  ASSERT_EQ(LumsettGetLength(handle, &length), LUMSETT_OK);
  const std::int64_t lastSlot = static_cast<std::int64_t>(InfoOf(handle).pictures) - 1;
  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  Advance(kFrameUs);

  // A seek goes to a whole second and the grid has 10 slots a second, so second 5 must show slot
  // 50. In the drag burst only the last seek, to second 7, decides the picture: slot 70.
  struct Case {
    const char* what;
    bool paused;
    std::vector<std::uint32_t> seconds;  // seeks made in a row (a drag); the last one counts
    std::int64_t slot;                   // the slot shown after it (-1: the last picture)
  };
  const Case cases[] = {
      {"start", false, {0}, 0},
      {"middle", false, {5}, 50},
      {"past the end", false, {length + 5}, -1},
      {"last second", false, {length - 1}, (length - 1) * 10},
      {"paused middle", true, {3}, 30},
      {"drag burst", true, {1, 2, 4, 6, 7}, 70},
      {"at the end", true, {length}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one handle and each starts where the one before left it, so each sets its
    // own pause state.
    ASSERT_EQ(LumsettPause(handle, c.paused ? 1 : 0), LUMSETT_OK);
    // The log runs on through all cases, so a seek to the end is checked by the rise of this
    // count, not by its value.
    const int ends = log_.Count(LUMSETT_MSG_END_OF_FILE);
    for (std::uint32_t s : c.seconds) ASSERT_EQ(LumsettSeek(handle, s), LUMSETT_OK);
    // No clock time passes here, so the picture checked next comes from the seek and not from
    // playing on. It holds for the paused cases too.
    Advance(0);
    // The wanted slot is held to the last one the file has, as the number of pictures recorded is
    // not fixed.
    const std::int64_t slot = c.slot < 0 ? lastSlot : std::min(c.slot, lastSlot);
    EXPECT_EQ(InfoOf(handle).shownFrame, slot);
    ExpectPictureOfSlot(sink, slot);
    // A seek to the end or past it shows the last picture, puts the position at the length and
    // reports the end once more, paused or not.
    if (c.slot < 0) {
      EXPECT_EQ(PositionOf(handle), length);
      EXPECT_EQ(log_.Count(LUMSETT_MSG_END_OF_FILE), ends + 1);
    } else {
      EXPECT_EQ(PositionOf(handle), c.seconds.back());
      // Playing goes on from there; paused stays where it is.
      Advance(3 * kFrameUs);
      // Three picture lengths on, the middle case has gone from slot 50 to 53, while the paused
      // middle is still at 30.
      EXPECT_EQ(InfoOf(handle).shownFrame, c.paused ? slot : slot + 3);
    }
  }
}

TEST_F(FilePlayerTest, StepsShowConsecutivePicturesAndPauseResumes) {
  TestSink sink(160, 120);
  FileHandle handle;
  Open(handle);
  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  Advance(20 * kFrameUs);
  const std::int32_t before = InfoOf(handle).shownFrame;
  // One picture of slack after 20 picture lengths; the checks below count from the slot found
  // here, not from a fixed one.
  ASSERT_GE(before, 19);
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(LumsettStepFrame(handle), LUMSETT_OK);
    Advance(0);
    EXPECT_EQ(InfoOf(handle).shownFrame, before + i);
    ExpectPictureOfSlot(sink, before + i);
  }
  // Stepping stays: time passes, the picture does not.
  Advance(10 * kFrameUs);
  EXPECT_EQ(InfoOf(handle).shownFrame, before + 4);
  ASSERT_EQ(LumsettPause(handle, 1), LUMSETT_OK);
  Advance(10 * kFrameUs);
  EXPECT_EQ(InfoOf(handle).shownFrame, before + 4);
  ASSERT_EQ(LumsettPause(handle, 0), LUMSETT_OK);
  Advance(5 * kFrameUs);
  // Unpausing goes on from the picture stepped to. The 20 picture lengths spent standing still are
  // not made up: 4 steps and 5 picture lengths of playing give 9.
  EXPECT_EQ(InfoOf(handle).shownFrame, before + 9);
}

TEST_F(FilePlayerTest, SpeedsPlayFromAnEighthToEightTimesAndSkipLatePicturesAboveTwice) {
  TestSink sink(160, 120);
  // The speed is a power of two: at 3 a second of clock covers 8 seconds of the file, 80 pictures,
  // and at -1 half a second, 5 pictures.
  for (int speed = LUMSETT_SPEED_MIN; speed <= LUMSETT_SPEED_MAX; ++speed) {
    SCOPED_TRACE(speed);
    FileHandle handle;
    Open(handle);
    ASSERT_EQ(LumsettSetSpeed(handle, speed), LUMSETT_OK);
    ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
    Advance(0);
    const std::int32_t start = InfoOf(handle).shownFrame;
    // One second of clock, in steps shorter than a picture at 8x.
    Advance(1000000, 5000);
    const double pictureSeconds = (InfoOf(handle).shownFrame - start) / 10.0;
    // One picture of slack, since slots are whole: an eighth of normal speed covers 1.25 pictures
    // in the second, so the slot moves by 1 or 2. The 1e-9 keeps a difference of exactly one
    // picture from failing through rounding.
    EXPECT_NEAR(pictureSeconds, std::pow(2.0, speed), 0.1 + 1e-9);
    EXPECT_EQ(InfoOf(handle).picturesSkipped, 0u);  // nothing came late
  }
  EXPECT_EQ(LumsettSetSpeed(0, 4), LUMSETT_ERR_UNKNOWN_HANDLE);

  // How the player catches up when it is late: at twice normal speed it still shows every picture,
  // at four times it may leave pictures out.
  struct Late {
    int speed;
    bool skips;
  };
  for (const Late late : {Late{1, false}, Late{2, true}}) {
    SCOPED_TRACE(late.speed);
    FileHandle handle;
    Open(handle);
    ASSERT_EQ(LumsettSetSpeed(handle, 99), LUMSETT_ERR_BAD_ARGUMENT);
    ASSERT_EQ(LumsettSetSpeed(handle, late.speed), LUMSETT_OK);
    ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
    Advance(0);
    // The player falls a second behind at once.
    ASSERT_EQ(LumsettTestAdvanceClock(1000000), LUMSETT_OK);
    const LumsettPlayInfo info = InfoOf(handle);
    // The slot due after the jump: 20 at speed 1, 40 at speed 2.
    const std::int32_t due = (1 << late.speed) * 10;
    EXPECT_EQ(info.shownFrame, due);
    if (late.skips) {
      // At speed 2, 39 pictures lie between slot 0 and slot 40; at least 38 must be skipped, and
      // no more than 3 shown in all.
      EXPECT_GE(info.picturesSkipped, static_cast<std::uint32_t>(due - 2));
      EXPECT_LE(info.picturesShown, 3u);
    } else {
      EXPECT_EQ(info.picturesSkipped, 0u);
      // Slots 0 to 20 were all shown, the first of them before the jump: 21 pictures.
      EXPECT_EQ(info.picturesShown, static_cast<std::uint32_t>(due + 1));
    }
  }
}

TEST_F(FilePlayerTest, SnapshotIsTheShownPictureAtVideoSizeThenAMessageNamesIt) {
  TestSink sink(100, 60);  // the sink's size does not matter
  FileHandle handle;
  Open(handle);
  const auto folder = ScratchFolder("snapshot");
  const std::string path = (folder / "shot.jpg").string();
  EXPECT_EQ(LumsettSnapshot(handle, path.c_str(), 0), LUMSETT_ERR_NO_PICTURE);  // nothing shown yet
  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  // Second 4 is slot 40, the one the reference is taken from below; the pause keeps it the shown
  // picture.
  ASSERT_EQ(LumsettSeek(handle, 4), LUMSETT_OK);
  ASSERT_EQ(LumsettPause(handle, 1), LUMSETT_OK);
  Advance(0);
  ASSERT_EQ(LumsettSnapshot(handle, path.c_str(), 0), LUMSETT_OK);
  // Written before the call returned.
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::media::VideoDecoder decoder(platform::media::VideoCodec::kMjpeg);
  const AVFrame* picture = decoder.Decode(jpeg);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 240);
  ASSERT_TRUE(log_.WaitFor(LUMSETT_MSG_SNAPSHOT_WRITTEN, 1));
  EXPECT_EQ(log_.Entries().back().text, path);
  platform::media::FrameScaler scaler;
  auto got = platform::media::VideoFrame::Allocate(320, 240);
  ASSERT_TRUE(scaler.Scale(*picture, {}, *got));
  // The limits are wider than for pictures in the sink because the snapshot has been through lossy
  // JPEG coding once more: a channel may be off by 24, and about 2 in 100 pixels by more than
  // that.
  EXPECT_LE(DifferingPerMille(*got, *ReferencePicture(File(), 40, 320, 240), 24), 20);

  // A folder that is not there: an error, and no message.
  const std::string nowhere = (folder / "missing" / "shot.jpg").string();
  EXPECT_EQ(LumsettSnapshot(handle, nowhere.c_str(), 0), LUMSETT_ERR_WRITE_FAILED);
  Advance(0);
  // The count is still that of the first snapshot.
  EXPECT_EQ(log_.Count(LUMSETT_MSG_SNAPSHOT_WRITTEN), 1);
}

TEST_F(FilePlayerTest, SoundIsPlayedOnlyWhileOnAndAtNormalSpeed) {
  TestSink sink(80, 60);
  FileHandle handle;
  Open(handle);
  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  Advance(10 * kFrameUs);
  // Sound is off until it is asked for: a second of playing leaves the count at 0.
  EXPECT_EQ(InfoOf(handle).audioSamples, 0u);
  ASSERT_EQ(LumsettSoundOn(handle), LUMSETT_OK);
  Advance(10 * kFrameUs);
  const std::uint32_t heard = InfoOf(handle).audioSamples;
  EXPECT_GT(heard, 4000u);  // about a second of 8 kHz sound
  EXPECT_LT(heard, 12000u);
  ASSERT_EQ(LumsettSetSpeed(handle, 1), LUMSETT_OK);
  Advance(10 * kFrameUs);
  // The sound is still switched on here, so the speed alone silences it. The last check is the
  // reverse: normal speed, but switched off.
  EXPECT_EQ(InfoOf(handle).audioSamples, heard);
  ASSERT_EQ(LumsettSetSpeed(handle, 0), LUMSETT_OK);
  ASSERT_EQ(LumsettSoundOff(handle), LUMSETT_OK);
  Advance(10 * kFrameUs);
  EXPECT_EQ(InfoOf(handle).audioSamples, heard);
}

TEST_F(FilePlayerTest, StopRewindsAndLetsGoOfTheSink) {
  TestSink sink(80, 60);
  FileHandle handle;
  Open(handle);
  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  Advance(15 * kFrameUs);
  ASSERT_EQ(LumsettStop(handle), LUMSETT_OK);
  // Counted after the stop has returned, so a picture pushed later shows up as a difference.
  const int pushed = sink.Count();
  EXPECT_EQ(PositionOf(handle), 0u);
  Advance(10 * kFrameUs);
  EXPECT_EQ(sink.Count(), pushed);
  ASSERT_EQ(LumsettPlay(handle, &sink), LUMSETT_OK);
  Advance(0);
  EXPECT_EQ(InfoOf(handle).shownFrame, 0);
  ASSERT_EQ(LumsettRefresh(handle), LUMSETT_OK);
  sink.SetSize(40, 30);
  ASSERT_EQ(LumsettRefresh(handle), LUMSETT_OK);
  Advance(0);
  EXPECT_EQ(sink.Latest()->width, 40);  // again, at the size asked for now
}

TEST_F(FilePlayerTest, CallsAnswerTheirNamedErrors) {
  FileHandle handle;
  Open(handle);
  LumsettHandle stream = 0;
  ASSERT_EQ(LumsettOpenStream(nullptr, &stream), LUMSETT_OK);
  std::uint32_t value = 0;
  LumsettHandle other = 0;
  struct Case {
    const char* what;
    int result;
    int expected;
  };
  // The calls run while this table is being built, in its order; the loop below only compares
  // their answers. The handle and the stream must therefore be open by now.
  const Case cases[] = {
      {"unknown handle", LumsettGetLength(987654, &value), LUMSETT_ERR_UNKNOWN_HANDLE},
      {"null out", LumsettGetLength(handle, nullptr), LUMSETT_ERR_BAD_ARGUMENT},
      {"file call on a stream", LumsettSeek(stream, 1), LUMSETT_ERR_WRONG_KIND},
      {"stream call on a file", LumsettInputFrame(handle, "x", 1, nullptr), LUMSETT_ERR_WRONG_KIND},
      {"close a stream as a file", LumsettCloseFile(stream), LUMSETT_ERR_WRONG_KIND},
      {"missing file", LumsettOpenFile("/nonexistent/x.avi", &other),
       LUMSETT_ERR_CANNOT_OPEN},
      {"null path", LumsettOpenFile(nullptr, &other), LUMSETT_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // Being refused as a file didn't close the stream, so it closes here with its own call.
  EXPECT_EQ(LumsettCloseStream(stream), LUMSETT_OK);
}

TEST_F(FilePlayerTest, HandlesAreNeverReusedAndNothingRunsAfterUninit) {
  FileHandle first;
  Open(first);
  // Release hands the bare handle over, so the test can close it itself and then try it again.
  const LumsettHandle old = first.Release();
  ASSERT_EQ(LumsettCloseFile(old), LUMSETT_OK);
  EXPECT_EQ(LumsettCloseFile(old), LUMSETT_ERR_UNKNOWN_HANDLE);
  FileHandle second;
  Open(second);
  EXPECT_NE(static_cast<LumsettHandle>(second), old);
  second.Release();  // Uninit closes it
  ASSERT_EQ(LumsettInit(), LUMSETT_OK);  // nested
  ASSERT_EQ(LumsettUninit(), LUMSETT_OK);
  EXPECT_EQ(LumsettGetLength(old + 1, nullptr), LUMSETT_ERR_BAD_ARGUMENT);
}

// Real time from here: callbacks race with the calls that end them.
class FilePlayerRaceTest : public ::testing::Test {
 protected:
  LibraryScope library_{false};
};

// The target of the callbacks, reached through the user value. A test sets gone as soon as the
// ending call has returned, and a callback that sees it set fails the test.
struct SlowTarget {
  std::atomic<int> calls{0};
  std::atomic<bool> gone{false};
  static void Callback(LumsettHandle, int, intptr_t, intptr_t user) {
    auto* self = reinterpret_cast<SlowTarget*>(user);
    // The wait comes before the look at gone, so a callback still running when the ending call
    // returns has time to be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (self->gone.load()) ADD_FAILURE() << "a callback ran after the call that ended it";
    ++self->calls;
  }
};

// Each round ends the callbacks another way: by clearing the callback, by closing the file, by
// shutting the library down. After each, the target and the sink are freed, which holds only if
// nothing uses them any more.
TEST_F(FilePlayerRaceTest, ClearingTheCallbackCloseAndUninitLeaveNoCallbackRunning) {
  const std::string file = TheRecordings().main;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto target = std::make_unique<SlowTarget>();
    auto sink = std::make_unique<TestSink>(64, 48);
    LumsettHandle handle = 0;
    ASSERT_EQ(LumsettOpenFile(file.c_str(), &handle), LUMSETT_OK);
    ASSERT_EQ(LumsettSetMsgCallback(handle, &SlowTarget::Callback, reinterpret_cast<intptr_t>(target.get())),
              LUMSETT_OK);
    ASSERT_EQ(LumsettSetSpeed(handle, 3), LUMSETT_OK);
    ASSERT_EQ(LumsettPlay(handle, sink.get()), LUMSETT_OK);
    // Snapshots and seeks past the end keep messages coming.
    const std::string shot = (ScratchFolder("race") / "s.jpg").string();
    // Two pictures in the sink show that playing is under way before the calls start to race with
    // it.
    sink->WaitFrames(2);
    for (int i = 0; i < 5; ++i) {
      LumsettSnapshot(handle, shot.c_str(), 0);
      LumsettSeek(handle, 1000);
      LumsettSeek(handle, 0);
    }
    if (round == 0) {
      ASSERT_EQ(LumsettSetMsgCallback(handle, nullptr, 0), LUMSETT_OK);
      // Set before the file is closed: clearing the callback must be enough on its own.
      target->gone = true;
      ASSERT_EQ(LumsettCloseFile(handle), LUMSETT_OK);
    } else if (round == 1) {
      ASSERT_EQ(LumsettCloseFile(handle), LUMSETT_OK);
      target->gone = true;
    } else {
      ASSERT_EQ(LumsettUninit(), LUMSETT_OK);
      target->gone = true;
      // The library is started again so that the close below asks a running one, which must not
      // know the handle from before.
      ASSERT_EQ(LumsettInit(), LUMSETT_OK);
      EXPECT_EQ(LumsettCloseFile(handle), LUMSETT_ERR_UNKNOWN_HANDLE);
    }
    sink.reset();  // the sink may go now
    target.reset();
  }
}

}  // namespace
}  // namespace lumsett_test
