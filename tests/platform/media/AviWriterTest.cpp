// AVI files from the camera's pictures, whatever the camera's clock does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/AviFinish.h"
#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "platform/sys/Clock.h"
#include "sim/camsim/TestPicture.h"
#include "tests/support/ArrivalPatterns.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/KilledAviWriter.h"
#include "tests/support/SmallDrive.h"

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

// 30 s of a camera that announced 10 pictures a second, as it arrives: the
// file plays 30 s whatever the camera's clock says and however fast it sends.
struct CameraRun {
  const char* what;
  int sendRate = 10;               // pictures a second
  int clockPercent = 100;          // the camera clock's speed
  int jitterMs = 0;                // each picture's time strays this much either way
  std::int64_t setAtMs = -1;       // the camera's clock is set at this real time...
  std::int64_t setByMs = 0;        // ...by this much
  bool bursts = false;             // the network holds pictures back and hands them over together
  std::int64_t outageFromMs = -1;  // no pictures for 3 s from here
  int largestGap = 1;              // frames from one picture to the next, at most
  bool everyFrame = false;         // every picture on its own frame, in order
  bool extremeTimes = false;       // times at the ends of what 64 bits hold
};

TEST(AviWriterTest, AFilePlaysAsLongAsItWasRecordedWhateverTheCameraClockDoes) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();
  constexpr std::int64_t kRecordedMs = 30000;
  const CameraRun runs[] = {
      {.what = "in step", .everyFrame = true},
      {.what = "five times the rate it announced", .sendRate = 50},
      // Its first pictures run ahead, a frame at a time, as far as the
      // camera's time may lead.
      {.what = "a clock three times fast", .clockPercent = 300, .largestGap = 2},
      {.what = "a clock at half speed", .clockPercent = 50},
      {.what = "a clock three times fast that strays 10 s", .clockPercent = 300, .jitterMs = 10000, .largestGap = 2},
      {.what = "a clock that strays half a second", .jitterMs = 500, .largestGap = 3},
      {.what = "a clock set a day ahead", .setAtMs = 10000, .setByMs = 86400000},
      {.what = "a clock set an hour back", .setAtMs = 10000, .setByMs = -3600000},
      // The first picture came late: the file's time moves to the arrivals once.
      {.what = "pictures held back and handed over together", .bursts = true, .largestGap = 2},
      {.what = "a camera out for 3 s", .outageFromMs = 12000, .largestGap = 31},
      {.what = "times at the ends of the range", .extremeTimes = true},
  };
  int index = 0;
  for (const CameraRun& run : runs) {
    SCOPED_TRACE(run.what);
    platform::sys::FakeClock clock(1'700'000'000'000, 5000);
    platform::sys::ScopedProcessClock installed(clock);
    std::minstd_rand random(7);
    AviWriter writer;
    std::string error;
    const std::string path = (dir / ("run" + std::to_string(index++) + ".avi")).string();
    ASSERT_TRUE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, 10, false, 8000}, &error)) << error;
    const std::int64_t stepMs = 1000 / run.sendRate;
    int sent = 0;
    for (std::int64_t real = 0; real < kRecordedMs; real += stepMs) {
      if (run.outageFromMs >= 0 && real >= run.outageFromMs && real < run.outageFromMs + 3000) continue;
      std::int64_t camera = 1'600'000'000'000 + real * run.clockPercent / 100;
      if (run.jitterMs > 0) camera += std::uniform_int_distribution<int>(-run.jitterMs, run.jitterMs)(random);
      if (run.setAtMs >= 0 && real >= run.setAtMs) camera += run.setByMs;
      if (run.extremeTimes) camera = sent % 2 == 0 ? INT64_MIN : INT64_MAX;
      const std::int64_t arrival = run.bursts ? real - real % 1000 + std::max<std::int64_t>(real % 1000, 250) : real;
      clock.SetTickMs(5000 + arrival);
      ASSERT_TRUE(writer.WriteVideo(jpeg, camera));
      ++sent;
    }
    EXPECT_NEAR(writer.DurationMs(), kRecordedMs, 500);
    EXPECT_TRUE(writer.Close());
    // Every picture written or dropped, those held for the pictures after
    // them too.
    const std::int64_t written = writer.VideoFrames();
    EXPECT_EQ(written + writer.DroppedPictures(), sent);

    const Packets packets = ReadPackets(path);
    ASSERT_EQ(static_cast<std::int64_t>(packets.videoPts.size()), written);
    ASSERT_FALSE(packets.videoPts.empty());
    EXPECT_EQ(packets.videoPts.front(), 0);
    EXPECT_NEAR((packets.videoPts.back() + 1) * 100, kRecordedMs, 500) << "plays as long as it was recorded";
    int largestGap = 0;
    for (std::size_t i = 1; i < packets.videoPts.size(); ++i) {
      largestGap = std::max<int>(largestGap, static_cast<int>(packets.videoPts[i] - packets.videoPts[i - 1]));
    }
    EXPECT_LE(largestGap, run.largestGap);
    const std::int64_t frames = (run.outageFromMs >= 0 ? kRecordedMs - 3000 : kRecordedMs) / 100;
    EXPECT_GE(written, run.jitterMs > 0 ? frames * 6 / 10 : frames * 95 / 100) << "pictures kept";
    EXPECT_LE(written, frames + 3) << "no more than the file's rate";
    if (run.everyFrame) {
      std::vector<std::int64_t> grid(static_cast<std::size_t>(frames));
      for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<std::int64_t>(i);
      EXPECT_EQ(packets.videoPts, grid);
    }
  }
  std::filesystem::remove_all(dir);
}

