// The engine recording a simulated camera on loopback through the device
// library: files on disk that libavformat opens, across the day change and
// from the camera's motion alarm. The engine runs on a fake clock; the
// library keeps the process clock.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/devices/logs/AlarmEventQueue.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/media/AviFinish.h"
#include "platform/sys/UniqueFd.h"
#include "tests/client/devices/model/DeviceTestSupport.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/AviFrames.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/HeldWrites.h"
#include "tests/support/SmallDrive.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using devices_testing::DeviceEventRecorder;

class CameraRecordingTest : public EngineTest {
 protected:
  // The simulated camera's node and that of its channel 1 (motion scheme
  // `motionScheme`) in the registry, the channel playing into `sink_`; with
  // `channels` above 1 the further channels too, each into a sink of its own
  // (`liveChannels_`, `liveSinks_`).
  void AddPlayingChannel(const camsim::Camera& sim, int motionScheme = 0, int channels = 1) {
    auto cameraNode = std::make_unique<CIPCamera>(devices_testing::CameraRecordFor(sim));
    camera_ = cameraNode.get();
    ASSERT_EQ(registry_.AddDevice(std::move(cameraNode)), 1);
    for (int no = 1; no <= channels; ++no) {
      TDeviceRecord channelRecord = devices_testing::ChannelRecord(no);
      channelRecord.Ext[EXT_MOTION_SCHEME] = motionScheme;
      auto channelNode = std::make_unique<CChannel>(channelRecord);
      ASSERT_EQ(channelNode->SetParent(camera_), 1);
      CChannel* channel = channelNode.get();
      liveChannels_.push_back(channel);
      ASSERT_EQ(registry_.AddDevice(std::move(channelNode)), 1);
      kerrowin_test::TestSink* sink = &sink_;
      if (no > 1) sink = liveSinks_.emplace_back(std::make_unique<kerrowin_test::TestSink>(32, 24)).get();
      channel->OpenVideo(sink);
      ASSERT_TRUE(sim.WaitUntil([&] { return channel->GetConnectState() == 1; }, 10s));
      ASSERT_NE(sink->WaitFrames(2), nullptr);
    }
    channel_ = liveChannels_.front();
  }
  // Before the library session of the test ends.
  void RemoveChannel() {
    for (CChannel* channel : liveChannels_) registry_.RemoveDevice(channel);
    if (camera_ != nullptr) registry_.RemoveDevice(camera_);
    liveChannels_.clear();
    channel_ = nullptr;
    camera_ = nullptr;
  }
  void TearDown() override {
    RemoveChannel();
    EngineTest::TearDown();
  }

  kerrowin_test::TestSink sink_{32, 24};
  std::vector<std::unique_ptr<kerrowin_test::TestSink>> liveSinks_;
  CIPCamera* camera_ = nullptr;
  CChannel* channel_ = nullptr;
  std::vector<CChannel*> liveChannels_;
};

TEST_F(CameraRecordingTest, ARecordingAtMidnightGoesOnInTheNewDayFolderAndBothFilesPlay) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.151"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  kerrowin_test::TestSink& sink = sink_;

  SetLocalTime({2024, 1, 6, 23, 59, 59});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  const std::string first = channel->GetRecordFile();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fs::path(first).parent_path().filename(), "2024_01_06");
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(channel->GetNodeUID(), KERROWIN_EVENT_RECORD_STARTED));
  sink.WaitFrames(sink.Count() + 10);

  clock_.AdvanceMs(1200);
  engine.OnTimer(CEngine::kDayTimer);
  const std::string second = channel->GetRecordFile();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(fs::path(second).parent_path().filename(), "2024_01_07");
  EXPECT_EQ(fs::path(second).filename().string().substr(fs::path(second).filename().string().size() - 13),
            "_00_00_00.avi");
  sink.WaitFrames(sink.Count() + 10);
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  EXPECT_EQ(channel->GetRecordState(), 0);

  // The explicit stop does not restart at the next day change.
  SetLocalTime({2024, 1, 8, 0, 0, 1});
  engine.OnTimer(CEngine::kDayTimer);
  EXPECT_EQ(channel->GetRecordState(), 0);

  engine.Stop();
  RemoveChannel();
  library.End();  // the stopped files are closed in their turn
  EXPECT_GT(test_support::AviFrames(first), 0) << first;
  EXPECT_GT(test_support::AviFrames(second), 0) << second;
}

