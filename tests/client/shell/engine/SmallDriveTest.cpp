// The disk check and cyclic deletion on real, small file systems: each drive
// letter is a size-limited tmpfs the test mounts in a mount namespace of its
// own and unmounts after, and free space is what the file system says. Needs
// root; elsewhere the free-space seam tests in DiskSpaceTest.cpp cover the
// same rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/SmallDrive.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using platform::sys::testing_support::WriteBytes;

class SmallDriveTest : public EngineTest {
 protected:
  void SetUp() override {
    const std::string unavailable = test_support::SmallDrive::Unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    EngineTest::SetUp();
    Mount('C', 8);
    Mount('D', 7);
    services_.config.ReservedSpace = 3;
    freeSpace_ = [this](char letter) -> std::optional<std::uint64_t> {
      if (heldFree_ && letter == heldFree_->first) return heldFree_->second;
      for (const auto& drive : mounted_) {
        if (drive->Folder() == Drive(letter)) return drive->FreeBytes();
      }
      return std::nullopt;
    };
  }
  void TearDown() override {
    if (!test_support::SmallDrive::Unavailable().empty()) return;
    EngineTest::TearDown();  // the engine stops before its drives go
    mounted_.clear();
  }

  void Mount(char letter, int megabytes) {
    mounted_.push_back(std::make_unique<test_support::SmallDrive>(Drive(letter), megabytes));
    ASSERT_TRUE(mounted_.back()->Mounted()) << mounted_.back()->Error();
  }
  // A day folder holding `megabytes` of recording.
  fs::path Day(const fs::path& tree, const std::string& device, const std::string& day, double megabytes) {
    const fs::path folder = tree / device / day;
    fs::create_directories(folder);
    WriteBytes(folder / "a.avi", std::string(static_cast<std::size_t>(megabytes * (1 << 20)), 'x'));
    return folder;
  }

  // What the file system said of one drive's free bytes, reported in place
  // of what it says now: the drive as it was before a deletion the worker
  // thread may already have made.
  void HoldFreeSpace(char letter) {
    for (const auto& drive : mounted_) {
      if (drive->Folder() == Drive(letter)) heldFree_ = {letter, drive->FreeBytes()};
    }
  }

  std::vector<std::unique_ptr<test_support::SmallDrive>> mounted_;
  std::optional<std::pair<char, std::optional<std::uint64_t>>> heldFree_;
};

TEST_F(SmallDriveTest, FullDrivesMoveRecordingThenRefuseItAndLoseTheirOldestDayUntilThereIsRoom) {
  AddCamera("Gate", "192.0.2.5", 554);
  AddCamera("Yard", "192.0.2.6", 80);
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C') << "the most room";

  // C fills below the reserve of 3 MB, D still has room: new recordings go to D.
  const fs::path gate1 = Day(NormalTree('C'), "Gate(192.0.2.5_554)", "2024_01_01", 1.5);
  const fs::path yard1 = Day(NormalTree('C'), "Yard(192.0.2.6_80)", "2024_01_01", 1);
  const fs::path gate2 = Day(NormalTree('C'), "Gate(192.0.2.5_554)", "2024_01_02", 1);
  const fs::path today = Day(NormalTree('C'), "Gate(192.0.2.5_554)", "2024_01_07", 1);
  const fs::path misc = Day(NormalTree('C'), "Gate(192.0.2.5_554)", "misc", 0.5);
  const fs::path shortName = Day(NormalTree('C'), "Gate(192.0.2.5_554)", "2014_7_5", 0.5);
  const fs::path alarm = Day(*Map("C:\\VistrelPath\\Record\\Alarm"), "Gate(192.0.2.5_554)", "2023_01_01", 0.5);
  ASSERT_LT(engine.GetFreeDiskMB('C'), 3u);
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_EQ(engine.GetRecordDrive(), 'D');
  EXPECT_FALSE(engine.IsDiskFull());

  // D fills too (with a file outside the recording tree): the flag is set,
  // manual recording is refused, and the oldest day of every device goes.
  // The deletion runs on its own thread and can free C before the toggle;
  // until the refusal is seen, C reports what it had before the deletion.
  WriteBytes(Drive('D') / "filler.bin", std::string(5 << 20, 'x'));
  HoldFreeSpace('C');
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_TRUE(engine.IsDiskFull());
  EXPECT_EQ(engine.ToggleRecord(&Channel(0)), 0);
  EXPECT_TRUE(Channel(0).started.empty());
  ASSERT_EQ(windows_.toasts.size(), 1u);
  EXPECT_EQ(windows_.toasts[0], "Recording failed, not enough disk space Gate(192.0.2.5_554)");
  heldFree_.reset();
  EXPECT_TRUE(receiver_.PumpUntil([&] { return !fs::exists(gate1) && !fs::exists(yard1); }));

  // That freed enough on C: the next check clears the flag and records there.
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_FALSE(engine.IsDiskFull());
  EXPECT_EQ(engine.GetRecordDrive(), 'C');
  for (const fs::path& kept : {gate2, today, misc, shortName, alarm}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(Drive('D') / "filler.bin"));

  const std::vector<LogRow> rows = StopLogAndReadRows();
  int diskFull = 0;
  for (const LogRow& row : rows) diskFull += row.type == LOG_TYPE_ALARM && row.subType == LOG_SUB_DISK_FULL;
  EXPECT_EQ(diskFull, 1);
}