// What a file of `recordedMs` of numbered pictures (`sent` of them, from a
// camera that declared 10 a second and sent `sendRate`) and their sound must
// hold: every picture within the declared rate and none beyond it, in order,
// playing the time recorded, with each picture's sound beside it and the
// sound ending with the pictures.
void ExpectEveryPictureWithinTheRateAndItsSound(const std::string& path, int sent, std::int64_t recordedMs,
                                                int sendRate) {
  const test_support::FileTimeline file = test_support::ReadTimeline(path);
  ASSERT_TRUE(file.opened);
  const int withinRate = std::min<int>(sent, recordedMs * test_support::kDeclaredRate / 1000);
  const int kept = static_cast<int>(file.pictures.size());
  EXPECT_GE(kept, withinRate * 99 / 100) << "pictures kept of " << sent;
  EXPECT_LE(kept, withinRate + 2) << "none beyond the declared rate";
  EXPECT_NEAR(file.videoEndMs, recordedMs, 1000) << "plays the time recorded";
  EXPECT_NEAR(file.soundEndMs, file.videoEndMs, 100) << "sound and picture end together";
  EXPECT_LE(file.silenceMs, 100) << "the sound had no gap: silence only evens the end";
  EXPECT_TRUE(std::is_sorted(file.pictures.begin(), file.pictures.end(),
                             [](const auto& a, const auto& b) { return a.number < b.number; }));
  const std::vector<std::int64_t> offsets = file.SoundOffsets(sendRate);
  ASSERT_FALSE(offsets.empty());
  const auto [earliest, latest] = std::minmax_element(offsets.begin(), offsets.end());
  EXPECT_GE(*earliest, -150) << "no sound ahead of its picture";
  EXPECT_LE(*latest, 150) << "no sound behind its picture";
}

// A minute of a camera that declared 10 pictures a second, with its sound,
// as ordinary networks and machines hand it over: held back and handed over
// together, stalled for up to 6 s, delayed at random, from a camera whose
// clock strays, or from one that stamps its pictures when it sends them ten
// at once (a file may begin inside such a burst). Every picture within the
// declared rate is kept, the file plays the time recorded, and the sound
// stays with its picture from the first to the last.
TEST(AviWriterTest, EveryPictureWithinTheRateIsKeptAndTheSoundStaysWithItWhateverTheArrivals) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-arrivals-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();
  constexpr std::int64_t kRecordedMs = 60000;
  int index = 0;
  for (const test_support::ArrivalPattern& pattern : test_support::ArrivalPatterns()) {
    SCOPED_TRACE(pattern.name);
    platform::sys::FakeClock clock(1'700'000'000'000, 5000);
    platform::sys::ScopedProcessClock installed(clock);
    AviWriter writer;
    std::string error;
    const std::string path = (dir / ("pattern" + std::to_string(index++) + ".avi")).string();
    ASSERT_TRUE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, test_support::kDeclaredRate, true, 8000}, &error))
        << error;
    int sent = 0;
    for (const test_support::Arrival& item : test_support::Arrivals(pattern, kRecordedMs)) {
      clock.SetTickMs(5000 + item.arrivalMs);
      if (item.picture) {
        ASSERT_TRUE(writer.WriteVideo(test_support::NumberedPicture(jpeg, item.number), item.cameraMs));
        ++sent;
      } else {
        ASSERT_TRUE(writer.WriteAudio(test_support::NumberedSound(item.number)));
      }
    }
    EXPECT_TRUE(writer.Close());

    ExpectEveryPictureWithinTheRateAndItsSound(path, sent, kRecordedMs - pattern.fileFromMs, pattern.sendRate);
  }
  std::filesystem::remove_all(dir);
}

