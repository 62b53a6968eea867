// AVI files from the camera's pictures, whatever the camera's clock does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"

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

TEST(AviWriterTest, PicturesLandOnTheFrameGridWhateverTheCameraClockDoes) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  JpegEncoder encoder(64, 48, 6);
  camsim::YuvPicture picture = camsim::MakePicture(64, 48);
  camsim::RenderTestPicture({"t", 1, true, 0, 0, 10, {}}, picture);
  const auto jpeg = encoder.Encode(picture);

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

}  // namespace
}  // namespace platform::media