// The record drives go away one after the other while a channel records
// (unmounted as `umount -l` does, leaving an empty mount point on the disk
// below, which reports room): each is missing, the recording on it stops
// with its failure in the log and the toast, and goes on on the other record
// drive while there is one; with none left every start is refused. Nothing
// is ever started in a mount point.
TEST_F(SmallDriveTest, ARecordDriveThatGoesAwayIsMissingAndNothingIsRecordedIntoItsMountPoint) {
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  std::vector<std::string> failures;  // the texts the failures are told with
  // The device library writes the file; it stays open on its drive.
  const auto writeCurrentFile = [&] {
    const std::string file = Channel(0).GetRecordFile();
    fs::create_directories(fs::path(file).parent_path());
    WriteBytes(file, std::string(64 * 1024, 'v'));
    return file;
  };
  const auto loseDrive = [&](std::size_t index, char letter) {
    const std::string file = writeCurrentFile();
    EXPECT_EQ(file.rfind(Drive(letter).string(), 0), 0u) << file;
    ASSERT_TRUE(mounted_[index]->Unmount());
    ASSERT_TRUE(fs::is_directory(Drive(letter)));
    ASSERT_GT(engine.GetFreeDiskMB(letter), 3u) << "the mount point reports the room of the disk below";
    windows_.toasts.clear();
    const int stops = Channel(0).stops;
    engine.OnTimer(CEngine::kDiskTimer);
    EXPECT_EQ(Channel(0).stops, stops + 1);
    failures.push_back("Recording failed Gate(192.0.2.5_554):" + file);
    ASSERT_FALSE(windows_.toasts.empty());
    EXPECT_EQ(windows_.toasts[0], failures.back());
  };

  loseDrive(0, 'C');
  EXPECT_EQ(engine.GetRecordDrive(), 'D');
  ASSERT_EQ(Channel(0).started.size(), 2u);
  EXPECT_EQ(Channel(0).GetRecordFile().rfind(Drive('D').string(), 0), 0u) << Channel(0).GetRecordFile();

  loseDrive(1, 'D');
  EXPECT_EQ(Channel(0).started.size(), 2u);
  EXPECT_EQ(Channel(0).GetRecordState(), 0);
  // A start by hand, the next check and an alarm's recording: refused (a
  // second later, so the refused start names a file of its own).
  windows_.toasts.clear();
  clock_.AdvanceMs(1000);
  engine.ToggleRecord(&Channel(0));
  engine.OnTimer(CEngine::kDiskTimer);
  engine.StartAlarmRecord(Channel(0).GetNodeUID(), 10);
  EXPECT_EQ(Channel(0).started.size(), 2u);
  EXPECT_TRUE(Channel(0).alarmStarted.empty());
  ASSERT_FALSE(windows_.toasts.empty());
  EXPECT_EQ(windows_.toasts[0].rfind("Recording failed Gate(192.0.2.5_554)", 0), 0u) << windows_.toasts[0];
  for (const char letter : {'C', 'D'}) EXPECT_TRUE(fs::is_empty(Drive(letter))) << "nothing lands in " << letter;

  const std::vector<LogRow> rows = StopLogAndReadRows();
  for (const std::string& failure : failures) {
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const LogRow& row) { return row.detail == failure; }), 1)
        << failure;
  }
}