// The record drive takes no write while the operator stops a recording by
// hand and while the day changes: the window's thread is answered before the
// drive takes the write it holds, and once the drive goes on, every file is
// whole.
TEST_F(CameraRecordingTest, AStopByHandAndTheDayChangeOnADriveThatWaitsLeaveTheWindowsThreadFree) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.157"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();

  SetLocalTime({2024, 2, 9, 23, 59, 58});
  CEngine& engine = MakeEngine();
  std::vector<std::string> files;
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  files.push_back(channel->GetRecordFile());
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));

  // Midnight, with a write of the recording held by the drive.
  test_support::HeldWrites::Shut(Drive('C').string());
  ASSERT_TRUE(test_support::HeldWrites::WaitForWaitingWrite());
  clock_.AdvanceMs(2500);
  engine.OnTimer(CEngine::kDayTimer);
  EXPECT_EQ(test_support::HeldWrites::Released(), 0) << "the day change waited for the drive";
  files.push_back(channel->GetRecordFile());
  EXPECT_EQ(fs::path(files.back()).parent_path().filename(), "2024_02_10");
  test_support::HeldWrites::Open();
  ASSERT_TRUE(sim->WaitUntil(
      [&] { return DeviceEventRecorder::Instance().Count(uid, KERROWIN_EVENT_RECORD_STARTED) >= 2; }, 10s))
      << "the new day's file started once the drive went on";
  sink_.WaitFrames(sink_.Count() + 5);

  // The stop by hand, again with a write held.
  test_support::HeldWrites::Shut(Drive('C').string());
  ASSERT_TRUE(test_support::HeldWrites::WaitForWaitingWrite());
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  EXPECT_EQ(channel->GetRecordState(), 0);
  EXPECT_EQ(test_support::HeldWrites::Released(), 0) << "the stop waited for the drive";
  test_support::HeldWrites::Open();

  engine.Stop();
  RemoveChannel();
  library.End();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_GT(test_support::AviFrames(file), 0);
  }
}

// ffprobe reads the whole file: its pictures decode, and it has its end.
void ExpectWhole(const std::string& file) {
  const test_support::Probe probe = test_support::RunFfprobe(file);
  EXPECT_TRUE(probe.ok) << file;
  EXPECT_GT(probe.packets, 0) << file;
  EXPECT_EQ(probe.frames, probe.packets) << file;
  EXPECT_GT(probe.duration, 0) << file;
}

TEST_F(CameraRecordingTest, TwoRecordingsStartedInOneSecondOnOneChannelMakeTwoWholeFiles) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.153"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();

  // The engine's clock stands still: both starts fall in 09:59:19.
  SetLocalTime({2024, 1, 31, 9, 59, 19});
  CEngine& engine = MakeEngine();
  std::vector<std::string> files;
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE(take);
    DeviceEventRecorder::Instance().Clear();
    ASSERT_EQ(engine.ToggleRecord(channel), 1);
    files.push_back(channel->GetRecordFile());
    ASSERT_FALSE(files.back().empty());
    ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
    sink_.WaitFrames(sink_.Count() + 10);
    ASSERT_EQ(engine.ToggleRecord(channel), 1);
    EXPECT_EQ(channel->GetRecordState(), 0);
  }
  ASSERT_NE(files[0], files[1]);
  const std::string key = "127.0.0.153_" + std::to_string(sim->DevicePort());
  EXPECT_EQ(fs::path(files[0]).filename(), key + "_CH01_09_59_19.avi");
  EXPECT_EQ(fs::path(files[1]).filename(), key + "-2_CH01_09_59_19.avi");
  // Both end in what the record search and the player read the channel and
  // the time from, "CH01_09_59_19.avi", and both files are whole.
  engine.Stop();
  RemoveChannel();
  library.End();
  for (const std::string& file : files) ExpectWhole(file);
}