// What a camera sends a recorder that runs in a child process: a picture or
// a block of sound, its number, the camera's time on it and its bytes.
struct SentItem {
  std::int64_t cameraMs;
  std::int32_t number;
  std::uint32_t size;
  std::uint32_t picture;  // 0: sound
  std::uint32_t unused = 0;
};
static_assert(sizeof(SentItem) == 24, "no padding goes over the socket");

// The child's side: it writes what comes on `socket` to a file at `path`,
// each item stamped with the tick taken when the socket woke it (as the
// device library stamps what it reads), and closes the file when the camera
// hangs up. Exits 0 when the file closed whole.
[[noreturn]] void RecordFromSocket(int socket, const std::string& path) {
  AviWriter writer;
  if (!writer.Open(path, {VideoCodec::kMjpeg, 64, 48, test_support::kDeclaredRate, true, 8000}, nullptr)) ::_exit(2);
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;  // a stop and a continue wake it
      ::_exit(4);
    }
    const std::int64_t arrival = platform::sys::TickMs();
    const ssize_t got = ::read(socket, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
    std::size_t at = 0;
    SentItem head{};
    while (pending.size() - at >= sizeof head) {
      std::memcpy(&head, pending.data() + at, sizeof head);
      if (pending.size() - at - sizeof head < head.size) break;
      const std::span<const std::uint8_t> bytes(pending.data() + at + sizeof head, head.size);
      const bool written =
          head.picture ? writer.WriteVideoAt(arrival, bytes, head.cameraMs) : writer.WriteAudioAt(arrival, bytes);
      if (!written) ::_exit(5);
      at += sizeof head + head.size;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
  ::_exit(writer.Close() ? 0 : 3);
}

// The process that records is really stopped (SIGSTOP) for seconds while
// the camera goes on sending, as a machine that stalls holds a client: what
// the camera sent meanwhile waits in the socket and comes at once when the
// process goes on. Each file keeps every picture, plays the time recorded,
// and its sound stays with its pictures and ends with them. The recorders
// run side by side, each stopped in turn.
TEST(AviWriterTest, ARecorderStoppedForSecondsKeepsEveryPictureOfTheTime) {
  struct Case {
    const char* what;
    std::int64_t stopMs;
  };
  const Case cases[] = {{"stopped 3.5 s", 3500}, {"stopped 5 s", 5000}, {"stopped 6 s", 6000}};
  constexpr std::int64_t kRecordedMs = 20000;
  constexpr std::int64_t kStopAtMs = 6000;
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-stopped-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto jpeg = TestJpeg();

  struct Recorder {
    pid_t pid = -1;
    int socket = -1;
    std::string path;
    std::string unsent;  // what its socket did not take yet
    bool stopped = false;
    bool continued = false;
  };
  std::vector<Recorder> recorders;
  // A recorder the test leaves early for is not left stopped.
  const auto reap = [](std::vector<Recorder>* all) {
    for (Recorder& recorder : *all) {
      if (recorder.pid <= 0) continue;
      ::kill(recorder.pid, SIGKILL);
      ::waitpid(recorder.pid, nullptr, 0);
    }
  };
  const std::unique_ptr<std::vector<Recorder>, decltype(reap)> reaper(&recorders, reap);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    Recorder recorder;
    recorder.path = (dir / ("stopped" + std::to_string(i) + ".avi")).string();
    recorder.pid = ::fork();
    ASSERT_GE(recorder.pid, 0);
    if (recorder.pid == 0) {
      ::close(sockets[0]);
      for (const Recorder& earlier : recorders) ::close(earlier.socket);
      RecordFromSocket(sockets[1], recorder.path);
    }
    ::close(sockets[1]);
    recorder.socket = sockets[0];
    ASSERT_EQ(::fcntl(recorder.socket, F_SETFL, O_NONBLOCK), 0);
    recorders.push_back(std::move(recorder));
  }
  const auto send = [](Recorder& recorder) {
    while (!recorder.unsent.empty()) {
      const ssize_t put = ::send(recorder.socket, recorder.unsent.data(), recorder.unsent.size(), MSG_NOSIGNAL);
      if (put <= 0) return;  // full: the rest waits for the next turn
      recorder.unsent.erase(0, static_cast<std::size_t>(put));
    }
  };

  // A steady camera: a picture every 100 ms, sound every 20 ms, each sent
  // when taken; the stops and continues come between them when due.
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const test_support::Arrival& item : test_support::Arrivals({.name = "steady"}, kRecordedMs)) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(item.sentMs));
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    for (std::size_t i = 0; i < recorders.size(); ++i) {
      Recorder& recorder = recorders[i];
      if (!recorder.stopped && now >= kStopAtMs) {
        ASSERT_EQ(::kill(recorder.pid, SIGSTOP), 0);
        recorder.stopped = true;
      }
      if (recorder.stopped && !recorder.continued && now >= kStopAtMs + cases[i].stopMs) {
        ASSERT_EQ(::kill(recorder.pid, SIGCONT), 0);
        recorder.continued = true;
      }
    }
    const std::vector<std::uint8_t> bytes =
        item.picture ? test_support::NumberedPicture(jpeg, item.number) : test_support::NumberedSound(item.number);
    const SentItem head{item.cameraMs, item.number, static_cast<std::uint32_t>(bytes.size()), item.picture};
    for (Recorder& recorder : recorders) {
      recorder.unsent.append(reinterpret_cast<const char*>(&head), sizeof head);
      recorder.unsent.append(bytes.begin(), bytes.end());
      send(recorder);
    }
    sent += item.picture;
  }
  for (Recorder& recorder : recorders) {
    if (!recorder.continued) ::kill(recorder.pid, SIGCONT);
    // The rest, then the camera hangs up.
    ASSERT_EQ(::fcntl(recorder.socket, F_SETFL, 0), 0);
    send(recorder);
    EXPECT_TRUE(recorder.unsent.empty());
    ::close(recorder.socket);
  }
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    int status = 0;
    ASSERT_EQ(::waitpid(recorders[i].pid, &status, 0), recorders[i].pid);
    recorders[i].pid = -1;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the recorder failed: " << status;
    EXPECT_TRUE(recorders[i].stopped && recorders[i].continued);
    ExpectEveryPictureWithinTheRateAndItsSound(recorders[i].path, sent, kRecordedMs, test_support::kDeclaredRate);
  }
  std::filesystem::remove_all(dir);
}