// A record drive that went away and is mounted again (a fresh file system,
// so another device number) is a record drive again: once the other record
// drive goes too, the recording goes on on it.
TEST_F(SmallDriveTest, ARecordDriveMountedAgainAfterItWentAwayIsRecordedOnAgain) {
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  // The device library's file stays open on the drive that went, which
  // keeps that file system and its device number alive.
  const fs::path file = Channel(0).GetRecordFile();
  fs::create_directories(file.parent_path());
  const int held = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  struct stat gone {};
  ASSERT_EQ(::fstat(held, &gone), 0);
  ASSERT_TRUE(mounted_[0]->Unmount());
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_EQ(engine.GetRecordDrive(), 'D');
  ASSERT_EQ(Channel(0).started.size(), 2u);

  Mount('C', 8);
  struct stat back {};
  ASSERT_EQ(::stat(Drive('C').c_str(), &back), 0);
  EXPECT_NE(back.st_dev, gone.st_dev);
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_EQ(Channel(0).started.size(), 2u) << "the recording on D goes on";
  EXPECT_EQ(engine.GetRecordDrive(), 'C') << "new files go to the drive that came back";
  // The recording on D goes on until it rolls, into C.
  const std::string onD = Channel(0).GetRecordFile();
  clock_.AdvanceMs(1000);
  engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(Channel(0).GetNodeUID()),
                   reinterpret_cast<ui::LPARAM>(onD.c_str()));
  ::close(held);
  ASSERT_EQ(Channel(0).started.size(), 3u);
  EXPECT_TRUE(Channel(0).IsRecording());
  EXPECT_EQ(Channel(0).GetRecordFile().rfind(Drive('C').string(), 0), 0u) << Channel(0).GetRecordFile();
  // D going now stops nothing.
  ASSERT_TRUE(mounted_[1]->Unmount());
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_EQ(Channel(0).started.size(), 3u);
  EXPECT_TRUE(Channel(0).IsRecording());
}