// A record path longer than the 1 KB the device once kept: the file the
// device library closes is still the channel's own, so the recording rolls.
TEST_F(CameraRecordingTest, ARecordingUnderAVeryLongPathRollsIntoItsNextFile) {
  // Drive C in a folder whose path alone is longer than 1100 bytes.
  fs::path deep = Drive('C');
  while (deep.string().size() < 1100) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  platform::sys::testing_support::WriteBytes(dir_.path() / "config" / "drives.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Drives>\r\n<Item letter=\"C\" path=\"" + deep.string() +
                 "\"/>\r\n</Drives>\r\n");
  drives_ = DriveMap::Load(dir_.path());
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "C");

  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.154"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();
  SetLocalTime({2024, 2, 1, 8, 0, 0});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
  const fs::path day = *Map("C:\\VistrelPath\\Record\\Normal\\testcam(127.0.0.154_" +
                            std::to_string(sim->DevicePort()) + ")\\2024_02_01");
  const fs::path first = day / ("127.0.0.154_" + std::to_string(sim->DevicePort()) + "_CH01_08_00_00.avi");
  ASSERT_TRUE(fs::is_regular_file(first));
  ASSERT_GT(first.string().size(), 1100u);
  EXPECT_EQ(channel->GetRecordFile(), first.string());
  sink_.WaitFrames(sink_.Count() + 5);

  // The library closes the file and reports its whole path, as the
  // program's device callback posts it.
  clock_.AdvanceMs(1000);
  engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(uid),
                   reinterpret_cast<ui::LPARAM>(first.string().c_str()));
  const fs::path second = day / ("127.0.0.154_" + std::to_string(sim->DevicePort()) + "_CH01_08_00_01.avi");
  EXPECT_EQ(channel->GetRecordFile(), second.string()) << "the recording rolled";
  EXPECT_TRUE(fs::is_regular_file(second));
  sink_.WaitFrames(sink_.Count() + 5);
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  engine.Stop();
  RemoveChannel();
  library.End();
  EXPECT_GT(test_support::AviFrames(first.string()), 0);
  EXPECT_GT(test_support::AviFrames(second.string()), 0);
}

// A channel recorded by hand whose connection comes up again and again within
// one second (a layout restore and the play-all opening the same channel)
// stops each file and starts the next before a picture came: no file is left
// without a picture (ffmpeg refuses those); a file that got one plays.
TEST_F(CameraRecordingTest, RecordingsStoppedWithinTheirSecondLeaveNoFileWithoutAPicture) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.155"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();
  channel->SetPlayWndIndex(0);
  windows_.manualRecording.insert(uid);

  SetLocalTime({2024, 4, 2, 18, 30, 5});  // the engine's clock stands still
  CEngine& engine = MakeEngine();
  std::vector<std::string> files;
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  files.push_back(channel->GetRecordFile());
  for (int again = 0; again < 4; ++again) {
    engine.OnMessage(WM_DEV_CONNECTED, static_cast<ui::WPARAM>(uid), 0);
    files.push_back(channel->GetRecordFile());
  }
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  EXPECT_EQ(channel->GetRecordState(), 0);
  engine.Stop();
  RemoveChannel();
  library.End();  // the stopped files are closed in their turn
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_FALSE(file.empty());
    if (fs::exists(file)) ExpectWhole(file);
  }
}

