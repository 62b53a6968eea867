// The record drive, the disk check, cyclic deletion, the pending deletes of
// "DeleteInfo.xml" and the delete worker.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/engine/DeleteWorker.h"
#include "client/shell/engine/RecordFolders.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"
#include "tests/client/shell/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::WriteBytes;

TEST(RecordFolders, DeviceFoldersAreKnownByTheAddressInTheirLastParentheses) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"Gate(192.0.2.5_554)", true},   {"Gate(192.0.2.5)", true},        {"a(b)(10.0.0.1_80)", true},
      {"Gate(1.2.3.4.5)", false},      {"Gate(192.0.2.5.)", false},     {"Gate(300.0.2.5_554)", false},
      {"Gate(192.0.2_554)", false},    {"Gate)192.0.2.5_554(", false},   {"misc", false},
      {"Cloud(ABCDEF)", false},        {"Gate(192.0.2.5_554", false},    {"()", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeviceFolderName(c.name), c.device) << c.name;
}

TEST(DeleteFolderTree, RemovesLinksWithoutFollowingThemAndStopsBetweenEntries) {
  platform::sys::testing_support::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  WriteBytes(outside / "keep.txt", "keep");
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  WriteBytes(tree / "sub" / "deeper" / "f.avi", "x");
  WriteBytes(tree / "g.avi", "x");
  fs::create_directory_symlink(outside, tree / "sub" / "link");

  std::atomic<bool> stop{true};
  EXPECT_EQ(DeleteFolderTree(tree, stop), 0);
  EXPECT_TRUE(fs::exists(tree / "g.avi")) << "stopped before the first entry";

  stop = false;
  EXPECT_EQ(DeleteFolderTree(tree, stop), 1);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ReadBytes(outside / "keep.txt"), "keep");
  EXPECT_EQ(DeleteFolderTree(tree, stop), 0) << "gone already";
  EXPECT_EQ(DeleteFolderTree(outside / "keep.txt", stop), 0) << "a file is no folder";
}

class DiskSpaceTest : public EngineTest {
 protected:
  // Pumps the engine's window until no queued deletion is left.
  void RunDeletions() {
    EXPECT_TRUE(receiver_.PumpUntil([&] {
      for (const fs::path& folder : watched_) {
        if (engine_->IsDeletePending(folder)) return false;
      }
      return true;
    }));
    receiver_.PumpUntil([] { return false; }, 50ms);
  }
  fs::path Day(char letter, const std::string& device, const std::string& day) {
    const fs::path folder = MakeDay(NormalTree(letter), device, day);
    watched_.push_back(folder);
    return folder;
  }
  std::vector<fs::path> watched_;
};

// Record drive D is mapped but its folder is not there (a disk not plugged
// in). With C beside it the recording goes to C; with D alone a start is
// refused, and its row and toast name the folder D maps to, as every other
// row names files. Either way the log says once that D is missing, while it
// stays away, and again once it went again after it came back.
TEST_F(DiskSpaceTest, AMissingRecordDriveIsSaidOnceAndARefusedStartNamesItsFolder) {
  AddCamera("Gate", "192.0.2.5", 554);
  const struct {
    const char* recDisk;
    char recordsOn;  // 0: refused
  } cases[] = {{"CD", 'C'}, {"D", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recDisk);
    fs::remove_all(Drive('D'));
    platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, c.recDisk);
    platform::sys::ScopedLogCapture log;
    const auto saidMissing = [&] {
      const std::vector<std::string> lines = log.Lines();
      return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("drive D") != std::string::npos && line.find("missing") != std::string::npos;
      });
    };
    CEngine& engine = MakeEngine();
    windows_.toasts.clear();
    ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
    for (int check = 0; check < 3; ++check) {
      clock_.AdvanceMs(5000);
      engine.OnTimer(CEngine::kDiskTimer);
    }
    if (c.recordsOn != 0) {
      ASSERT_TRUE(Channel(0).IsRecording());
      EXPECT_EQ(Channel(0).GetRecordFile().rfind(Drive(c.recordsOn).string(), 0), 0u) << Channel(0).GetRecordFile();
    } else {
      EXPECT_FALSE(Channel(0).IsRecording());
      ASSERT_FALSE(windows_.toasts.empty());
      const std::string refused = "Recording failed Gate(192.0.2.5_554):" +
                                  Map("D:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)")->string();
      EXPECT_EQ(windows_.toasts[0].rfind(refused, 0), 0u) << windows_.toasts[0];
    }
    EXPECT_EQ(saidMissing(), 1);

    fs::create_directories(Drive('D'));
    engine.OnTimer(CEngine::kDiskTimer);
    EXPECT_EQ(saidMissing(), 1) << "back";
    if (Channel(0).IsRecording()) engine.ToggleRecord(&Channel(0));
    fs::remove_all(Drive('D'));
    engine.OnTimer(CEngine::kDiskTimer);
    EXPECT_EQ(saidMissing(), 2) << "gone again";
  }
  fs::create_directories(Drive('D'));
  const std::vector<LogRow> rows = StopLogAndReadRows();
  for (const LogRow& row : rows) EXPECT_EQ(row.detail.find("D:\\"), std::string::npos) << row.detail;
}

