#pragma once
// How a camera's pictures and sound reach a recorder over an ordinary network
// and machine: the ways they are held back and handed over together, and the
// ways a camera's clock strays, each as a pattern of arrivals. A camera takes
// a picture every 1000 / sendRate ms and a 20-ms block of G.711 sound every
// 20 ms, stamps both with its clock and sends them in the order it took
// them; whatever holds them back keeps that order (a stream socket), so an
// item never arrives before the one taken before it.
//
// The pictures and the sound carry their number, so that a file made of them
// tells which picture and which sound landed where: a picture is a JPEG with
// its number after the end of the image (decoders read up to the end
// marker), a sound block holds its number in its first bytes.
#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace test_support {

struct ArrivalPattern {
  const char* name;
  int sendRate = 10;               // pictures a second; the camera declares 10
  int clockPercent = 100;          // the camera clock's speed against real time
  int jitterMs = 0;                // each picture's time strays this much either way
  std::int64_t clockSetAtMs = -1;  // the camera's clock is set at this real time...
  std::int64_t clockSetByMs = 0;   // ...by this much
  int burstMs = 0;                 // what is taken in each such interval arrives together at its end...
  int burstLateMs = 0;             // ...and this much later still
  int stallEveryMs = 0;            // nothing arrives for stallMs before each multiple of this;
  int stallMs = 0;                 // what was taken meanwhile arrives at its end
  int delayMs = 0;                 // each item is held up 0..delayMs at random
  bool stampedWhenSent = false;    // the camera holds its bursts itself and stamps each picture when it sends it
  int fileFromMs = 0;              // the file begins with what was taken from here (a roll inside a burst)
};

inline constexpr int kDeclaredRate = 10;
inline constexpr int kSoundBlockMs = 20;
inline constexpr int kSoundRate = 8000;

// The arrivals the issue measured, the ones the recorder met before, a
// stall of the recorder's own reading thread, stalls longer than a few
// seconds, and a camera that stamps its pictures when it sends them ten at
// once, so that the pictures of a burst all bear one time.
inline std::vector<ArrivalPattern> ArrivalPatterns() {
  return {
      {.name = "steady"},
      {.name = "10 at once then a 1-s pause", .burstMs = 1000},
      {.name = "each second's pictures together 1 s late", .burstMs = 1000, .burstLateMs = 1000},
      {.name = "a 600-ms stall every 5 s", .stallEveryMs = 5000, .stallMs = 600},
      {.name = "a 1-s stall every 10 s", .stallEveryMs = 10000, .stallMs = 1000},
      {.name = "the reading thread stopped 1.5 s every 10 s", .stallEveryMs = 10000, .stallMs = 1500},
      {.name = "random 0-300 ms delay", .delayMs = 300},
      {.name = "a camera clock straying 10 s", .jitterMs = 10000},
      {.name = "five times the declared rate", .sendRate = 50},
      {.name = "a clock three times fast", .clockPercent = 300},
      {.name = "a clock set an hour back", .clockSetAtMs = 20000, .clockSetByMs = -3600000},
      {.name = "a 3.5-s stall every 15 s", .stallEveryMs = 15000, .stallMs = 3500},
      {.name = "a 5-s stall every 20 s", .stallEveryMs = 20000, .stallMs = 5000},
      {.name = "the recorder stopped 6 s three times a minute", .stallEveryMs = 20000, .stallMs = 6000},
      {.name = "10 at once then a 1-s pause, stamped when sent", .burstMs = 1000, .stampedWhenSent = true},
      {.name = "the same from inside a burst", .burstMs = 1000, .stampedWhenSent = true, .fileFromMs = 400},
      {.name = "the same 0-300 ms late at random", .burstMs = 1000, .delayMs = 300, .stampedWhenSent = true},
  };
}

struct Arrival {
  bool picture = false;
  int number = 0;              // of the pictures, or of the sound blocks
  std::int64_t takenMs = 0;    // real time the camera took it (a sound block's start)
  std::int64_t sentMs = 0;     // real time the camera sent it
  std::int64_t arrivalMs = 0;  // real time it reached the recorder
  std::int64_t cameraMs = 0;   // the time the camera stamped on it
};