// The usual installation: C is the app home's disk (a plain folder here, not
// a drive of the test's own), D a record drive of its own, RecDisk "D". D is
// unmounted as `umount -l` does while a channel records on it: the recording
// stops with its failure in the log and the toast, and nothing is started on
// C, which RecDisk does not name: not at the check that found D gone, nor at
// the checks after it, nor at a start by hand, whose failure is told too. The
// warning says that D is missing, not that RecDisk names no drive. Once a
// file system is mounted on D again, the next check starts the stopped
// channel on D at once.
TEST_F(SmallDriveTest, AMissingRecordDriveIsWaitedForAndNeverReplacedByTheSystemDisk) {
  ASSERT_TRUE(mounted_[0]->Unmount());  // C: a folder of the disk below
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "D");
  AddCamera("Gate", "192.0.2.5", 554);
  AddCamera("Yard", "192.0.2.6", 80);
  platform::sys::ScopedLogCapture log;
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'D');
  for (int i = 0; i < 2; ++i) ASSERT_EQ(engine.ToggleRecord(&Channel(i)), 1);
  std::vector<std::string> lost;
  for (int i = 0; i < 2; ++i) {
    const std::string file = Channel(i).GetRecordFile();
    ASSERT_EQ(file.rfind(Drive('D').string(), 0), 0u) << file;
    fs::create_directories(fs::path(file).parent_path());
    WriteBytes(file, std::string(64 * 1024, 'v'));
    lost.push_back(file);
  }
  const auto onC = [&](const FakeChannel& channel) {
    return std::count_if(channel.started.begin(), channel.started.end(),
                         [&](const std::string& file) { return file.rfind(Drive('C').string(), 0) == 0; });
  };

  ASSERT_TRUE(mounted_[1]->Unmount());
  windows_.toasts.clear();
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_EQ(windows_.toasts.size(), 2u) << "the two failures, and nothing after them";
  EXPECT_EQ(windows_.toasts[0], "Recording failed Gate(192.0.2.5_554):" + lost[0]);
  EXPECT_EQ(windows_.toasts[1], "Recording failed Yard(192.0.2.6_80):" + lost[1]);
  // Checked again and again while D is away; a start by hand is refused.
  for (int check = 0; check < 4; ++check) {
    clock_.AdvanceMs(5000);
    engine.OnTimer(CEngine::kDiskTimer);
  }
  EXPECT_EQ(engine.ToggleRecord(&Channel(1)), 1);
  ASSERT_EQ(windows_.toasts.size(), 3u);
  EXPECT_EQ(windows_.toasts[2].rfind("Recording failed Yard(192.0.2.6_80)", 0), 0u) << windows_.toasts[2];
  engine.OnTimer(CEngine::kDiskTimer);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(onC(Channel(i)), 0) << "channel " << i << " recorded on the system disk";
    EXPECT_FALSE(Channel(i).IsRecording());
    EXPECT_EQ(Channel(i).started.size(), 1u);
  }
  EXPECT_FALSE(fs::exists(NormalTree('C')));
  int missing = 0;
  int waiting = 0;
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("name no drive"), std::string::npos) << line;
    missing +=
        line.find("drive D") != std::string::npos && line.find("no longer on the file system") != std::string::npos;
    waiting += line.find("(RecDisk \"D\") is there: they are mapped but missing") != std::string::npos;
  }
  EXPECT_EQ(missing, 1) << "said once";
  EXPECT_EQ(waiting, 1) << "said once";

  // D is back: the stopped recordings go on there at once, by the check.
  Mount('D', 7);
  windows_.toasts.clear();
  engine.OnTimer(CEngine::kDiskTimer);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Channel(i).IsRecording()) << "channel " << i;
    EXPECT_EQ(Channel(i).GetRecordFile().rfind(Drive('D').string(), 0), 0u) << Channel(i).GetRecordFile();
    EXPECT_EQ(onC(Channel(i)), 0);
  }
  EXPECT_EQ(Channel(0).started.size(), 2u);
  // The next roll stays on D.
  const std::string current = Channel(0).GetRecordFile();
  clock_.AdvanceMs(1000);
  engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(Channel(0).GetNodeUID()),
                   reinterpret_cast<ui::LPARAM>(current.c_str()));
  EXPECT_EQ(Channel(0).GetRecordFile().rfind(Drive('D').string(), 0), 0u) << Channel(0).GetRecordFile();

  const std::vector<LogRow> rows = StopLogAndReadRows();
  for (const LogRow& row : rows) EXPECT_EQ(row.detail.find(Drive('C').string()), std::string::npos) << row.detail;
  for (const std::string& file : lost) {
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const LogRow& row) {
                              return row.detail.find("Recording failed") == 0 &&
                                     row.detail.find(file) != std::string::npos;
                            }),
              1)
        << file;
  }
}