TEST_F(DiskSpaceTest, TheRecordDriveIsTheOneWithTheMostRoomAndMovesWhenItFills) {
  const struct {
    const char* recDisk;
    std::uint64_t freeC, freeD;
    char chosen;
  } cases[] = {{"CD", 1000, 500, 'C'}, {"CD", 10, 500, 'D'}, {"C", 10, 500, 'C'}, {"", 10, 500, 'D'}, {"EC", 0, 0, 'D'}};
  for (const auto& c : cases) {
    platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, c.recDisk);
    SetFreeMB('C', c.freeC);
    SetFreeMB('D', c.freeD);
    EXPECT_EQ(MakeEngine(false).ChooseRecordDrive(), c.chosen) << c.recDisk << " " << c.freeC << " " << c.freeD;
  }

  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "CD");
  SetFreeMB('C', 1000);
  SetFreeMB('D', 500);
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  SetFreeMB('C', 50);  // below ReservedSpace 100
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_EQ(engine.GetRecordDrive(), 'D');
  EXPECT_FALSE(engine.IsDiskFull());
  engine.ToggleRecord(&Channel(0));
  ASSERT_EQ(Channel(0).started.size(), 1u);
  EXPECT_EQ(fs::path(Channel(0).started[0]).lexically_relative(Drive('D')).begin()->string(), "VistrelPath");
}

// The built-in settings (what a damaged config.xml leaves) name no record
// drive, and 'D' is no drive here: recordings go to the first mapped drive,
// said once, and nothing is refused as "disk full".
TEST_F(DiskSpaceTest, WithNoUsableRecordDriveRecordingsGoToTheFirstMappedDriveSaidOnce) {
  WriteBytes(dir_.path() / "config" / "drives.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Drives>\r\n<Item letter=\"E\" path=\"" +
                 Drive('E').string() + "\"/>\r\n<Item letter=\"F\" path=\"" + Drive('F').string() +
                 "\"/>\r\n</Drives>\r\n");
  fs::create_directories(Drive('E'));  // F's folder is missing: no drive
  drives_ = DriveMap::Load(dir_.path());
  const struct {
    const char* recDisk;
    char chosen;
  } cases[] = {{"", 'E'}, {"CD", 'E'}, {"FE", 'E'}};
  for (const auto& c : cases) {
    platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, c.recDisk);
    EXPECT_EQ(MakeEngine(false).ChooseRecordDrive(), c.chosen) << c.recDisk;
  }

  services_.config = AppConfig{};
  freeBytes_.clear();
  SetFreeMB('E', 5000);
  AddCamera("Gate", "192.0.2.5", 554);
  StoreScheme always;
  ASSERT_TRUE(schedules_.Get(1, always));
  always.Scheme = std::string(kStoreSchemeHours, '1');
  ASSERT_TRUE(schedules_.Update(1, always));
  Channel(0).SetRecScheduleID(1);
  platform::sys::ScopedLogCapture log;
  CEngine& engine = MakeEngine();
  EXPECT_EQ(engine.GetRecordDrive(), 'E');
  for (int i = 0; i < 3; ++i) {
    engine.OnTimer(CEngine::kDiskTimer);
    engine.OnTimer(CEngine::kScheduleTimer);
  }
  EXPECT_FALSE(engine.IsDiskFull());
  ASSERT_EQ(Channel(0).started.size(), 1u);
  EXPECT_EQ(fs::path(Channel(0).started[0]).lexically_relative(Drive('E')).begin()->string(), "VistrelPath");
  int said = 0;
  for (const std::string& line : log.Lines()) said += line.find("recordings go to drive E") != std::string::npos;
  EXPECT_EQ(said, 1);
  for (const LogRow& row : StopLogAndReadRows()) EXPECT_NE(row.subType, LOG_SUB_DISK_FULL) << row.detail;
}