// The sound stays on the pictures' timeline when the two part ways: silence
// fills a gap the sound really had and nothing else, sound that comes for
// time the silence filled is dropped there, and at the end both stop
// together, whichever stopped first.
TEST(AviWriterTest, TheSoundStaysOnThePicturesTimelineWhenTheyPartWays) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-sound-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();
  struct Case {
    const char* what;
    std::int64_t outageFromMs = -1;     // the camera is away for 3 s from here: no pictures, no sound
    std::int64_t soundHeldFromMs = -1;  // the sound alone is held back 1 s from here, then comes at once
    std::int64_t picturesEndMs = 20000;
    std::int64_t soundEndMs = 20000;
    std::int64_t silenceMs = 0;  // in the file, what the sound lacked
  };
  const Case cases[] = {
      {.what = "a camera away for 3 s", .outageFromMs = 8000, .silenceMs = 3000},
      {.what = "the sound held back 1 s while the pictures come", .soundHeldFromMs = 8000, .silenceMs = 1000},
      {.what = "the pictures stop 2 s before the sound", .picturesEndMs = 18000},
      {.what = "the pictures stop a frame before the sound", .picturesEndMs = 19900},
      {.what = "the sound stops 2 s before the pictures", .soundEndMs = 18000, .silenceMs = 2000},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviWriter writer;
    std::string error;
    const std::string path = (dir / ("sound" + std::to_string(index++) + ".avi")).string();
    ASSERT_TRUE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error)) << error;
    const auto away = [&](std::int64_t t) {
      return c.outageFromMs >= 0 && t >= c.outageFromMs && t < c.outageFromMs + 3000;
    };
    for (std::int64_t t = 0; t < 20000; t += test_support::kSoundBlockMs) {
      if (away(t)) continue;
      if (t % 100 == 0 && t < c.picturesEndMs) {
        ASSERT_TRUE(writer.WriteVideoAt(t, test_support::NumberedPicture(jpeg, static_cast<int>(t / 100)), t));
      }
      if (t >= c.soundEndMs) continue;
      const bool held = c.soundHeldFromMs >= 0 && t >= c.soundHeldFromMs && t < c.soundHeldFromMs + 1000;
      if (held) continue;
      // A block of sound is sent when its 20 ms are over.
      const std::int64_t sent = t + test_support::kSoundBlockMs;
      if (c.soundHeldFromMs >= 0 && t == c.soundHeldFromMs + 1000) {
        // What was held comes now, before the sound of this moment.
        for (std::int64_t late = c.soundHeldFromMs; late < t; late += test_support::kSoundBlockMs) {
          ASSERT_TRUE(writer.WriteAudioAt(sent, test_support::NumberedSound(static_cast<int>(late / 20))));
        }
      }
      ASSERT_TRUE(writer.WriteAudioAt(sent, test_support::NumberedSound(static_cast<int>(t / 20))));
    }
    EXPECT_TRUE(writer.Close());

    const test_support::FileTimeline file = test_support::ReadTimeline(path);
    ASSERT_TRUE(file.opened);
    EXPECT_NEAR(file.videoEndMs, 20000, 100) << "the picture track goes on as long as the sound";
    EXPECT_NEAR(file.soundEndMs, 20000, 100) << "the sound ends with the pictures";
    EXPECT_NEAR(file.soundEndMs, file.videoEndMs, 50) << "within half a frame";
    EXPECT_NEAR(file.silenceMs, c.silenceMs, 100) << "silence only where the sound was missing";
    const std::vector<std::int64_t> offsets = file.SoundOffsets(10);
    ASSERT_GT(offsets.size(), 100u);
    // Held sound that comes after the silence is dropped, and nothing after
    // it moves. By their arrivals alone the first 20 ms of it cannot be told
    // from the sound of that moment, which came with it: one block lands
    // there, in the place of the one that came with it.
    const auto astray = std::count_if(offsets.begin(), offsets.end(), [](std::int64_t o) { return o != 0; });
    EXPECT_LE(astray, c.soundHeldFromMs >= 0 ? 1 : 0) << "every sound where its picture is";
  }
  std::filesystem::remove_all(dir);
}

