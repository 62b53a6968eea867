// The recording and alarm engine under load, against simulated cameras on
// loopback and a real recording tree on disk.
//
// Alarm latency: 64 channels (16 cameras of four, sub streams of 160 x 120 at
// 10 pictures a second) raise motion at once, round after round, and then one
// channel at a time. Each event is timed from the camera raising it to the
// first complete video chunk of the alarm recording it starts, as libavformat
// reads the file (FirstChunkWatch.h). Each round runs twice: once with the
// device library alone, its status callback starting the alarm recording
// itself, and once through the engine (the callback's message, the alarm
// queue's repeat filter, WM_ALARM_EVENT with the scheme's alarm recording and
// the Alarm row). The difference is the engine's share. The longest single
// message the user-interface thread handled meanwhile is its longest stall.
//
// Cyclic deletion: a day folder of 10,000 recording files on a full drive; the
// disk timer's handler (the scan and the queueing), the time until the delete
// worker's WM_FOLDER_DELETED is handled, and the wait of a heartbeat posted to
// the user-interface thread every millisecond meanwhile; beside `rm -rf` of
// the same tree.
//
// Usage: bench_engine [--cameras N] [--rounds N] [--singles N] [--files N] [--deletions N]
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
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/engine/FirstChunkWatch.h"
#include "bench/support/BenchAppRoot.h"
#include "bench/support/Usage.h"
#include "client/devices/logs/AlarmEventQueue.h"
#include "client/devices/logs/AlarmRecord.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DeviceRecord.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/logs/OperationLog.h"
#include "client/devices/base/WindowMessages.h"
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
constexpr int kFrameRate = 10;
constexpr unsigned kHeartbeat = 0x7F01;  // a message id of the bench's own

