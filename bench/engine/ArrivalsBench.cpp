// What a recording keeps of a camera whose pictures and sound arrive in
// bursts, after stalls or late, and of cameras that lie about their rate or
// their clock: for each way of arriving, the share of the pictures sent at
// the declared rate that the file holds, how long the file plays against the
// time it recorded, and where its sound ends against its pictures.
//
// Through the writer: a minute of each arrival pattern of the recorder's
// tests (tests/support/ArrivalPatterns.h), numbered pictures and sound
// handed to the AVI writer with their arrival times, no waiting; the file
// then tells where each picture and each sound block landed.
//
// End to end: simulated cameras on loopback, declared and sent 10 pictures
// a second with G.711 sound, their network made to hand the pictures over
// in bursts, after stalls or late (camsim's switches), or the camera made to
// send too fast, run its clock fast or stray, or announce 65,535 pictures a
// second; one recording of --seconds through the device library from each,
// all at once. One more stops the library's own thread that reads the
// camera for 1.5 s every 10 s (a callback that sleeps on a camera event).
//
// Usage: bench_arrivals [--seconds N] [--writer-only]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/support/Usage.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/Camera.h"
#include "sim/camsim/TestPicture.h"
#include "tests/support/ArrivalPatterns.h"
#include "tests/support/SmallCamera.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDeclared = 10;

// ---- through the writer ----

void RunThroughTheWriter(const fs::path& dir) {
  platform::media::JpegEncoder encoder(64, 48, 6);
  camsim::YuvPicture yuv = camsim::MakePicture(64, 48);
  camsim::RenderTestPicture({"t", 1, true, 0, 0, 10, {}}, yuv);
  const std::vector<std::uint8_t> jpeg = encoder.Encode(yuv);
  constexpr std::int64_t kRecordedMs = 60000;
  std::printf("Through the AVI writer, a minute of each, declared 10 pictures a second, G.711 sound:\n\n");
  std::printf(
      "| arrivals | pictures kept of those within the rate | plays s | sound ends against the picture ms |"
      " each picture's sound ms |\n|---|---|---|---|---|\n");
  int index = 0;
  for (const test_support::ArrivalPattern& pattern : test_support::ArrivalPatterns()) {
    const std::string path = (dir / ("writer" + std::to_string(index++) + ".avi")).string();
    platform::media::AviWriter writer;
    std::string error;
    if (!writer.Open(path, {platform::media::VideoCodec::kMjpeg, 64, 48, kDeclared, true, 8000}, &error)) {
      std::printf("| %s | cannot open: %s | | | |\n", pattern.name, error.c_str());
      continue;
    }
    int sent = 0;
    for (const test_support::Arrival& item : test_support::Arrivals(pattern, kRecordedMs)) {
      if (item.picture) {
        writer.WriteVideoAt(item.arrivalMs, test_support::NumberedPicture(jpeg, item.number), item.cameraMs);
        ++sent;
      } else {
        writer.WriteAudioAt(item.arrivalMs, test_support::NumberedSound(item.number));
      }
    }
    writer.Close();
    const test_support::FileTimeline file = test_support::ReadTimeline(path);
    const int withinRate = std::min<int>(sent, static_cast<int>((kRecordedMs - pattern.fileFromMs) * kDeclared / 1000));
    const std::vector<std::int64_t> offsets = file.SoundOffsets(pattern.sendRate);
    const auto [earliest, latest] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("| %s | %zu/%d | %.2f | %+lld | %lld to %+lld |\n", pattern.name, file.pictures.size(), withinRate,
                static_cast<double>(file.videoEndMs) / 1000, static_cast<long long>(file.soundEndMs - file.videoEndMs),
                offsets.empty() ? 0LL : static_cast<long long>(*earliest),
                offsets.empty() ? 0LL : static_cast<long long>(*latest));
    std::fflush(stdout);
  }
  std::printf("\n");
}

// ---- end to end ----

struct FileFacts {
  bool opened = false;
  int pictures = 0;  // video packets that hold a picture
  double videoSeconds = 0;
  double soundSeconds = 0;
  double frameRate = 0;
};

