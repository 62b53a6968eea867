// The recording and alarm engine under load, against simulated cameras on
// loopback and a real recording tree on disk.
//
// Alarm latency: 64 channels (16 cameras of four, sub streams of 160 x 120 at
// 5 pictures a second) raise motion at once, round after round. Each event is
// timed from the camera raising it to the device library's status callback
// (the library alone) and to the end of the user-interface thread's handling
// of its WM_ALARM_EVENT (the engine: the callback's message, the repeat filter
// of the alarm queue, the scheme's alarm recording started in the library and
// the Alarm row written). The longest single message the user-interface thread
// handled meanwhile is its longest stall.
//
// Cyclic deletion: a day folder of 10,000 recording files on a full drive; the
// disk timer's handler (the scan and the queueing), the time until the delete
// worker's WM_FOLDER_DELETED is handled, and the wait of a heartbeat posted to
// the user-interface thread every millisecond meanwhile; beside `rm -rf` of
// the same tree.
//
// Usage: bench_engine [--cameras N] [--rounds N] [--files N] [--deletions N]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/support/BenchAppRoot.h"
#include "client/devices/AlarmEventQueue.h"
#include "client/devices/AlarmRecord.h"
#include "client/devices/AlarmSchemeStore.h"
#include "client/devices/AppServices.h"
#include "client/devices/DbFunctions.h"
#include "client/devices/DefaultDeviceLogin.h"
#include "client/devices/DeviceMng.h"
#include "client/devices/DeviceNodes.h"
#include "client/devices/DeviceRecord.h"
#include "client/devices/IDevice.h"
#include "client/devices/IniFile.h"
#include "client/devices/NodeUid.h"
#include "client/devices/WindowMessages.h"
#include "client/shell/DeviceEventCallback.h"
#include "client/shell/engine/Engine.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/media/VideoSink.h"
#include "platform/msg/ManualPumpQueue.h"
#include "platform/msg/MessageTarget.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"
#include "sim/camsim/Camera.h"
#include "tests/support/SmallCamera.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChannelsPerCamera = 4;
constexpr unsigned kHeartbeat = 0x7F01;  // a message id of the bench's own

struct Options {
  int cameras = 16;
  int rounds = 10;
  int files = 10000;
  int deletions = 5;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) return false;
    if (std::strcmp(argv[i], "--cameras") == 0) {
      options.cameras = value;
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      options.rounds = value;
    } else if (std::strcmp(argv[i], "--files") == 0) {
      options.files = value;
    } else if (std::strcmp(argv[i], "--deletions") == 0) {
      options.deletions = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  return values[index];
}

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

class BenchServices final : public AppServices {
 public:
  explicit BenchServices(fs::path root) : root_(std::move(root)) {
    platform::sys::CopyToField(config_.RecDisk, sizeof config_.RecDisk, "C");
    config_.ReservedSpace = 100;
    config_.PackaginTime = 30;
  }
  int LanguageId() const override { return 1033; }
  fs::path AppRoot() const override { return root_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return {"bench", 1, 0x3F, 1}; }

 private:
  fs::path root_;
  CIniFile language_;
  AppConfig config_;
};

class CountingSink : public platform::media::VideoSink {
 public:
  platform::media::FrameSize WantedSize() const override { return {160, 120}; }
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame>) override { ++frames; }
  std::atomic<long> frames{0};
};

// When each channel's motion was raised and reached the library's callback,
// by the channel's node uid; written by the raising thread and the library's
// threads, read once a round is over.
struct EventTimes {
  std::map<int, std::size_t> indexOfUid;  // fixed before the cameras connect
  std::vector<std::atomic<std::int64_t>> raised;
  std::vector<std::atomic<std::int64_t>> called;
  explicit EventTimes(std::size_t channels) : raised(channels), called(channels) {}
};
EventTimes* g_times = nullptr;

// The library's status callback: the time of a motion event, then the
// program's own callback, which posts it to the window.
int TimedCallback(std::intptr_t context, int code, std::intptr_t valueA, std::intptr_t valueB) {
  if (code == KERROWIN_EVENT_MOTION_START && g_times != nullptr) {
    const auto found = g_times->indexOfUid.find(static_cast<int>(valueB));
    if (found != g_times->indexOfUid.end()) g_times->called[found->second] = NowNs();
  }
  return DeviceEventCallback(context, code, valueA, valueB);
}