TEST_F(DiskSpaceTest, FullDrivesRefuseRecordingWithOneRowPerChannelUntilRoomComesBack) {
  AddCamera("Gate", "192.0.2.5", 554, 2);
  StoreScheme always;
  ASSERT_TRUE(schedules_.Get(1, always));
  always.Scheme = std::string(kStoreSchemeHours, '1');
  ASSERT_TRUE(schedules_.Update(1, always));
  Channel(1).SetRecScheduleID(1);
  CEngine& engine = MakeEngine();
  SetFreeMB('C', 50);
  SetFreeMB('D', 20);
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_TRUE(engine.IsDiskFull());

  EXPECT_EQ(engine.ToggleRecord(&Channel(0)), 0);
  EXPECT_EQ(engine.ToggleRecord(&Channel(0)), 0);
  for (int i = 0; i < 5; ++i) engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_EQ(engine.StartAlarmRecord(Channel(0).GetNodeUID(), 30), 0);
  EXPECT_TRUE(Channel(0).started.empty());
  EXPECT_TRUE(Channel(1).started.empty());
  EXPECT_TRUE(Channel(0).alarmStarted.empty());
  // Both manual refusals are shown; the schedule's only once.
  EXPECT_EQ(windows_.toasts.size(), 4u);
  EXPECT_EQ(windows_.toasts[0], "Recording failed, not enough disk space Gate(192.0.2.5_554)");

  SetFreeMB('D', 500);
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_FALSE(engine.IsDiskFull());
  engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_EQ(Channel(1).started.size(), 1u);

  const std::vector<LogRow> rows = StopLogAndReadRows();
  int diskFull = 0;
  for (const LogRow& row : rows) diskFull += row.type == LOG_TYPE_ALARM && row.subType == LOG_SUB_DISK_FULL;
  EXPECT_EQ(diskFull, 3) << "one per channel, and the alarm recording's";
}

TEST_F(DiskSpaceTest, CyclicDeletionTakesTheOldestDayOfEveryDeviceAndKeepsWhatMustStay) {
  AddCamera("Yard", "192.0.2.6", 80);
  const fs::path gate1 = Day('C', "Gate(192.0.2.5_554)", "2024_01_01");
  const fs::path gate3 = Day('C', "Gate(192.0.2.5_554)", "2024_01_03");
  const fs::path misc = Day('C', "Gate(192.0.2.5_554)", "misc");
  const fs::path shortName = Day('C', "Gate(192.0.2.5_554)", "2014_7_5");
  const fs::path today = Day('C', "Gate(192.0.2.5_554)", "2024_01_07");
  const fs::path yard1 = Day('C', "Yard(192.0.2.6_80)", "2024_01_01");
  const fs::path yard2 = Day('C', "Yard(192.0.2.6_80)", "2024_01_02");
  const fs::path recording = Day('C', "Yard(192.0.2.6_80)", "2023_12_31");
  const fs::path gateD1 = Day('D', "Gate(192.0.2.5_554)", "2024_01_01");
  const fs::path notDevice = Day('D', "Notes", "2023_01_01");
  const fs::path alarm = MakeDay(*Map("C:\\VistrelPath\\Record\\Alarm"), "Gate(192.0.2.5_554)", "2023_01_01");
  // A channel records into the old folder 2023_12_31 (its file started then).
  Channel(0).StartRecord((recording / "192.0.2.6_80_CH01_23_00_00.avi").string(), 1800);

  CEngine& engine = MakeEngine();
  SetFreeMB('C', 50);
  SetFreeMB('D', 20);
  const auto pass = [&] {
    engine.OnTimer(CEngine::kDiskTimer);
    EXPECT_TRUE(engine.IsDiskFull());
    RunDeletions();
  };

  pass();
  EXPECT_FALSE(fs::exists(gate1));
  EXPECT_FALSE(fs::exists(yard1));
  EXPECT_FALSE(fs::exists(gateD1));
  EXPECT_TRUE(fs::exists(yard2));
  pass();
  EXPECT_FALSE(fs::exists(yard2));
  EXPECT_TRUE(fs::exists(gate3));
  pass();
  EXPECT_FALSE(fs::exists(gate3));
  pass();  // only what must stay is left: nothing goes, the flag stays
  for (const fs::path& kept : {misc, shortName, today, recording, notDevice, alarm})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(fs::path(Channel(0).GetRecordFile()).parent_path()));

  int deleted = 0;
  for (unsigned id : receiver_.received) deleted += id == WM_FOLDER_DELETED;
  EXPECT_GE(deleted, 5);
}