FileFacts ReadFile(const std::string& path) {
  FileFacts facts;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return facts;
  facts.opened = avformat_find_stream_info(context, nullptr) >= 0;
  std::int64_t soundBytes = 0;
  std::int64_t videoEnd = 0;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    const AVStream* stream = context->streams[packet->stream_index];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (packet->size > 0) ++facts.pictures;
      videoEnd = std::max(videoEnd, packet->pts + 1);
      facts.frameRate = av_q2d(stream->avg_frame_rate);
      if (facts.frameRate > 0) facts.videoSeconds = static_cast<double>(videoEnd) * av_q2d(stream->time_base);
    } else {
      soundBytes += packet->size;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  facts.soundSeconds = static_cast<double>(soundBytes) / 8000;
  return facts;
}

struct Run {
  const char* what;
  camsim::CameraConfig config;
  bool stallReading = false;  // the library's reading thread stops 1.5 s every 10 s
};

// The status callbacks of one run's handle.
struct RunLog {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool stopped = false;
  Clock::time_point startedAt;
  Clock::time_point stoppedAt;
  bool stallOnMotion = false;

  static int Callback(intptr_t context, int code, intptr_t, intptr_t) {
    auto* log = reinterpret_cast<RunLog*>(context);
    if (code == KERROWIN_EVENT_MOTION_START && log->stallOnMotion) std::this_thread::sleep_for(1500ms);
    std::lock_guard lock(log->mutex);
    if (code == KERROWIN_EVENT_RECORD_STARTED && !log->started) {
      log->started = true;
      log->startedAt = Clock::now();
    }
    if (code == KERROWIN_EVENT_RECORD_STOPPED || code == KERROWIN_EVENT_RECORD_FAILED) {
      log->stopped = true;
      log->stoppedAt = Clock::now();
    }
    log->changed.notify_all();
    return 0;
  }
};

camsim::CameraConfig DeclaredCamera() {
  camsim::CameraConfig config = test_support::SmallCamera();
  config.frameRate = kDeclared;
  return config;
}

std::vector<Run> EndToEndRuns() {
  std::vector<Run> runs;
  auto add = [&](const char* what, auto change, bool stallReading = false) {
    camsim::CameraConfig config = DeclaredCamera();
    change(config);
    runs.push_back({what, config, stallReading});
  };
  add("steady", [](camsim::CameraConfig&) {});
  add("10 at once then a 1-s pause (each second's pictures 1 s late)",
      [](camsim::CameraConfig& c) { c.burstPictures = 10; });
  add("a 600-ms stall every 5 s", [](camsim::CameraConfig& c) { c.stallMs = 600; });
  add("a 1-s stall every 10 s", [](camsim::CameraConfig& c) {
    c.stallMs = 1000;
    c.stallEverySeconds = 10;
  });
  add("a 3.5-s stall every 15 s", [](camsim::CameraConfig& c) {
    c.stallMs = 3500;
    c.stallEverySeconds = 15;
  });
  add("a 5-s stall every 20 s", [](camsim::CameraConfig& c) {
    c.stallMs = 5000;
    c.stallEverySeconds = 20;
  });
  add("a 6-s stall every 20 s", [](camsim::CameraConfig& c) {
    c.stallMs = 6000;
    c.stallEverySeconds = 20;
  });
  add("random 0-300 ms delay", [](camsim::CameraConfig& c) { c.randomDelayMs = 300; });
  add("a camera clock straying 10 s", [](camsim::CameraConfig& c) { c.clockJitterMs = 10000; });
  add("five times the declared rate", [](camsim::CameraConfig& c) { c.sendRate = 50; });
  add("a clock three times fast", [](camsim::CameraConfig& c) { c.clockSpeedPercent = 300; });
  add("announces 65,535 a second, sends 10", [](camsim::CameraConfig& c) {
    c.frameRate = 65535;
    c.sendRate = kDeclared;
  });
  add(
      "the library's reading thread stopped 1.5 s every 10 s", [](camsim::CameraConfig&) {}, true);
  return runs;
}