// The main window's part: every message to the engine, each timed; the
// heartbeat's wait kept. User-interface thread only.
class Window : public platform::msg::MessageReceiver {
 public:
  std::intptr_t OnMessage(platform::msg::Message& message) override {
    const std::int64_t start = NowNs();
    if (message.id == kHeartbeat) {
      waitsMs.push_back((start - message.lParam) / 1e6);
      return 0;
    }
    std::intptr_t result = 0;
    if (engine != nullptr && engine->HandlesMessage(message.id))
      result = engine->OnMessage(message.id, message.wParam, message.lParam);
    const std::int64_t end = NowNs();
    longestMs = std::max(longestMs, (end - start) / 1e6);
    if (message.id == WM_ALARM_EVENT && message.wParam != 0) {
      handled[reinterpret_cast<const AlarmRecord*>(message.wParam)->channel] = end;
    }
    if (message.id == WM_FOLDER_DELETED) ++deleted;
    return result;
  }
  platform::msg::TargetHandle Handle() const { return target_.handle(); }
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      queue_->WaitAndPump(1ms);
    }
    return true;
  }

  CEngine* engine = nullptr;
  std::map<int, std::int64_t> handled;  // uid -> when its WM_ALARM_EVENT was handled
  double longestMs = 0;
  std::vector<double> waitsMs;
  int deleted = 0;

 private:
  std::shared_ptr<platform::msg::ManualPumpQueue> queue_ = std::make_shared<platform::msg::ManualPumpQueue>();
  platform::msg::ScopedTarget target_{*this, queue_};
};

struct Fleet {
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  std::vector<CChannel*> channels;
  std::vector<std::unique_ptr<CountingSink>> sinks;
};

bool StartFleet(const Options& options, CDeviceMng& registry, Fleet& fleet) {
  for (int k = 0; k < options.cameras; ++k) {
    camsim::CameraConfig config =
        test_support::SmallCamera("127.0.0." + std::to_string(161 + k), kChannelsPerCamera);
    config.name = "cam" + std::to_string(k + 1);
    config.frameRate = 5;
    config.audio = false;
    auto camera = std::make_unique<camsim::Camera>(config);
    std::string error;
    if (!camera->Start(&error)) {
      std::fprintf(stderr, "bench_engine: camera %s: %s\n", config.address.c_str(), error.c_str());
      return false;
    }
    TDeviceRecord record;
    record.Type = NODE_TYPE_CAMERA;
    record.ID = k + 1;
    record.ChannelNum = kChannelsPerCamera;
    platform::sys::CopyToField(record.IP, sizeof record.IP, config.address);
    record.Port = camera->DevicePort();
    record.HttpPort = camera->HttpPort();
    platform::sys::CopyToField(record.Name, sizeof record.Name, config.name);
    platform::sys::CopyToField(record.LoginName, sizeof record.LoginName, kShippedDeviceLoginName);
    platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw, kShippedDevicePassword);
    record.Ext[EXT_NODE_UID] = NextNodeUID();
    auto cameraNode = std::make_unique<CIPCamera>(record);
    CIPCamera* cameraPtr = cameraNode.get();
    registry.AddDevice(std::move(cameraNode));
    for (int c = 1; c <= kChannelsPerCamera; ++c) {
      TDeviceRecord channelRecord;
      channelRecord.ID = 1000 + k * kChannelsPerCamera + c;
      channelRecord.ChannelNo = c;
      channelRecord.StreamType = KERROWIN_STREAM_SUB;
      channelRecord.Ext[EXT_NODE_UID] = NextNodeUID();
      channelRecord.Ext[EXT_MOTION_SCHEME] = 1;
      auto channel = std::make_unique<CChannel>(channelRecord);
      channel->SetParent(cameraPtr);
      fleet.channels.push_back(channel.get());
      registry.AddDevice(std::move(channel));
    }
    fleet.cameras.push_back(std::move(camera));
  }
  return true;
}

struct AlarmResult {
  std::vector<double> libraryMs;
  std::vector<double> engineMs;
  double longestStallMs = 0;
  int lost = 0;
};

