/*
 * Makes the recordings the player tests run on, and gives them FFmpeg's own view of a file to
 * compare with. The first call of TheRecordings records a simulated camera through the device
 * library, then has WriteEvenCopy lay the same pictures and sound on an even frame grid in a
 * second file; later calls return the same paths. ReferencePicture decodes a file up to a slot,
 * and DifferingPerMille measures how far two pictures are apart. All files made here lie in one
 * scratch directory, deleted when the test program tears down, so no path may be used after that.
 */
#include "tests/outside/lumsett/LumsettTestSupport.h"

#include <algorithm>
#include <span>

#include "platform/media/AviWriter.h"
#include "platform/media/VideoDecoder.h"
#include "sim/camsim/Camera.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/KerrowinRecorder.h"
#include "tests/support/SmallCamera.h"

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
  // If nothing has asked for scratch space, this call makes the directory and deletes it at once.
  void TearDown() override { delete &Scratch(); }
};
// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest owns it from then on and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

// Writes the pictures of `from` to `to` one per frame slot at `frameRate`,
// each followed by the sound of its slot; false when either file fails.
bool WriteEvenCopy(const std::string& from, const std::string& to, int frameRate) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, from.c_str(), nullptr, nullptr) < 0) return false;
  const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  struct Picture {
    std::vector<std::uint8_t> data;
    bool key = false;
  };
  std::vector<Picture> pictures;
  std::vector<std::uint8_t> sound;
  platform::media::AviFormat format;
  if (video >= 0) {
    const AVCodecParameters* parameters = context->streams[video]->codecpar;
    format.codec = parameters->codec_id == AV_CODEC_ID_H264 ? platform::media::VideoCodec::kH264
                                                            : platform::media::VideoCodec::kMjpeg;
    format.width = parameters->width;
    format.height = parameters->height;
    format.frameRate = frameRate;
    format.audio = audio >= 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      // Empty packets are left out and the pictures after them move up: a picture, an empty packet
      // and a picture fill slots 0 and 1. The bytes are copied because av_packet_unref lets go of
      // the packet's data.
      if (packet->stream_index == video && packet->size > 0) {
        pictures.push_back({{packet->data, packet->data + packet->size}, (packet->flags & AV_PKT_FLAG_KEY) != 0});
      } else if (packet->stream_index == audio) {
        sound.insert(sound.end(), packet->data, packet->data + packet->size);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&context);
  if (pictures.empty()) return false;

  platform::media::AviWriter writer;
  std::string error;
  if (!writer.Open(to, format, &error)) return false;
  // Sound is cut by bytes, one to a sample: a rate of 8000 at 10 frames a second gives 800 for
  // each slot.
  const std::size_t perSlot = static_cast<std::size_t>(format.audioRate / frameRate);
  bool ok = true;
  for (std::size_t i = 0; i < pictures.size() && ok; ++i) {
    // Worked out from the index each time, so rounding doesn't add up: at 30 frames a second,
    // picture 7 is at 233 ms.
    const std::int64_t atMs = static_cast<std::int64_t>(i) * 1000 / frameRate;
    ok = writer.WriteVideoAt(atMs, pictures[i].data, atMs, pictures[i].key);
    const std::size_t at = i * perSlot;
    // Pictures past the end of the sound get none, and the last piece may be short.
    if (ok && format.audio && at < sound.size()) {
      ok = writer.WriteAudioAt(atMs, std::span(sound).subspan(at, std::min(perSlot, sound.size() - at)));
    }
  }
  // Close comes first in the expression so that it runs even after a failed write.
  return writer.Close() && ok;
}

}  // namespace

std::filesystem::path ScratchFolder(const std::string& name) {
  const auto folder = Scratch().path() / name;
  std::error_code ec;
  // A name used again starts with an empty folder, and what an earlier call left there is gone.
  // The error of removing is ignored; failing to create the folder throws.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

const Recordings& TheRecordings() {
  static const Recordings recordings = [] {
    Recordings r;
    r.folder = ScratchFolder("recordings");
    camsim::CameraConfig config = test_support::SmallCamera();
    config.name = "lumcam";
    config.audio = true;
    camsim::Camera camera(config);
    std::string error;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which this lambda can't do.
    EXPECT_TRUE(camera.Start(&error)) << error;
    r.main = (r.folder / "main.avi").string();
    EXPECT_TRUE(test_support::KerrowinRecorder::Record({{&camera, 1, KERROWIN_STREAM_MAIN, r.main, 10}}, &error))
        << error;
    r.even = (r.folder / "even.avi").string();
    EXPECT_TRUE(WriteEvenCopy(r.main, r.even, 10));
    return r;
  }();
  return recordings;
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
      // Decoding starts at the first packet, since an H.264 picture may need those before it. The
      // pts is compared with the slot directly, so it must count frames. The last picture decoded
      // up to the slot is kept, so a slot without one gives the picture before it.
      if (packet->stream_index == video && packet->size > 0 && packet->pts <= slot) {
        const AVFrame* picture = decoder.Decode({packet->data, static_cast<std::size_t>(packet->size)}, packet->pts);
        if (picture != nullptr) {
          result = platform::media::VideoFrame::Allocate(width, height);
          if (!scaler.Scale(*picture, {}, *result)) result.reset();
        }
      }
      // Read before the unref, which resets the packet's fields.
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
  // Pictures of different sizes count as wholly different.
  if (a.width != b.width || a.height != b.height) return 1000;
  std::int64_t differing = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* pa = a.Row(y);
    const std::uint8_t* pb = b.Row(y);
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Three of a pixel's four bytes are compared, and the break counts a pixel once however
        // many of them differ.
        if (std::abs(pa[4 * x + c] - pb[4 * x + c]) > tolerance) {
          ++differing;
          break;
        }
      }
    }
  }
  // Rounded down: 76 differing pixels of 320x240 give 0, 77 give 1.
  return static_cast<int>(differing * 1000 / (static_cast<std::int64_t>(a.width) * a.height));
}

}  // namespace lumsett_test