// A record disk not mounted when the client started: D's folder is a plain
// folder of the disk below, and a channel records into it (its first file
// rolled into a second), another on C. Once a file system is mounted on D's
// folder, the next disk check starts D's recording again on it, and one
// warning names the two files now hidden under the mount. C's recording, the
// record drive and later checks are left as they are.
TEST_F(SmallDriveTest, AFileSystemMountedOnARecordDrivesFolderTakesItsRecordingsAndNamesTheFilesItHides) {
  ASSERT_TRUE(mounted_[1]->Unmount());  // D: an empty folder on the disk below
  AddCamera("Gate", "192.0.2.5", 554);
  AddCamera("Yard", "192.0.2.6", 80);
  platform::sys::ScopedLogCapture log;
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'D') << "the disk below has the most room";
  const auto onDrive = [&](const std::string& file, char letter) { return file.rfind(Drive(letter).string(), 0) == 0; };
  // The device library writes each file it is given.
  const auto writeCurrent = [&](const FakeChannel& channel) {
    const std::string file = channel.GetRecordFile();
    fs::create_directories(fs::path(file).parent_path());
    WriteBytes(file, std::string(64 * 1024, 'v'));
    return file;
  };
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  std::vector<std::string> hidden{writeCurrent(Channel(0))};
  clock_.AdvanceMs(60000);
  engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(Channel(0).GetNodeUID()),
                   reinterpret_cast<ui::LPARAM>(hidden[0].c_str()));
  hidden.push_back(writeCurrent(Channel(0)));
  engine.SetRecordDrive('C');
  ASSERT_EQ(engine.ToggleRecord(&Channel(1)), 1);
  const std::string onC = writeCurrent(Channel(1));
  engine.SetRecordDrive('D');
  engine.OnTimer(CEngine::kDiskTimer);
  for (const std::string& file : hidden) ASSERT_TRUE(onDrive(file, 'D')) << file;
  ASSERT_TRUE(onDrive(onC, 'C')) << onC;
  ASSERT_EQ(Channel(0).started.size(), 2u);

  Mount('D', 7);
  clock_.AdvanceMs(20000);
  for (const std::string& file : hidden) ASSERT_FALSE(fs::exists(file)) << "the mount hides " << file;
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_EQ(Channel(0).started.size(), 3u) << "D's recording did not move onto the mounted drive";
  const std::string moved = Channel(0).GetRecordFile();
  EXPECT_TRUE(Channel(0).IsRecording());
  EXPECT_TRUE(onDrive(moved, 'D')) << moved;
  EXPECT_EQ(std::count(hidden.begin(), hidden.end(), moved), 0);
  EXPECT_EQ(Channel(1).started.size(), 1u);
  EXPECT_EQ(Channel(1).GetRecordFile(), onC);
  EXPECT_EQ(engine.GetRecordDrive(), 'D');

  // The checks after it change nothing, and say nothing again.
  for (int check = 0; check < 3; ++check) {
    clock_.AdvanceMs(5000);
    engine.OnTimer(CEngine::kDiskTimer);
  }
  EXPECT_EQ(Channel(0).started.size(), 3u);
  EXPECT_EQ(Channel(1).started.size(), 1u);
  std::vector<std::string> warnings;
  for (const std::string& line : log.Lines()) {
    if (line.find("drive D") != std::string::npos && line.find("another file system") != std::string::npos)
      warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  for (const std::string& file : hidden) EXPECT_NE(warnings[0].find(file), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find(onC), std::string::npos) << warnings[0];
}