AlarmResult RunAlarms(const Options& options, Fleet& fleet, Window& window, platform::sys::FakeClock& clock) {
  AlarmResult result;
  EventTimes& times = *g_times;
  for (CChannel* channel : fleet.channels) {
    fleet.sinks.push_back(std::make_unique<CountingSink>());
    channel->OpenVideo(fleet.sinks.back().get());
  }
  const bool connected = window.PumpUntil(
      [&] {
        return std::all_of(fleet.sinks.begin(), fleet.sinks.end(), [](const auto& sink) { return sink->frames > 0; });
      },
      60s);
  if (!connected) std::fprintf(stderr, "bench_engine: not every channel shows pictures\n");
  window.PumpUntil([] { return false; }, 1s);  // the connection events and the clock requests
  window.longestMs = 0;

  for (int round = 0; round < options.rounds; ++round) {
    clock.AdvanceMs(60000);  // past the alarm queue's repeat filter
    window.handled.clear();
    for (std::size_t i = 0; i < fleet.channels.size(); ++i) {
      times.raised[i] = 0;
      times.called[i] = 0;
    }
    for (std::size_t i = 0; i < fleet.channels.size(); ++i) {
      times.raised[i] = NowNs();
      fleet.cameras[i / kChannelsPerCamera]->RaiseMotionStart(static_cast<int>(i % kChannelsPerCamera) + 1);
    }
    window.PumpUntil([&] { return window.handled.size() == fleet.channels.size(); }, 10s);
    for (std::size_t i = 0; i < fleet.channels.size(); ++i) {
      const auto found = window.handled.find(fleet.channels[i]->GetNodeUID());
      if (times.called[i] == 0 || found == window.handled.end()) {
        ++result.lost;
        continue;
      }
      result.libraryMs.push_back((times.called[i] - times.raised[i]) / 1e6);
      result.engineMs.push_back((found->second - times.raised[i]) / 1e6);
    }
    // The alarm recordings (1 s each) end before the next round.
    window.PumpUntil(
        [&] {
          return std::none_of(fleet.channels.begin(), fleet.channels.end(),
                              [](const CChannel* c) { return c->IsAlarmRecording(); });
        },
        10s);
    window.PumpUntil([] { return false; }, 300ms);
  }
  result.longestStallMs = window.longestMs;
  for (CChannel* channel : fleet.channels) channel->CloseVideo();
  return result;
}

void MakeDay(const fs::path& day, int files) {
  fs::create_directories(day);
  const std::string content(1024, 'r');
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "192.0.2.5_554_CH01_%02d_%02d_%02d.avi", i / 3600 % 24, i / 60 % 60, i % 60);
    std::ofstream(day / (std::to_string(i / 3600) + "_" + name)) << content;
  }
}

struct DeletionResult {
  std::vector<double> handlerMs;
  std::vector<double> totalMs;
  std::vector<double> waitsMs;
  std::vector<double> rmMs;
};