// The record drive fills while two channels of a camera record: each file
// ends at once, whole (libavformat reads its pictures and its duration), long
// before its minutes ran out, and on the library's word the channel's record
// mark goes, the toast and the log say the recording failed, and the next
// start follows the disk-full rule.
TEST_F(CameraRecordingTest, ARecordDriveThatFillsEndsBothRecordingsAtOnceWholeAndSaysSo) {
  const std::string unavailable = test_support::SmallDrive::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  // Before the device library: its threads write to the drive.
  test_support::SmallDrive drive(Drive('C'), 8);
  ASSERT_TRUE(drive.Mounted()) << drive.Error();
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "C");
  services_.config.ReservedSpace = 2;
  freeSpace_ = [&](char letter) -> std::optional<std::uint64_t> {
    return letter == 'C' ? drive.FreeBytes() : std::nullopt;
  };

  devices_testing::DeviceLibrarySession library;
  camsim::CameraConfig config = kerrowin_test::SmallCamera("127.0.0.156", 2);
  auto sim = devices_testing::StartCamera(config);
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim, 0, 2));
  SetLocalTime({2024, 5, 6, 7, 8, 9});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  std::vector<std::string> files;
  for (CChannel* channel : liveChannels_) {
    ASSERT_EQ(engine.ToggleRecord(channel), 1);
    files.push_back(channel->GetRecordFile());
    ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(channel->GetNodeUID(), KERROWIN_EVENT_RECORD_STARTED));
  }
  sink_.WaitFrames(sink_.Count() + 10);
  ASSERT_GT(drive.Fill(Drive('C') / "filler.bin"), 0u);

  for (std::size_t i = 0; i < liveChannels_.size(); ++i) {
    CChannel* channel = liveChannels_[i];
    const int uid = channel->GetNodeUID();
    SCOPED_TRACE(files[i]);
    ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_FAILED, 30s))
        << "the library never said the file failed";
    EXPECT_EQ(DeviceEventRecorder::Instance().Count(uid, KERROWIN_EVENT_RECORD_STOPPED), 0);
    ExpectWhole(files[i]);

    // The library's word, handed on as the program's device callback posts it.
    const std::size_t toasts = windows_.toasts.size();
    const std::size_t states = windows_.windows.size();
    engine.OnMessage(WM_DEV_RECORD_FAILED, static_cast<ui::WPARAM>(uid), reinterpret_cast<ui::LPARAM>(files[i].c_str()));
    ASSERT_GT(windows_.windows.size(), states);
    EXPECT_EQ(windows_.windows[states].uid, uid);
    EXPECT_EQ(windows_.windows[states].state, 6);
    EXPECT_EQ(windows_.windows[states].flag, 0) << "the record mark goes";
    ASSERT_GT(windows_.toasts.size(), toasts);
    EXPECT_EQ(windows_.toasts[toasts].rfind("Recording failed", 0), 0u) << windows_.toasts[toasts];
  }
  int failures = 0;
  for (const LogRow& row : StopLogAndReadRows()) failures += row.detail.rfind("Recording failed", 0) == 0;
  EXPECT_GE(failures, 2);

  engine.Stop();
  RemoveChannel();
}