// A camera that stamps its pictures when it sends them ten at once: the
// pictures of a burst wait for the burst that ends them. When the pictures
// stop and the sound goes on, they and the sound behind them go into the
// file within seconds, not at its close, and the file then plays as long
// as the sound with every picture in it.
TEST(AviWriterTest, PicturesHeldForTheirPileAreWrittenWhenTheSoundGoesOnWithoutThem) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-held-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();
  const std::string path = (dir / "held.avi").string();
  AviWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error)) << error;
  constexpr int kBursts = 3;
  constexpr std::int64_t kSoundMs = 9000;
  for (std::int64_t t = 0; t < kSoundMs; t += test_support::kSoundBlockMs) {
    const std::int64_t burstEnd = (t / 1000 + 1) * 1000;
    if (t % 1000 == 0 && t < kBursts * 1000) {
      // Ten pictures at once, all stamped with the time they are sent.
      for (int i = 0; i < 10; ++i) {
        const int number = static_cast<int>(t / 100) + i;
        ASSERT_TRUE(writer.WriteVideoAt(burstEnd, test_support::NumberedPicture(jpeg, number), burstEnd));
      }
    }
    ASSERT_TRUE(writer.WriteAudioAt(t < kBursts * 1000 ? burstEnd : t + test_support::kSoundBlockMs,
                                    test_support::NumberedSound(static_cast<int>(t / 20))));
  }
  EXPECT_EQ(writer.VideoFrames(), kBursts * 10) << "every picture written before the close";
  EXPECT_GE(writer.AudioSamples(), (kSoundMs - 1000) * 8) << "and the sound after them";
  EXPECT_TRUE(writer.Close());
  const test_support::FileTimeline file = test_support::ReadTimeline(path);
  ASSERT_TRUE(file.opened);
  ASSERT_GE(file.pictures.size(), static_cast<std::size_t>(kBursts * 10));
  for (int i = 0; i < kBursts * 10; ++i) EXPECT_EQ(file.pictures[static_cast<std::size_t>(i)].number, i);
  EXPECT_NEAR(file.soundEndMs, kSoundMs, 100);
  EXPECT_NEAR(file.videoEndMs, file.soundEndMs, 100) << "the last picture shown on to the sound's end";
  std::filesystem::remove_all(dir);
}