TEST_F(DiskSpaceTest, PendingDeletesGoWhenTheScanReachesThemAndLeaveTheFileWhenGone) {
  const fs::path old = Day('C', "Gate(192.0.2.5_554)", "2024_01_01");
  const fs::path listed = Day('D', "Gate(192.0.2.5_554)", "2024_01_05");
  const fs::path outside = Drive('C') / "outside";
  fs::create_directories(outside);
  WriteBytes(outside / "keep.txt", "keep");
  const std::string listedDir = "D:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)\\2024_01_05";
  WriteBytes(dir_.path() / "DeleteInfo.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo><Dir>" + listedDir +
                 "</Dir><Dir>C:\\outside</Dir><Dir>" + outside.string() + "</Dir></DeleteInfo>");

  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.Pending().Entries().size(), 3u);
  SetFreeMB('C', 50);
  SetFreeMB('D', 20);
  engine.OnTimer(CEngine::kDiskTimer);
  RunDeletions();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(listed));
  EXPECT_EQ(ReadBytes(outside / "keep.txt"), "keep") << "never outside the recording tree";
  const std::string file = ReadBytes(dir_.path() / "DeleteInfo.xml");
  EXPECT_EQ(file.rfind(PendingDeletes::kStartText, 0), std::string::npos) << "the document was rewritten whole";
  EXPECT_EQ(file.find(listedDir), std::string::npos) << file;
  EXPECT_NE(file.find("<Dir>C:\\outside</Dir>"), std::string::npos) << file;
  EXPECT_EQ(file.find("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo>"), 0u) << file;

  // A malformed file gives no pending deletes.
  WriteBytes(dir_.path() / "DeleteInfo.xml", "<DeleteInfo><Dir>");
  EXPECT_TRUE(MakeEngine().Pending().Entries().empty());
}

TEST_F(DiskSpaceTest, AnEngineStoppedMidDeletionLeavesTheRestListedAndTheNextFinishesIt) {
  Day('C', "Gate(192.0.2.5_554)", "2024_01_03");
  const fs::path big = NormalTree('C') / "Gate(192.0.2.5_554)" / "2024_01_06";
  for (int sub = 0; sub < 20; ++sub) {
    fs::create_directories(big / std::to_string(sub));
    for (int i = 0; i < 100; ++i) WriteBytes(big / std::to_string(sub) / (std::to_string(i) + ".avi"), "x");
  }
  const std::string bigDir = "C:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)\\2024_01_06";
  WriteBytes(dir_.path() / "DeleteInfo.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo><Dir>" + bigDir + "</Dir></DeleteInfo>");

  SetFreeMB('C', 50);
  SetFreeMB('D', 20);
  MakeEngine().OnTimer(CEngine::kDiskTimer);
  engine_->Stop();  // joins the worker, wherever it is
  receiver_.PumpUntil([] { return false; }, 50ms);
  if (fs::exists(big)) {
    EXPECT_NE(ReadBytes(dir_.path() / "DeleteInfo.xml").find(bigDir), std::string::npos);
  }

  CEngine& next = MakeEngine();
  next.OnTimer(CEngine::kDiskTimer);
  watched_ = {big};
  RunDeletions();
  EXPECT_FALSE(fs::exists(big));
  EXPECT_EQ(ReadBytes(dir_.path() / "DeleteInfo.xml").find(bigDir), std::string::npos);
}

TEST_F(DiskSpaceTest, ADayFinishedJustBeforeTheStopLeavesTheList) {
  // The worker's notice of the finished day is still queued when the engine
  // stops: nobody will ever read it, yet the list must not name a day that
  // is gone.
  const fs::path day = MakeDay(NormalTree('C'), "Gate(192.0.2.5_554)", "2024_01_06");
  const std::string stored = "C:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)\\2024_01_06";
  WriteBytes(dir_.path() / "DeleteInfo.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo><Dir>" + stored + "</Dir></DeleteInfo>");

  SetFreeMB('C', 50);
  SetFreeMB('D', 20);
  MakeEngine().OnTimer(CEngine::kDiskTimer);
  for (int i = 0; i < 500 && fs::exists(day); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(fs::exists(day));
  engine_->Stop();
  EXPECT_EQ(ReadBytes(dir_.path() / "DeleteInfo.xml").find(stored), std::string::npos);
}

}  // namespace
}  // namespace engine_test
