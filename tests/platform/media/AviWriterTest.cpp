// AVI files from the camera's pictures, whatever the camera's clock does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"
#include "tests/support/Ffprobe.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform::media {
namespace {

struct Packets {
  std::vector<std::int64_t> videoPts;
  int audio = 0;
};

Packets ReadPackets(const std::string& path) {
  Packets packets;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return packets;
  avformat_find_stream_info(context, nullptr);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    if (context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (packet->size > 0) packets.videoPts.push_back(packet->pts);
    } else {
      ++packets.audio;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return packets;
}

// A small JPEG of the simulated camera's test picture.
std::vector<std::uint8_t> TestJpeg() {
  JpegEncoder encoder(64, 48, 6);
  camsim::YuvPicture picture = camsim::MakePicture(64, 48);
  camsim::RenderTestPicture({"t", 1, true, 0, 0, 10, {}}, picture);
  return encoder.Encode(picture);
}

TEST(AviWriterTest, PicturesLandOnTheFrameGridWhateverTheCameraClockDoes) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();

  AviWriter writer;
  std::string error;
  const std::string path = (dir / "sub" / "a.avi").string();
  ASSERT_TRUE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error)) << error;
  std::vector<std::uint8_t> samples(800, 0xFF);  // sound for one picture's time
  // Regular, a gap of two frames, a step back, a clock set a day ahead.
  for (std::int64_t t : {1000LL, 1100LL, 1200LL, 1500LL, 1450LL, 1000 + 86400000LL, 1000 + 86400100LL}) {
    EXPECT_TRUE(writer.WriteVideo(jpeg, t));
    EXPECT_TRUE(writer.WriteAudio(samples));
  }
  EXPECT_EQ(writer.VideoFrames(), 7);
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.Close());

  const Packets packets = ReadPackets(path);
  EXPECT_EQ(packets.videoPts, (std::vector<std::int64_t>{0, 1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(packets.audio, 7);

  // A camera out for three seconds: the sound's gap is filled with silence
  // up to the picture time, so both go on together.
  ASSERT_TRUE(writer.Open((dir / "gap.avi").string(), {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error)) << error;
  for (std::int64_t t : {0LL, 100LL, 200LL, 3300LL, 3400LL}) {
    EXPECT_TRUE(writer.WriteVideo(jpeg, t));
    EXPECT_TRUE(writer.WriteAudio(samples));
  }
  EXPECT_EQ(writer.AudioSamples(), 3500 * 8);
  EXPECT_TRUE(writer.Close());

  EXPECT_FALSE(writer.Open((dir / "b.avi").string(), {VideoCodec::kMjpeg, 0, 0, 10, false, 8000}, &error));
  EXPECT_FALSE(writer.WriteVideo(jpeg, 0));  // not open
  std::filesystem::remove_all(dir);
}

// A file on a drive with room for `room` bytes. With `holdsRoom` the drive
// takes room ahead until it has none left (a drive that fills); without, it
// takes none, and the write that goes past the room fails part-way (a file
// system that cannot hold room ahead, a write error). What the writer did
// goes into `seen`, which outlives the file.
struct DriveSeen {
  bool refused = false;
  bool wroteOutsideItsRoom = false;
};
class SmallDriveFile final : public AviOutput {
 public:
  SmallDriveFile(const std::string& path, std::int64_t room, bool holdsRoom, DriveSeen& seen)
      : file_(OpenAviFile(path, nullptr)), room_(room), holdsRoom_(holdsRoom), seen_(seen) {}
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    if (holdsRoom_) {
      if (end > held_) seen_.wroteOutsideItsRoom = true;
      return file_->WriteAt(offset, bytes);
    }
    if (end <= room_) return file_->WriteAt(offset, bytes);
    if (offset < room_) file_->WriteAt(offset, bytes.first(static_cast<std::size_t>(room_ - offset)));
    seen_.refused = true;
    return false;
  }
  bool Reserve(std::int64_t end) override {
    if (!holdsRoom_) return true;
    if (end > room_) {
      seen_.refused = true;
      return false;
    }
    held_ = std::max(held_, end);
    return true;
  }
  bool Finish(std::int64_t size) override { return file_->Finish(size); }
  bool Discard() override { return file_->Discard(); }
  std::string LastError() const override { return seen_.refused ? "no room on the drive" : file_->LastError(); }

 private:
  std::unique_ptr<AviOutput> file_;
  const std::int64_t room_;
  const bool holdsRoom_;
  DriveSeen& seen_;
  std::int64_t held_ = 0;
};

// The drive fills mid-recording: the write that finds no room fails, and so
// does every one after it, and the file closes as far as the drive lets it.
// Where room can be held ahead, the file is whole: every picture written is
// in it, with its index and its duration; elsewhere it still plays, with the
// counts in its header.
TEST(AviWriterTest, AFileWhoseDriveFillsFailsOnceAndClosesAsFarAsTheDriveLetsIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-full-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto jpeg = TestJpeg();
  const std::vector<std::uint8_t> samples(800, 0xFF);
  for (const bool holdsRoom : {true, false}) {
    SCOPED_TRACE(holdsRoom ? "room held ahead" : "no room held");
    const std::string path = (dir / (holdsRoom ? "full.avi" : "failing.avi")).string();
    DriveSeen seen;
    AviWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(std::make_unique<SmallDriveFile>(path, 300 * 1024, holdsRoom, seen),
                            {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error))
        << error;
    std::int64_t t = 0;
    bool failed = false;
    for (int i = 0; i < 100000 && !failed; ++i, t += 100) {
      failed = !writer.WriteVideo(jpeg, t) || !writer.WriteAudio(samples);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(seen.refused);
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.Failure(), "no room on the drive");
    EXPECT_FALSE(writer.WriteVideo(jpeg, t)) << "nothing more after the failure";
    EXPECT_FALSE(writer.WriteAudio(samples));
    const std::int64_t frames = writer.VideoFrames();
    EXPECT_FALSE(writer.Close()) << "a file that failed is not reported whole";
    EXPECT_FALSE(seen.wroteOutsideItsRoom);

    const test_support::Probe probe = test_support::RunFfprobe(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_GT(probe.frames, 10);
    EXPECT_GT(probe.duration, 1.0);
    if (holdsRoom) {
      EXPECT_EQ(static_cast<std::int64_t>(ReadPackets(path).videoPts.size()), frames);
      EXPECT_EQ(probe.frames, frames);
      EXPECT_NEAR(probe.duration, static_cast<double>(frames) / 10, 0.11);
    }
  }
  std::filesystem::remove_all(dir);
}

// A recording stopped before its first picture has nothing a player could
// show: it leaves no file. One picture is a file that plays, and it keeps no
// room on the drive beyond its end.
TEST(AviWriterTest, AFileThatNeverGotAPictureIsNotLeftBehind) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-empty-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();
  const AviFormat format{VideoCodec::kMjpeg, 64, 48, 10, true, 8000};
  std::string error;

  AviWriter writer;
  const std::string empty = (dir / "day" / "empty.avi").string();
  ASSERT_TRUE(writer.Open(empty, format, &error)) << error;
  EXPECT_TRUE(std::filesystem::exists(empty)) << "made at the start: a path that cannot be made fails there";
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(std::filesystem::exists(empty));

  const std::string one = (dir / "day" / "one.avi").string();
  ASSERT_TRUE(writer.Open(one, format, &error)) << error;
  EXPECT_TRUE(writer.WriteVideo(jpeg, 5000));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(ReadPackets(one).videoPts, (std::vector<std::int64_t>{0}));
  const test_support::Probe probe = test_support::RunFfprobe(one);
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(probe.frames, 1);
  EXPECT_GT(probe.duration, 0.0);
  struct stat info {};
  ASSERT_EQ(::stat(one.c_str(), &info), 0);
  EXPECT_LE(info.st_blocks * 512, info.st_size + 64 * 1024) << "room taken ahead was given back";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::media