// Sound and picture stay on one clock: a camera out for three seconds has
// the sound's gap filled with silence up to the picture time.
TEST(AviWriterTest, TheSoundOfAGapIsSilence) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-gap-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto jpeg = TestJpeg();
  const std::vector<std::uint8_t> samples(800, 0xFF);  // sound for one picture's time
  AviWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open((dir / "sub" / "gap.avi").string(), {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error))
      << error;
  for (std::int64_t t : {0LL, 100LL, 200LL, 3300LL, 3400LL}) {
    EXPECT_TRUE(writer.WriteVideoAt(t, jpeg, t));
    EXPECT_TRUE(writer.WriteAudioAt(t, samples));
  }
  EXPECT_EQ(writer.AudioSamples(), 3500 * 8);
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.Close());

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
      failed = !writer.WriteVideoAt(t, jpeg, t) || !writer.WriteAudioAt(t, samples);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(seen.refused);
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.Failure(), "no room on the drive");
    EXPECT_FALSE(writer.WriteVideoAt(t, jpeg, t)) << "nothing more after the failure";
    EXPECT_FALSE(writer.WriteAudioAt(t, samples));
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

// A frame rate is what a camera declares: one that no camera sends would put
// thousands of empty frames between two pictures, each an index entry held
// until the file closes, and make a minute's file play for hours.
TEST(AviWriterTest, AFrameRateNoCameraSendsIsRefused) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-writer-rate-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  for (const int rate : {0, -5, 121, 65535}) {
    AviWriter writer;
    std::string error;
    const std::string path = (dir / ("rate" + std::to_string(rate) + ".avi")).string();
    EXPECT_FALSE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, rate, true, 8000}, &error)) << rate;
    EXPECT_EQ(error, "frame rate " + std::to_string(rate) + " outside 1-120");
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing made";
  }
  for (const int rate : {1, 120}) {
    AviWriter writer;
    std::string error;
    const std::string path = (dir / ("rate" + std::to_string(rate) + ".avi")).string();
    ASSERT_TRUE(writer.Open(path, {VideoCodec::kMjpeg, 64, 48, rate, true, 8000}, &error)) << error;
    for (std::int64_t t = 0; t < 2000; t += 100) ASSERT_TRUE(writer.WriteVideoAt(t, TestJpeg(), t));
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(test_support::ReadTimeline(path).frameRate, rate);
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

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a killed writer left is finished as a close would have: its pictures
// stay, with an index and the counts, and a file with only its header goes.
// Whole files and files of another kind are left as they are.
TEST(AviFinishTest, AFileAKilledWriterLeftOpenIsFinishedOrRemoved) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-finish-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Case {
    int pictures;
    UnclosedAvi result;
  };
  for (const Case c :
       {Case{0, UnclosedAvi::kRemoved}, Case{1, UnclosedAvi::kFinished}, Case{12, UnclosedAvi::kFinished}}) {
    SCOPED_TRACE(c.pictures);
    const std::string path = (dir / ("killed" + std::to_string(c.pictures) + ".avi")).string();
    test_support::WriteAviAndDie(path, c.pictures);
    ASSERT_TRUE(std::filesystem::exists(path));
    if (c.pictures == 0) {
      EXPECT_LE(test_support::RunFfprobe(path).frames, 0) << "a header alone: nothing to show";
    }
    std::string error;
    const auto recordedUntil = std::filesystem::last_write_time(path) - std::chrono::minutes(5);
    std::filesystem::last_write_time(path, recordedUntil);  // killed a while before the finish
    EXPECT_EQ(FinishUnclosedAvi(path, &error), c.result) << error;
    if (c.result == UnclosedAvi::kRemoved) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_EQ(std::filesystem::last_write_time(path), recordedUntil) << "the time the recording ended stays";
    const test_support::Probe probe = test_support::RunFfprobe(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, c.pictures);
    EXPECT_NEAR(probe.duration, c.pictures / 10.0, 0.01) << "the counts are in the header";
    AVFormatContext* context = nullptr;
    ASSERT_GE(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    EXPECT_EQ(avformat_index_get_entries_count(context->streams[0]), c.pictures) << "the index is whole";
    EXPECT_GE(av_seek_frame(context, 0, 0, AVSEEK_FLAG_BACKWARD), 0);
    avformat_close_input(&context);
    EXPECT_EQ(static_cast<int>(ReadPackets(path).videoPts.size()), c.pictures);
    const std::string finished = Contents(path);
    EXPECT_EQ(FinishUnclosedAvi(path, &error), UnclosedAvi::kWhole) << "finished once";
    EXPECT_EQ(Contents(path), finished);
  }

  // A picture cut off on its way to the drive: the ones before it stay.
  const std::string cut = (dir / "cut.avi").string();
  test_support::WriteAviAndDie(cut, 6);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 100);
  std::string error;
  EXPECT_EQ(FinishUnclosedAvi(cut, &error), UnclosedAvi::kFinished) << error;
  const test_support::Probe probe = test_support::RunFfprobe(cut);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.frames, 5);

  // A file closed by its writer, and files of other kinds, are not touched.
  const std::string whole = (dir / "whole.avi").string();
  {
    AviWriter writer;
    ASSERT_TRUE(writer.Open(whole, {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error)) << error;
    ASSERT_TRUE(writer.WriteVideoAt(0, TestJpeg(), 0));
    ASSERT_TRUE(writer.Close());
  }
  const std::string other = (dir / "other.avi").string();
  std::ofstream(other, std::ios::binary) << std::string("RIFF\xff\xff\xff\xffWAVEfmt ", 16) << std::string(64, 'x');
  const std::string text = (dir / "text.avi").string();
  std::ofstream(text) << "not a video";
  for (const auto& [path, result] : {std::pair{whole, UnclosedAvi::kWhole}, std::pair{other, UnclosedAvi::kLeft},
                                     std::pair{text, UnclosedAvi::kLeft}}) {
    const std::string before = Contents(path);
    EXPECT_EQ(FinishUnclosedAvi(path, &error), result) << path;
    EXPECT_EQ(Contents(path), before) << path;
  }
  EXPECT_EQ(FinishUnclosedAvi((dir / "missing.avi").string(), &error), UnclosedAvi::kFailed);
  std::filesystem::remove_all(dir);
}