DeletionResult RunDeletions(const Options& options, CEngine& engine, Window& window, const fs::path& normalTree,
                            std::atomic<std::uint64_t>& freeMB) {
  DeletionResult result;
  const fs::path day = normalTree / "Gate(192.0.2.5_554)" / "2024_01_03";
  freeMB = 10;
  for (int run = 0; run < options.deletions; ++run) {
    MakeDay(day, options.files);
    ::sync();
    window.waitsMs.clear();
    const int deletedBefore = window.deleted;
    std::atomic<bool> beating{true};
    std::thread heartbeat([&] {
      while (beating) {
        platform::msg::PostTargetMessage(window.Handle(), kHeartbeat, 0, static_cast<std::intptr_t>(NowNs()));
        std::this_thread::sleep_for(1ms);
      }
    });
    const auto start = Clock::now();
    engine.OnTimer(CEngine::kDiskTimer);
    result.handlerMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const bool done = window.PumpUntil([&] { return window.deleted > deletedBefore; }, 120s);
    result.totalMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    beating = false;
    heartbeat.join();
    window.PumpUntil([] { return false; }, 20ms);
    if (!done || fs::exists(day)) std::fprintf(stderr, "bench_engine: the day folder was not deleted\n");
    result.waitsMs.insert(result.waitsMs.end(), window.waitsMs.begin(), window.waitsMs.end());

    MakeDay(day, options.files);
    ::sync();
    const auto rmStart = Clock::now();
    const std::string command = "rm -rf '" + day.string() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_engine: rm -rf failed\n");
    result.rmMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - rmStart).count());
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: bench_engine [--cameras N] [--rounds N] [--files N] [--deletions N]\n");
    return 2;
  }
  bench::BenchAppRoot app("engine");
  const std::optional<std::string> schema = platform::sys::ReadWholeFile(VISTREL_SOURCE_DIR "/data/schema.sql");
  if (!app.Opened() || !schema || !AppDatabase().ExecuteScript(*schema)) {
    std::fprintf(stderr, "bench_engine: no database in %s\n", app.Root().c_str());
    return 1;
  }
  const fs::path drive = app.Root() / "drive_C";
  fs::create_directories(drive);
  std::ofstream(app.Root() / "config" / "drives.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<Drives><Item letter=\"C\" path=\"" << drive.string()
      << "\"/></Drives>\r\n";

  BenchServices services(app.Root());
  SetAppServices(&services);
  AlarmSchemeStore schemes(services);
  schemes.Load();
  AlarmScheme recordOnly;
  recordOnly.ID = 1;
  recordOnly.Record = 1;
  recordOnly.Sound = recordOnly.Preview = recordOnly.Capture = 0;
  recordOnly.RecTime = 1;
  schemes.Update(1, recordOnly);

  Window window;
  AlarmEventQueue alarms;
  alarms.SetListener(window.Handle());
  alarms.Start();
  const auto wallNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  platform::sys::FakeClock clock(wallNow, 1000);
  std::atomic<std::uint64_t> freeMB{100000};

  CDeviceMng& registry = app.Registry();
  Fleet fleet;
  int status = 0;
  {
    EngineContext context;
    context.clock = &clock;
    context.registry = &registry;
    context.schemes = &schemes;
    context.alarms = &alarms;
    context.services = &services;
    context.appRoot = app.Root();
    context.freeSpace = [&freeMB](char) { return std::optional<std::uint64_t>(freeMB.load() << 20); };
    context.window = window.Handle();
    CEngine engine(std::move(context));
    window.engine = &engine;
    engine.Start();

    KerrowinInit();
    KerrowinConfigure(2, -1, 1);
    SetDeviceEventTarget(window.Handle());
    SetDeviceStatusCallback(&TimedCallback);
    if (!StartFleet(options, registry, fleet)) {
      status = 1;
    } else {
      EventTimes times(fleet.channels.size());
      for (std::size_t i = 0; i < fleet.channels.size(); ++i) times.indexOfUid[fleet.channels[i]->GetNodeUID()] = i;
      g_times = &times;
      const AlarmResult alarm = RunAlarms(options, fleet, window, clock);
      g_times = nullptr;
      const DeletionResult deletion =
          RunDeletions(options, engine, window, drive / "VistrelPath" / "Record" / "Normal", freeMB);

      std::printf("alarm latency, %zu channels at once, %d rounds (%zu events, %d lost)\n", fleet.channels.size(),
                  options.rounds, alarm.engineMs.size(), alarm.lost);
      std::printf("| path | p50 ms | p99 ms | max ms |\n|---|---|---|---|\n");
      std::printf("| camsim event to the library's callback | %.1f | %.1f | %.1f |\n", Percentile(alarm.libraryMs, 0.5),
                  Percentile(alarm.libraryMs, 0.99), Max(alarm.libraryMs));
      std::printf("| camsim event to WM_ALARM_EVENT handled (engine) | %.1f | %.1f | %.1f |\n",
                  Percentile(alarm.engineMs, 0.5), Percentile(alarm.engineMs, 0.99), Max(alarm.engineMs));
      std::printf("user-interface thread's longest message: %.1f ms\n\n", alarm.longestStallMs);

      std::printf("cyclic deletion of %d files, %d runs (medians; heartbeat over all runs, %zu beats)\n",
                  options.files, options.deletions, deletion.waitsMs.size());
      std::printf("| what | ms |\n|---|---|\n");
      std::printf("| disk timer's handler | %.2f |\n", Percentile(deletion.handlerMs, 0.5));
      std::printf("| until WM_FOLDER_DELETED handled | %.1f |\n", Percentile(deletion.totalMs, 0.5));
      std::printf("| rm -rf of the same tree | %.1f |\n", Percentile(deletion.rmMs, 0.5));
      std::printf("| heartbeat wait p50 / p99 / max | %.2f / %.2f / %.2f |\n", Percentile(deletion.waitsMs, 0.5),
                  Percentile(deletion.waitsMs, 0.99), Max(deletion.waitsMs));
    }
    SetDeviceStatusCallback(nullptr);
    SetDeviceEventTarget(platform::msg::kNoTarget);
    engine.Stop();
    alarms.Stop();
    window.engine = nullptr;
    fleet.cameras.clear();
    KerrowinUninit();
  }
  SetAppServices(nullptr);
  return status;
}