// A record disk mounted on D's bare folder while nothing records there:
// the check starts nothing and says nothing (no file is hidden), and the
// first start after it goes onto the mounted disk.
TEST_F(SmallDriveTest, ARecordDiskMountedWhileNothingRecordsStartsNothingAndTakesTheNextStart) {
  ASSERT_TRUE(mounted_[1]->Unmount());  // D: an empty folder on the disk below
  AddCamera("Gate", "192.0.2.5", 554);
  platform::sys::ScopedLogCapture log;
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'D') << "the disk below has the most room";
  engine.OnTimer(CEngine::kDiskTimer);
  Mount('D', 5);
  clock_.AdvanceMs(5000);
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_TRUE(Channel(0).started.empty());
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  const std::string file = Channel(0).GetRecordFile();
  fs::create_directories(fs::path(file).parent_path());
  WriteBytes(file, std::string(64 * 1024, 'v'));
  struct stat mounted {};
  struct stat written {};
  ASSERT_EQ(::stat(Drive('D').c_str(), &mounted), 0);
  ASSERT_EQ(::stat(file.c_str(), &written), 0) << file;
  EXPECT_EQ(written.st_dev, mounted.st_dev) << file << " is not on the mounted disk";

  // From then on it is a record drive as any: when it goes (its file held
  // open, as the device library holds it) the recording goes on on C, and
  // when it is mounted again new files go to it. Nothing was hidden.
  const int held = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(mounted_.back()->Unmount());
  clock_.AdvanceMs(5000);
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_EQ(Channel(0).started.size(), 2u);
  EXPECT_EQ(Channel(0).GetRecordFile().rfind(Drive('C').string(), 0), 0u) << Channel(0).GetRecordFile();
  EXPECT_EQ(engine.GetRecordDrive(), 'C');
  Mount('D', 5);
  clock_.AdvanceMs(5000);
  engine.OnTimer(CEngine::kDiskTimer);
  ::close(held);
  EXPECT_EQ(engine.GetRecordDrive(), 'D') << "the drive back takes new files";
  EXPECT_EQ(Channel(0).started.size(), 2u) << "the recording on C goes on until it rolls";
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("another file system"), std::string::npos) << line;
}

// The record disk mounted late is full (a disk filled elsewhere): the
// recording in D's bare folder leaves it at the next check and goes on
// where there is room, not on the full disk.
TEST_F(SmallDriveTest, AFullRecordDiskMountedLateSendsTheRecordingWhereThereIsRoom) {
  ASSERT_TRUE(mounted_[1]->Unmount());  // D: an empty folder on the disk below
  AddCamera("Gate", "192.0.2.5", 554);
  platform::sys::ScopedLogCapture log;
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'D') << "the disk below has the most room";
  const auto onDrive = [&](const std::string& file, char letter) { return file.rfind(Drive(letter).string(), 0) == 0; };
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  const std::string hidden = Channel(0).GetRecordFile();
  ASSERT_TRUE(onDrive(hidden, 'D')) << hidden;
  fs::create_directories(fs::path(hidden).parent_path());
  WriteBytes(hidden, std::string(64 * 1024, 'v'));
  engine.OnTimer(CEngine::kDiskTimer);

  Mount('D', 4);
  WriteBytes(Drive('D') / "filler.bin", std::string(3 << 20, 'x'));
  ASSERT_LE(engine.GetFreeDiskMB('D'), 3u);
  clock_.AdvanceMs(5000);
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_EQ(Channel(0).started.size(), 2u) << "the recording stayed under the mount point";
  const std::string moved = Channel(0).GetRecordFile();
  EXPECT_TRUE(Channel(0).IsRecording());
  EXPECT_TRUE(onDrive(moved, 'C')) << moved << ": not where there is room";
  EXPECT_EQ(engine.GetRecordDrive(), 'C');
  std::vector<std::string> warnings;
  for (const std::string& line : log.Lines()) {
    if (line.find("drive D") != std::string::npos && line.find("another file system") != std::string::npos)
      warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(hidden), std::string::npos) << warnings[0];
}

// RecDisk names no drive of the drive map at all (a damaged config.xml, a
// letter nobody mapped): recordings still go to a drive there is, here D.
TEST_F(SmallDriveTest, ARecordDriveSettingThatNamesNoMappedDriveStillFallsBackToADriveThereIs) {
  AddCamera("Gate", "192.0.2.5", 554);
  for (const char* recDisk : {"", "XY"}) {
    SCOPED_TRACE(recDisk);
    platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, recDisk);
    CEngine& engine = MakeEngine();
    ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
    EXPECT_TRUE(Channel(0).IsRecording());
    EXPECT_EQ(Channel(0).GetRecordFile().rfind(Drive('D').string(), 0), 0u) << Channel(0).GetRecordFile();
    engine.OnTimer(CEngine::kDiskTimer);
    EXPECT_TRUE(Channel(0).IsRecording());
    engine.ToggleRecord(&Channel(0));
  }
}