// `recordMs` of a camera as `pattern` makes it reach the recorder, in the
// order of arrival (from the pattern's fileFromMs on); the random parts come
// from `seed`.
inline std::vector<Arrival> Arrivals(const ArrivalPattern& pattern, std::int64_t recordMs, unsigned seed = 7) {
  std::vector<Arrival> items;
  const std::int64_t pictureStep = 1000 / pattern.sendRate;
  for (std::int64_t t = 0, n = 0; t < recordMs; t += pictureStep, ++n) {
    if (t >= pattern.fileFromMs) items.push_back({true, static_cast<int>(n), t, t, 0, 0});
  }
  for (std::int64_t t = 0, n = 0; t < recordMs; t += kSoundBlockMs, ++n) {
    if (t >= pattern.fileFromMs) items.push_back({false, static_cast<int>(n), t, t + kSoundBlockMs, 0, 0});
  }
  // In the order sent, a picture before the sound sent with it.
  std::stable_sort(items.begin(), items.end(), [](const Arrival& a, const Arrival& b) {
    return a.sentMs != b.sentMs ? a.sentMs < b.sentMs : a.picture > b.picture;
  });
  std::minstd_rand random(seed);
  std::int64_t previous = 0;
  for (Arrival& item : items) {
    std::int64_t release = item.sentMs;
    if (pattern.burstMs > 0) release = (release / pattern.burstMs + 1) * pattern.burstMs + pattern.burstLateMs;
    const std::int64_t sent = release;
    if (pattern.stallEveryMs > 0) {
      const std::int64_t next = (release / pattern.stallEveryMs + 1) * pattern.stallEveryMs;
      if (release >= next - pattern.stallMs) release = next;
    }
    if (pattern.delayMs > 0) release += std::uniform_int_distribution<int>(0, pattern.delayMs)(random);
    item.arrivalMs = previous = std::max(previous, release);
    const std::int64_t stamped = item.picture && pattern.stampedWhenSent ? sent : item.takenMs;
    std::int64_t camera = 1'600'000'000'000 + stamped * pattern.clockPercent / 100;
    if (pattern.clockSetAtMs >= 0 && item.takenMs >= pattern.clockSetAtMs) camera += pattern.clockSetByMs;
    if (item.picture && pattern.jitterMs > 0) {
      camera += std::uniform_int_distribution<int>(-pattern.jitterMs, pattern.jitterMs)(random);
    }
    item.cameraMs = camera;
  }
  return items;
}

// A JPEG picture that carries its number.
inline std::vector<std::uint8_t> NumberedPicture(const std::vector<std::uint8_t>& jpeg, int number) {
  std::vector<std::uint8_t> picture = jpeg;
  for (int shift = 0; shift < 32; shift += 8) picture.push_back(static_cast<std::uint8_t>(number >> shift));
  return picture;
}

// A 20-ms block of sound that carries its number: a zero byte (silence is
// 0xFF throughout), the number, then a quiet level.
inline std::vector<std::uint8_t> NumberedSound(int number) {
  std::vector<std::uint8_t> block(kSoundRate * kSoundBlockMs / 1000, 0x7E);
  block[0] = 0;
  block[1] = static_cast<std::uint8_t>(number);
  block[2] = static_cast<std::uint8_t>(number >> 8);
  return block;
}

// Where the pictures and the sound of a file landed.
struct FileTimeline {
  bool opened = false;
  int frameRate = 0;
  struct Placed {
    std::int64_t atMs;  // the file's time
    int number;
  };
  std::vector<Placed> pictures;  // in the file's order
  std::vector<Placed> sound;     // the numbered blocks
  std::int64_t videoEndMs = 0;   // where the last picture's frame ends
  std::int64_t soundEndMs = 0;   // where the sound ends
  std::int64_t silenceMs = 0;    // sound that is silence the file put in

  // Where the sound taken with each picture landed against the picture, for
  // the pictures whose sound is in the file (ms; positive: the sound is late);
  // a picture shown again counts where it first is.
  std::vector<std::int64_t> SoundOffsets(int sendRate) const {
    std::vector<std::int64_t> soundAt;
    for (const Placed& block : sound) {
      if (block.number >= static_cast<int>(soundAt.size()))
        soundAt.resize(static_cast<std::size_t>(block.number) + 1, -1);
      soundAt[static_cast<std::size_t>(block.number)] = block.atMs;
    }
    std::vector<std::int64_t> offsets;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const Placed& picture = pictures[i];
      if (i > 0 && pictures[i - 1].number == picture.number) continue;  // the last one again, at the end
      const std::size_t block = static_cast<std::size_t>(picture.number) * 1000 / sendRate / kSoundBlockMs;
      if (block < soundAt.size() && soundAt[block] >= 0) offsets.push_back(soundAt[block] - picture.atMs);
    }
    return offsets;
  }
};

inline FileTimeline ReadTimeline(const std::string& path) {
  FileTimeline timeline;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return timeline;
  avformat_find_stream_info(context, nullptr);
  timeline.opened = true;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    const AVStream* stream = context->streams[packet->stream_index];
    const AVRational base = stream->time_base;
    const std::int64_t atMs = packet->pts * 1000 * base.num / base.den;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      timeline.frameRate = base.den / base.num;
      if (packet->size > 4) {
        const std::uint8_t* end = packet->data + packet->size - 4;
        const int number = end[0] | end[1] << 8 | end[2] << 16 | end[3] << 24;
        timeline.pictures.push_back({atMs, number});
        timeline.videoEndMs = (packet->pts + 1) * 1000 * base.num / base.den;
      }
    } else {
      const std::span<const std::uint8_t> bytes(packet->data, static_cast<std::size_t>(packet->size));
      const std::int64_t durationMs = static_cast<std::int64_t>(bytes.size()) * 1000 / kSoundRate;
      if (bytes.size() >= 3 && bytes[0] == 0) {
        timeline.sound.push_back({atMs, bytes[1] | bytes[2] << 8});
      } else if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        timeline.silenceMs += durationMs;
      }
      timeline.soundEndMs = std::max(timeline.soundEndMs, atMs + durationMs);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return timeline;
}

}  // namespace test_support
