#include "tests/outside/lumsett/LumsettTestSupport.h"

#include <cstdlib>
#include <sstream>

#include "platform/media/VideoDecoder.h"
#include "sim/camsim/Camera.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/KerrowinRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lumsett_test {
namespace {

platform::sys::testing_support::TempDir& Scratch() {
  static auto* dir = new platform::sys::testing_support::TempDir();  // removed by the environment below
  return *dir;
}

// Removes the scratch space when the program ends.
class ScratchEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { delete &Scratch(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

}  // namespace

std::filesystem::path ScratchFolder(const std::string& name) {
  const auto folder = Scratch().path() / name;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

const Recordings& TheRecordings() {
  static const Recordings recordings = [] {
    Recordings r;
    r.folder = ScratchFolder("recordings");
    camsim::CameraConfig config;
    config.name = "lumcam";
    config.address = "127.0.0.1";
    config.discovery = false;
    config.channels = 1;
    config.frameRate = 10;
    config.mainWidth = 320;
    config.mainHeight = 240;
    config.subWidth = 160;
    config.subHeight = 120;
    config.audio = true;
    camsim::Camera camera(config);
    std::string error;
    EXPECT_TRUE(camera.Start(&error)) << error;
    r.main = (r.folder / "main.avi").string();
    EXPECT_TRUE(test_support::KerrowinRecorder::Record({{&camera, 1, KERROWIN_STREAM_MAIN, r.main, 10}}, &error))
        << error;
    return r;
  }();
  return recordings;
}

Probe RunFfprobe(const std::string& path) {
  Probe probe;
  const std::string command =
      "ffprobe -v quiet -count_packets -count_frames -show_entries "
      "stream=codec_type,nb_read_packets,nb_read_frames,duration:format=duration -of compact=p=0:nk=0 '" +
      path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return probe;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  probe.ok = ::pclose(pipe) == 0;
  std::istringstream lines(output);
  std::string line;
  double formatDuration = -1;
  while (std::getline(lines, line)) {
    auto field = [&](const std::string& key) -> std::string {
      const auto at = line.find(key + "=");
      if (at == std::string::npos) return {};
      const auto end = line.find('|', at);
      return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    };
    const std::string type = field("codec_type");
    auto number = [](const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : std::atof(text.c_str()); };
    if (type == "video" && probe.packets < 0) {
      probe.packets = static_cast<int>(number(field("nb_read_packets")));
      probe.frames = static_cast<int>(number(field("nb_read_frames")));
      probe.duration = number(field("duration"));
    } else if (type == "audio") {
      probe.audioPackets = static_cast<int>(number(field("nb_read_packets")));
    } else if (type.empty() && line.find("duration=") != std::string::npos) {
      formatDuration = number(field("duration"));
    }
  }
  if (probe.duration < 0) probe.duration = formatDuration;
  if (probe.packets >= 0 && probe.frames < 0) probe.frames = 0;  // "N/A": nothing decoded
  return probe;
}

std::shared_ptr<platform::media::VideoFrame> ReferencePicture(const std::string& path, std::int64_t slot, int width,
                                                              int height) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  std::shared_ptr<platform::media::VideoFrame> result;
  const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const bool h264 = context->streams[video]->codecpar->codec_id == AV_CODEC_ID_H264;
    platform::media::VideoDecoder decoder(h264 ? platform::media::VideoCodec::kH264 : platform::media::VideoCodec::kMjpeg);
    platform::media::FrameScaler scaler;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      if (packet->stream_index == video && packet->size > 0 && packet->pts <= slot) {
        const AVFrame* picture = decoder.Decode({packet->data, static_cast<std::size_t>(packet->size)}, packet->pts);
        if (picture != nullptr) {
          result = platform::media::VideoFrame::Allocate(width, height);
          if (!scaler.Scale(*picture, {}, *result)) result.reset();
        }
      }
      const bool past = packet->stream_index == video && packet->pts >= slot;
      av_packet_unref(packet);
      if (past) break;
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&context);
  return result;
}

int DifferingPerMille(const platform::media::VideoFrame& a, const platform::media::VideoFrame& b, int tolerance) {
  if (a.width != b.width || a.height != b.height) return 1000;
  std::int64_t differing = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* pa = a.Row(y);
    const std::uint8_t* pb = b.Row(y);
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(pa[4 * x + c] - pb[4 * x + c]) > tolerance) {
          ++differing;
          break;
        }
      }
    }
  }
  return static_cast<int>(differing * 1000 / (static_cast<std::int64_t>(a.width) * a.height));
}

}  // namespace lumsett_test