// A finish cut short after the movi list got its size but before the file
// got its own is done again by the next one, to the same file.
TEST(AviFinishTest, AFinishCutShortBeforeTheFilesSizeIsDoneAgain) {
  const auto dir = std::filesystem::temp_directory_path() / ("avi-finish-cut-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "killed.avi").string();
  test_support::WriteAviAndDie(path, 12);
  std::string error;
  ASSERT_EQ(FinishUnclosedAvi(path, &error), UnclosedAvi::kFinished) << error;
  const std::string finished = Contents(path);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4);
    file.write("\xff\xff\xff\xff", 4);  // the size a file carries while open
  }
  EXPECT_EQ(FinishUnclosedAvi(path, &error), UnclosedAvi::kFinished) << error;
  EXPECT_TRUE(Contents(path) == finished) << "the same index and counts";
  EXPECT_EQ(test_support::RunFfprobe(path).frames, 12);
  std::filesystem::remove_all(dir);
}

// A drive mounted read-only: the closed files on it are whole, as anywhere
// else; only a file left open, which would need writing, fails.
TEST(AviFinishTest, AClosedFileOnAReadOnlyDriveIsWhole) {
  const std::string unavailable = test_support::SmallDrive::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  const auto dir = std::filesystem::temp_directory_path() / ("avi-finish-ro-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    test_support::SmallDrive drive(dir, 4);
    ASSERT_TRUE(drive.Mounted()) << drive.Error();
    const std::string whole = (dir / "whole.avi").string();
    const std::string killed = (dir / "killed.avi").string();
    std::string error;
    {
      AviWriter writer;
      ASSERT_TRUE(writer.Open(whole, {VideoCodec::kMjpeg, 64, 48, 10, true, 8000}, &error)) << error;
      ASSERT_TRUE(writer.WriteVideoAt(0, TestJpeg(), 0));
      ASSERT_TRUE(writer.Close());
    }
    test_support::WriteAviAndDie(killed, 3);
    ASSERT_TRUE(drive.MakeReadOnly());
    EXPECT_EQ(FinishUnclosedAvi(whole, &error), UnclosedAvi::kWhole) << error;
    EXPECT_EQ(FinishUnclosedAvi(killed, &error), UnclosedAvi::kFailed);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::media