// The cyclic rule on a small drive: each time the drive falls below its
// reserve, the disk check queues the oldest day (many files, so its deletion
// takes a while) and the recording rolls at once, before the delete worker
// has freed anything. The roll is never refused: the deletion under way
// makes the room. Beside it, a roll on a drive full of what nothing may
// delete is refused and says so, as every start on a full drive is.
TEST_F(SmallDriveTest, RollsWhileTheCyclicRuleIsDeletingAreNeverRefused) {
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "C");
  services_.config.PackaginTime = 1;
  AddCamera("Gate", "192.0.2.5", 554);
  SetLocalTime({2024, 1, 7, 12, 0, 0});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  test_support::SmallDrive& c = *mounted_[0];
  const auto writeCurrent = [&](std::uint64_t bytes) {
    const std::string file = Channel(0).GetRecordFile();
    fs::create_directories(fs::path(file).parent_path());
    WriteBytes(file, std::string(bytes, 'v'));
  };
  writeCurrent(64 * 1024);
  constexpr std::uint64_t kBelowReserve = 5 << 19;  // 2.5 MB, the reserve being 3
  for (int roll = 1; roll <= 12; ++roll) {
    SCOPED_TRACE(roll);
    // An old day of 300 small files, and the drive below its reserve.
    const fs::path old = NormalTree('C') / "Gate(192.0.2.5_554)" / ("2023_12_" + std::to_string(10 + roll));
    fs::create_directories(old);
    for (int i = 0; i < 300; ++i) WriteBytes(old / ("f" + std::to_string(i) + ".avi"), std::string(8 * 1024, 'o'));
    const std::uint64_t free = c.FreeBytes().value_or(0);
    if (free > kBelowReserve) writeCurrent(free - kBelowReserve);
    ASSERT_LT(engine.GetFreeDiskMB('C'), 3u);

    windows_.toasts.clear();
    engine.OnTimer(CEngine::kDiskTimer);
    ASSERT_TRUE(engine.IsDiskFull());
    const std::string file = Channel(0).GetRecordFile();
    clock_.AdvanceMs(1000);
    engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(Channel(0).GetNodeUID()),
                     reinterpret_cast<ui::LPARAM>(file.c_str()));
    ASSERT_TRUE(Channel(0).IsRecording()) << "the roll was refused";
    for (const std::string& toast : windows_.toasts) EXPECT_EQ(toast.find("not enough disk space"), std::string::npos);
    writeCurrent(64 * 1024);
    ASSERT_TRUE(receiver_.PumpUntil([&] { return !fs::exists(old); }));
    engine.OnTimer(CEngine::kDiskTimer);
    EXPECT_FALSE(engine.IsDiskFull());
  }
  EXPECT_EQ(Channel(0).started.size(), 13u);

  // A drive full of what no deletion may take, a file that is no recording
  // (the file ending now got no picture, which its writer removes): the roll
  // is refused.
  const std::string file = Channel(0).GetRecordFile();
  fs::remove_all(fs::path(file).parent_path());
  ASSERT_GT(c.Fill(Drive('C') / "filler.bin"), 0u);
  engine.OnTimer(CEngine::kDiskTimer);
  ASSERT_TRUE(engine.IsDiskFull());
  windows_.toasts.clear();
  engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(Channel(0).GetNodeUID()),
                   reinterpret_cast<ui::LPARAM>(file.c_str()));
  EXPECT_FALSE(Channel(0).IsRecording());
  ASSERT_FALSE(windows_.toasts.empty());
  EXPECT_NE(windows_.toasts.back().find("not enough disk space"), std::string::npos) << windows_.toasts.back();
}