// A record disk mounted after the start: RecDisk "D", D's folder a plain
// folder of the disk below, into which the camera records. Once a file
// system (a tmpfs of the test's own mount namespace) is mounted there, the
// next disk check takes the open recording onto it, and the file under the
// mount point, reached through the folder opened before the mount, is
// closed whole and grows no more while the recording goes on on the drive.
TEST_F(CameraRecordingTest, ARecordDiskMountedWhileRecordingTakesTheRecordingAndNothingMoreGoesUnderItsMountPoint) {
  const std::string unavailable = test_support::SmallDrive::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "D");
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.157"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();
  SetLocalTime({2024, 6, 1, 12, 0, 0});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'D');
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  const fs::path hidden = channel->GetRecordFile();
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
  sink_.WaitFrames(sink_.Count() + 10);

  const platform::sys::UniqueFd below(::open(Drive('D').c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(below.valid());
  test_support::SmallDrive drive(Drive('D'), 64);
  ASSERT_TRUE(drive.Mounted()) << drive.Error();
  ASSERT_FALSE(fs::exists(hidden));
  struct stat mounted {};
  ASSERT_EQ(::stat(Drive('D').c_str(), &mounted), 0);

  clock_.AdvanceMs(25000);
  DeviceEventRecorder::Instance().Clear();
  engine.OnTimer(CEngine::kDiskTimer);
  const std::string moved = channel->GetRecordFile();
  ASSERT_FALSE(moved.empty()) << "the recording stopped";
  ASSERT_NE(moved, hidden.string()) << "the recording stayed under the mount point";
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
  struct stat onDrive {};
  ASSERT_EQ(::stat(moved.c_str(), &onDrive), 0) << moved;
  EXPECT_EQ(onDrive.st_dev, mounted.st_dev) << moved << " is not on the mounted drive";

  const platform::sys::UniqueFd old(
      ::openat(below.get(), hidden.lexically_relative(Drive('D')).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(old.valid()) << hidden;
  const std::string oldByFd = "/proc/self/fd/" + std::to_string(old.get());
  ASSERT_TRUE(receiver_.PumpUntil([&] { return platform::media::AviPlayLengthMs(oldByFd).has_value(); }))
      << "the file under the mount point was never closed";
  struct stat closed {};
  ASSERT_EQ(::fstat(old.get(), &closed), 0);
  sink_.WaitFrames(sink_.Count() + 20);
  struct stat later {};
  ASSERT_EQ(::fstat(old.get(), &later), 0);
  EXPECT_EQ(later.st_size, closed.st_size) << "written under the mount point after the move";
  EXPECT_GT(test_support::AviFrames(oldByFd), 0);
  // The day folder under the mount point holds that one file.
  const platform::sys::UniqueFd day(::openat(below.get(), hidden.parent_path().lexically_relative(Drive('D')).c_str(),
                                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(day.valid());
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd/" + std::to_string(day.get())))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{hidden.filename().string()});

  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  ExpectWhole(moved);
  engine.Stop();
  RemoveChannel();
}

TEST_F(CameraRecordingTest, TheCamerasMotionWithAnAlarmRecordingSchemeLeavesAFileThatPlays) {
  AlarmSchemeStore schemes(services_);
  schemes.Load();
  AlarmScheme recordOnly;
  recordOnly.ID = 1;
  recordOnly.Record = 1;
  recordOnly.Sound = recordOnly.Preview = recordOnly.Capture = 0;
  recordOnly.RecTime = 2;
  ASSERT_TRUE(schemes.Update(1, recordOnly));
  AlarmEventQueue alarms;
  alarms.SetListener(receiver_.Handle());
  ASSERT_TRUE(alarms.Start());
  extendContext_ = [&](EngineContext& context) {
    context.schemes = &schemes;
    context.alarms = &alarms;
  };

  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.152"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim, 1));
  CChannel* channel = channel_;

  SetLocalTime({2024, 3, 9, 14, 15, 16});
  CEngine& engine = MakeEngine();
  const int uid = channel->GetNodeUID();
  sim->RaiseMotionStart(1);
  // The library's event, handed on as the program's device callback posts it.
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_MOTION_START));
  engine.OnMessage(WM_DEV_MOTION_START, static_cast<ui::WPARAM>(uid), 0);
  ASSERT_TRUE(receiver_.PumpUntil([&] { return channel->IsAlarmRecording(); }));
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_ALARM_RECORD_STARTED));
  // The library ends it once its seconds ran out.
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_ALARM_RECORD_STOPPED, 20s));

  const fs::path folder =
      *Map("C:\\VistrelPath\\Record\\Alarm\\testcam(127.0.0.152_" + std::to_string(sim->DevicePort()) + ")\\2024_03_09");
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u) << folder;
  EXPECT_EQ(files[0].filename(), "127.0.0.152_" + std::to_string(sim->DevicePort()) + "_CH01_14_15_16.avi");
  EXPECT_GT(test_support::AviFrames(files[0].string()), 0) << files[0];

  DbRecordset row = DbOpenRecordset("SELECT * FROM [Alarm]");
  ASSERT_TRUE(row.IsOpen() && !row.IsEOF());
  EXPECT_EQ(DbGetInt(row.Field("AlarmType")), ALARM_TYPE_MOTION);
  EXPECT_EQ(DbGetString(row.Field("AlarmTime")), "2024-03-09 14:15:16");

  engine.Stop();
  alarms.Stop();
  RemoveChannel();
}

}  // namespace
}  // namespace engine_test