struct Options {
  int cameras = 16;
  int rounds = 10;
  int singles = 40;
  int files = 10000;
  int deletions = 5;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    // Singles and deletions may be left out (0); everything else needs one.
    const bool mayBeZero = std::strcmp(argv[i], "--singles") == 0 || std::strcmp(argv[i], "--deletions") == 0;
    if (value < 0 || (value == 0 && !mayBeZero)) return false;
    if (std::strcmp(argv[i], "--cameras") == 0) {
      options.cameras = value;
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      options.rounds = value;
    } else if (std::strcmp(argv[i], "--singles") == 0) {
      options.singles = value;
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

// A channel whose connection the bench's library-alone rounds record on.
class BenchChannel : public CChannel {
 public:
  using CChannel::CChannel;
  KerrowinHandle LibraryHandle() const { return Handle(); }
};

// The alarm rounds' shared state: when each channel's motion was raised and
// reached the library's callback, by the channel's index (its node uid maps
// to it), and which alarm files to watch. The maps and handles are fixed
// before the rounds; the times are written by the raising thread and the
// library's threads and read once a round is over.
struct AlarmState {
  std::map<int, std::size_t> indexOfUid;
  std::vector<KerrowinHandle> handles;
  std::vector<std::atomic<std::int64_t>> raised;
  std::vector<std::atomic<std::int64_t>> called;
  std::string libraryFolder;               // where the library-alone rounds record
  std::atomic<bool> libraryRecords{false};  // this round: the callback records itself
  std::atomic<int> round{0};
  std::atomic<int> started{0};  // alarm recordings started and stopped this round
  std::atomic<int> stopped{0};
  bench::FirstChunkWatch chunks;
  explicit AlarmState(std::size_t channels) : handles(channels), raised(channels), called(channels) {}
};
AlarmState* g_alarms = nullptr;

bool IsLibraryFile(const AlarmState& state, std::intptr_t path) {
  return path != 0 && std::string_view(reinterpret_cast<const char*>(path)).starts_with(state.libraryFolder);
}

// The library's status callback: the time of a motion event, the alarm file
// to watch; in a library-alone round it starts the alarm recording itself and
// keeps its events from the program. Everything else goes on to the
// program's own callback, which posts it to the window.
int TimedCallback(std::intptr_t context, int code, std::intptr_t valueA, std::intptr_t valueB) {
  AlarmState* state = g_alarms;
  const auto found = state != nullptr ? state->indexOfUid.find(static_cast<int>(valueB)) : decltype(state->indexOfUid.end()){};
  if (state != nullptr && found != state->indexOfUid.end()) {
    const std::size_t index = found->second;
    if (code == KERROWIN_EVENT_MOTION_START) {
      state->called[index] = NowNs();
      if (state->libraryRecords) {
        const std::string path = state->libraryFolder + "/ch" + std::to_string(index + 1) + "_" +
                                 std::to_string(state->round.load()) + ".avi";
        KerrowinStartAlarmRecord(state->handles[index], path.c_str(), 1);
        return 0;
      }
    } else if (code == KERROWIN_EVENT_ALARM_RECORD_STARTED && valueA != 0) {
      ++state->started;
      state->chunks.Watch(static_cast<int>(index), reinterpret_cast<const char*>(valueA));
      if (IsLibraryFile(*state, valueA)) return 0;
    } else if (code == KERROWIN_EVENT_ALARM_RECORD_STOPPED) {
      ++state->stopped;
      if (IsLibraryFile(*state, valueA)) return 0;
    }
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
    longestMs = std::max(longestMs, (NowNs() - start) / 1e6);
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
  double longestMs = 0;
  std::vector<double> waitsMs;
  int deleted = 0;

 private:
  std::shared_ptr<platform::msg::ManualPumpQueue> queue_ = std::make_shared<platform::msg::ManualPumpQueue>();
  platform::msg::ScopedTarget target_{*this, queue_};
};

struct Fleet {
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  std::vector<BenchChannel*> channels;
  std::vector<std::unique_ptr<CountingSink>> sinks;
};

bool StartFleet(const Options& options, CDeviceMng& registry, Fleet& fleet) {
  for (int k = 0; k < options.cameras; ++k) {
    camsim::CameraConfig config =
        test_support::SmallCamera("127.0.0." + std::to_string(161 + k), kChannelsPerCamera);
    config.name = "cam" + std::to_string(k + 1);
    config.frameRate = kFrameRate;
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
      auto channel = std::make_unique<BenchChannel>(channelRecord);
      channel->SetParent(cameraPtr);
      fleet.channels.push_back(channel.get());
      registry.AddDevice(std::move(channel));
    }
    fleet.cameras.push_back(std::move(camera));
  }
  return true;
}

// The figures of one way of recording (the library alone, or the engine).
struct AlarmTimes {
  std::vector<double> callbackMs;  // raised -> the library's callback
  std::vector<double> chunkMs;     // raised -> the first complete video chunk in the file
  int lost = 0;
};

// Connects every channel with a picture sink, as playing windows would.
void ConnectFleet(Fleet& fleet, Window& window) {
  for (BenchChannel* channel : fleet.channels) {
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
  for (std::size_t i = 0; i < fleet.channels.size(); ++i) g_alarms->handles[i] = fleet.channels[i]->LibraryHandle();
}

// The channels `which` raise motion at once; their alarm recordings (1 s)
// are timed to their first complete chunk and have ended when this returns.
void RunAlarmRound(Fleet& fleet, Window& window, platform::sys::FakeClock& clock, const std::vector<std::size_t>& which,
                   bool libraryRecords, std::mt19937& random, AlarmTimes& times) {
  AlarmState& state = *g_alarms;
  clock.AdvanceMs(60000);  // past the alarm queue's repeat filter
  // A file's first chunk reaches the file with a picture, so its time moves
  // in steps of a picture interval. A round starts when the last one's files
  // closed, which a picture does: without a random wait of up to one picture
  // interval every round would meet the pictures at the same point.
  const int intervalMs = 1000 / kFrameRate;
  const int waitMs = std::uniform_int_distribution<int>(0, intervalMs - 1)(random);
  window.PumpUntil([] { return false; }, std::chrono::milliseconds(waitMs));
  state.chunks.Clear();
  state.libraryRecords = libraryRecords;
  ++state.round;
  state.started = 0;
  state.stopped = 0;
  for (std::size_t i : which) {
    state.raised[i] = 0;
    state.called[i] = 0;
  }
  for (std::size_t i : which) {
    state.raised[i] = NowNs();
    fleet.cameras[i / kChannelsPerCamera]->RaiseMotionStart(static_cast<int>(i % kChannelsPerCamera) + 1);
  }
  window.PumpUntil(
      [&] {
        return std::all_of(which.begin(), which.end(),
                           [&](std::size_t i) { return state.chunks.CompletedAt(static_cast<int>(i)) != 0; });
      },
      10s);
  for (std::size_t i : which) {
    const std::int64_t chunk = state.chunks.CompletedAt(static_cast<int>(i));
    if (state.called[i] == 0 || chunk == 0) {
      ++times.lost;
      continue;
    }
    times.callbackMs.push_back((state.called[i] - state.raised[i]) / 1e6);
    times.chunkMs.push_back((chunk - state.raised[i]) / 1e6);
  }
  // The alarm recordings end before the next round, in the library and for
  // the engine's channels.
  window.PumpUntil(
      [&] {
        return state.stopped == state.started &&
               std::none_of(which.begin(), which.end(), [&](std::size_t i) { return fleet.channels[i]->IsAlarmRecording(); });
      },
      10s);
  window.PumpUntil([] { return false; }, 100ms);
}

struct AlarmResult {
  AlarmTimes burstLibrary, burstEngine, singleLibrary, singleEngine;
  double longestStallMs = 0;
};

// Each round runs once with the library alone and once through the engine,
// so that both see the same machine.
AlarmResult RunAlarms(const Options& options, Fleet& fleet, Window& window, platform::sys::FakeClock& clock) {
  AlarmResult result;
  ConnectFleet(fleet, window);
  window.longestMs = 0;
  std::mt19937 random(1);  // the same waits at every run
  std::vector<std::size_t> all(fleet.channels.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (int round = 0; round < options.rounds; ++round) {
    RunAlarmRound(fleet, window, clock, all, true, random, result.burstLibrary);
    RunAlarmRound(fleet, window, clock, all, false, random, result.burstEngine);
  }
  for (int single = 0; single < options.singles; ++single) {
    const std::vector<std::size_t> one{static_cast<std::size_t>(single * 7) % all.size()};
    RunAlarmRound(fleet, window, clock, one, true, random, result.singleLibrary);
    RunAlarmRound(fleet, window, clock, one, false, random, result.singleEngine);
  }
  result.longestStallMs = window.longestMs;
  for (BenchChannel* channel : fleet.channels) channel->CloseVideo();
  return result;
}

void PrintRow(const char* what, const std::vector<double>& values) {
  std::printf("| %s | %.1f | %.1f | %.1f |\n", what, Percentile(values, 0.5), Percentile(values, 0.99), Max(values));
}

void PrintAlarmTable(const char* title, const AlarmTimes& library, const AlarmTimes& engine) {
  std::printf("%s (%zu + %zu events, %d + %d lost)\n", title, library.chunkMs.size(), engine.chunkMs.size(),
              library.lost, engine.lost);
  std::printf("| camsim event to | p50 ms | p99 ms | max ms |\n|---|---|---|---|\n");
  std::vector<double> callbacks = library.callbackMs;
  callbacks.insert(callbacks.end(), engine.callbackMs.begin(), engine.callbackMs.end());
  PrintRow("the library's callback", callbacks);
  PrintRow("first complete chunk, the library alone", library.chunkMs);
  PrintRow("first complete chunk, through the engine", engine.chunkMs);
  std::printf("| the engine's share | %.1f | %.1f | |\n\n",
              Percentile(engine.chunkMs, 0.5) - Percentile(library.chunkMs, 0.5),
              Percentile(engine.chunkMs, 0.99) - Percentile(library.chunkMs, 0.99));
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
  constexpr char kUsage[] = "usage: bench_engine [--cameras N] [--rounds N] [--singles N] [--files N] [--deletions N]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  Options options;
  if (!ParseOptions(argc, argv, options)) return bench::RefuseOptions(kUsage);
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

  // The operation log as the program runs it: the engine's Log rows are
  // written on its writer thread, sharing the database with the Alarm rows.
  OperationLog log;
  log.SetOperatorSource([&services] { return services.Operator(); });
  log.Start();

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
    context.log = &log;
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
      AlarmState alarmState(fleet.channels.size());
      for (std::size_t i = 0; i < fleet.channels.size(); ++i)
        alarmState.indexOfUid[fleet.channels[i]->GetNodeUID()] = i;
      alarmState.libraryFolder = (drive / "library-alarms").string();
      g_alarms = &alarmState;
      const AlarmResult alarm = RunAlarms(options, fleet, window, clock);
      g_alarms = nullptr;
      const DeletionResult deletion =
          RunDeletions(options, engine, window, drive / "VistrelPath" / "Record" / "Normal", freeMB);

      std::printf("alarm to its recording's first complete video chunk, %d rounds each way\n\n", options.rounds);
      PrintAlarmTable("64 channels at once", alarm.burstLibrary, alarm.burstEngine);
      PrintAlarmTable("one channel alone", alarm.singleLibrary, alarm.singleEngine);
      std::printf("user-interface thread's longest message: %.1f ms\n\n", alarm.longestStallMs);

      if (options.deletions > 0) {
      std::printf("cyclic deletion of %d files, %d runs (medians; heartbeat over all runs, %zu beats)\n",
                  options.files, options.deletions, deletion.waitsMs.size());
      std::printf("| what | ms |\n|---|---|\n");
      std::printf("| disk timer's handler | %.2f |\n", Percentile(deletion.handlerMs, 0.5));
      std::printf("| until WM_FOLDER_DELETED handled | %.1f |\n", Percentile(deletion.totalMs, 0.5));
      std::printf("| rm -rf of the same tree | %.1f |\n", Percentile(deletion.rmMs, 0.5));
      std::printf("| heartbeat wait p50 / p99 / max | %.2f / %.2f / %.2f |\n", Percentile(deletion.waitsMs, 0.5),
                  Percentile(deletion.waitsMs, 0.99), Max(deletion.waitsMs));
      }
    }
    SetDeviceStatusCallback(nullptr);
    SetDeviceEventTarget(platform::msg::kNoTarget);
    engine.Stop();
    alarms.Stop();
    log.Stop();
    window.engine = nullptr;
    fleet.cameras.clear();
    KerrowinUninit();
  }
  SetAppServices(nullptr);
  return status;
}