// A record drive smaller than a day (a few minutes of two channels' one-minute
// files) through a whole simulated day and its midnight: every file that ends
// is followed by the next at once, the oldest closed files go first
// (yesterday's folder as a whole once the day has changed), never a file being
// recorded, never the alarm tree, and no start is refused for want of space.
TEST_F(SmallDriveTest, ADriveSmallerThanADayRecordsAllDayLosingItsOldestClosedFilesFirst) {
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "C");
  services_.config.PackaginTime = 1;
  AddCamera("Gate", "192.0.2.5", 554, 2);
  const fs::path alarm = Day(*Map("C:\\VistrelPath\\Record\\Alarm"), "Gate(192.0.2.5_554)", "2024_01_07", 0.5);
  // A file of today that is no recording of ours.
  const fs::path notes = Day(NormalTree('C'), "Gate(192.0.2.5_554)", "2024_01_07", 0.1) / "a.avi";
  SetLocalTime({2024, 1, 7, 12, 0, 0});
  // A day of starts would be thousands of log rows, each written on its own:
  // the test watches the starts themselves, and the toasts.
  extendContext_ = [](EngineContext& context) { context.log = nullptr; };
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  for (int i = 0; i < 2; ++i) ASSERT_EQ(engine.ToggleRecord(&Channel(i)), 1);

  const std::string fileBytes(256 * 1024, 'v');  // one minute of a channel
  std::vector<std::string> current(2);            // each channel's open file
  std::vector<std::int64_t> startedMs(2);
  std::deque<fs::path> closed;  // closed files still on the drive, oldest first
  std::size_t gone = 0;
  const std::int64_t dayMs = 24LL * 3600 * 1000;
  for (std::int64_t ms = 0; ms <= dayMs; ms += 5000) {
    if (ms > 0) clock_.AdvanceMs(5000);
    engine.OnTimer(CEngine::kDayTimer);
    // The device library closes each file after its minute.
    for (int i = 0; i < 2; ++i) {
      if (!current[static_cast<std::size_t>(i)].empty() && ms - startedMs[static_cast<std::size_t>(i)] >= 60000) {
        const std::string& file = current[static_cast<std::size_t>(i)];
        engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(Channel(i).GetNodeUID()),
                         reinterpret_cast<ui::LPARAM>(file.c_str()));
      }
    }
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string now = Channel(static_cast<int>(i)).GetRecordFile();
      ASSERT_FALSE(now.empty()) << "channel " << i << " stopped recording after " << ms / 1000 << " s";
      if (now == current[i]) continue;
      if (!current[i].empty()) closed.push_back(current[i]);
      current[i] = now;
      startedMs[i] = ms;
      // The device library makes the day's folder and writes the file.
      fs::create_directories(fs::path(now).parent_path());
      WriteBytes(now, fileBytes);
    }
    engine.OnTimer(CEngine::kDiskTimer);
    ASSERT_TRUE(receiver_.PumpUntil([&] {
      for (const fs::path& file : closed) {
        if (engine.IsDeletePending(file) || engine.IsDeletePending(file.parent_path())) return false;
      }
      return true;
    }));
    receiver_.PumpPending();
    // What went is the oldest: the closed files left are the newest ones.
    while (!closed.empty() && !fs::exists(closed.front())) {
      closed.pop_front();
      ++gone;
    }
    for (const fs::path& file : closed) ASSERT_TRUE(fs::exists(file)) << file << " went before an older one";
    for (const std::string& file : current) ASSERT_TRUE(fs::exists(file)) << file << " went while recorded";
    if (ms < dayMs / 2) {
      ASSERT_TRUE(fs::exists(notes)) << "only recordings go";
    }
  }
  EXPECT_GT(gone, 2000u) << "a day of files went through a drive of a few minutes";
  engine.OnTimer(CEngine::kDiskTimer);
  EXPECT_FALSE(engine.IsDiskFull()) << "what went made room";
  EXPECT_TRUE(fs::exists(alarm));
  EXPECT_FALSE(fs::exists(notes.parent_path())) << "yesterday went as a whole";
  for (const std::string& toast : windows_.toasts) EXPECT_EQ(toast.find("not enough disk space"), std::string::npos);
}

}  // namespace
}  // namespace engine_test