bool RunEndToEnd(const fs::path& dir, int seconds) {
  if (KerrowinInit() == 0) return false;
  KerrowinConfigure(2, -1, 1);
  std::vector<Run> runs = EndToEndRuns();
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  std::vector<std::unique_ptr<RunLog>> logs;
  std::vector<KerrowinHandle> handles;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto camera = std::make_unique<camsim::Camera>(runs[i].config);
    std::string error;
    if (!camera->Start(&error)) {
      std::fprintf(stderr, "bench_arrivals: camera: %s\n", error.c_str());
      return false;
    }
    auto log = std::make_unique<RunLog>();
    log->stallOnMotion = runs[i].stallReading;
    TNetLoginInfo info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.address, "127.0.0.1", sizeof info.address - 1);
    info.port = camera->DevicePort();
    info.httpPort = camera->HttpPort();
    info.streamType = KERROWIN_STREAM_MAIN;
    std::strncpy(info.loginName, "qelwo", sizeof info.loginName - 1);
    std::strncpy(info.password, "qelwo", sizeof info.password - 1);
    info.channelNo = 1;
    info.context = reinterpret_cast<intptr_t>(log.get());
    info.callback = &RunLog::Callback;
    handles.push_back(KerrowinLogin(&info, 0));
    cameras.push_back(std::move(camera));
    logs.push_back(std::move(log));
    paths.push_back((dir / ("camera" + std::to_string(i) + ".avi")).string());
  }
  // Connected and a few seconds of pictures in (the rate of the camera
  // that announces none a camera sends is counted meanwhile).
  const auto settle = Clock::now() + 5s;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    while (Clock::now() < settle && KerrowinGetState(handles[i]) != KERROWIN_STATE_CONNECTED) {
      std::this_thread::sleep_for(20ms);
    }
  }
  std::this_thread::sleep_until(settle);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (KerrowinStartRecord(handles[i], paths[i].c_str(), seconds) != 1) {
      std::fprintf(stderr, "bench_arrivals: %s: the recording did not start\n", runs[i].what);
    }
  }
  // The reading thread's stalls: a motion event every 10 s of the recording.
  std::atomic<bool> done{false};
  std::thread motion([&] {
    auto next = Clock::now() + 2s;
    while (!done) {
      std::this_thread::sleep_until(next);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].stallReading) cameras[i]->RaiseMotionStart(1);
      }
      next += 10s;
      while (!done && Clock::now() < next) std::this_thread::sleep_for(50ms);
    }
  });
  for (auto& log : logs) {
    std::unique_lock lock(log->mutex);
    log->changed.wait_for(lock, std::chrono::seconds(seconds + 30), [&] { return log->stopped; });
  }
  done = true;
  motion.join();
  for (KerrowinHandle handle : handles) KerrowinClose(handle);
  KerrowinUninit();
  cameras.clear();

  std::printf(
      "End to end through the device protocol, a %d-s file of each, declared 10 pictures a second,"
      " G.711 sound:\n\n",
      seconds);
  std::printf(
      "| arrivals | pictures kept of those within the rate | recorded s | plays s | file's rate |"
      " sound ends against the picture ms |\n|---|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const FileFacts facts = ReadFile(paths[i]);
    double recorded = 0;
    {
      std::lock_guard lock(logs[i]->mutex);
      if (logs[i]->started && logs[i]->stopped) {
        recorded = std::chrono::duration<double>(logs[i]->stoppedAt - logs[i]->startedAt).count();
      }
    }
    if (!facts.opened) {
      std::printf("| %s | no file | | | | |\n", runs[i].what);
      continue;
    }
    const int withinRate = static_cast<int>(facts.videoSeconds * kDeclared + 0.5);
    std::printf("| %s | %d/%d | %.2f | %.2f | %.0f | %+.0f |\n", runs[i].what, facts.pictures, withinRate, recorded,
                facts.videoSeconds, facts.frameRate, (facts.soundSeconds - facts.videoSeconds) * 1000);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: bench_arrivals [--seconds N] [--writer-only]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  int seconds = 60;
  bool writerOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--writer-only") {
      writerOnly = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds < 12 || seconds > 3600) return bench::RefuseOptions(kUsage);
    } else {
      return bench::RefuseOptions(kUsage);
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("bench-arrivals-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  RunThroughTheWriter(dir);
  const bool ok = writerOnly || RunEndToEnd(dir, seconds);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
