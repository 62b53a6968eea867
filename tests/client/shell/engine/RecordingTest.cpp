// Normal and alarm recording: paths, texts, the device library's record
// events, file rolling, the day change and the schedules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/sys/Log.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/KilledAviWriter.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

class RecordingTest : public EngineTest {};

const std::string kGateFolder = "C:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)";

TEST_F(RecordingTest, ToggleRecordStartsInTheCameraFolderOfTheRecordDriveAndStopsWithALogAndAToast) {
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  EXPECT_EQ(engine.GetRecordDrive(), 'C') << "C has the most free space";
  FakeChannel& channel = Channel(0);

  EXPECT_EQ(engine.ToggleRecord(&channel), 1);
  const std::string file = Map(kGateFolder + "\\2024_01_07\\192.0.2.5_554_CH01_10_00_00.avi")->string();
  ASSERT_EQ(channel.started.size(), 1u);
  EXPECT_EQ(channel.started[0], file);
  EXPECT_EQ(channel.lengths[0], 30 * 60);
  EXPECT_EQ(channel.GetRecordState(), 5);
  EXPECT_TRUE(windows_.toasts.empty()) << "a start is only logged";
  ASSERT_EQ(windows_.windows.size(), 1u);
  EXPECT_EQ(windows_.windows[0].state, 6);
  EXPECT_EQ(windows_.windows[0].flag, 1);

  EXPECT_EQ(engine.ToggleRecord(&channel), 1);
  EXPECT_EQ(channel.GetRecordState(), 0);
  EXPECT_EQ(channel.stops, 1);
  ASSERT_EQ(windows_.toasts.size(), 1u);
  EXPECT_EQ(windows_.toasts[0], "Recording stopped Gate(192.0.2.5_554)" + file);

  // The device library refuses: logged and shown, and the call still answers 1.
  channel.startResult = 0;
  EXPECT_EQ(engine.ToggleRecord(&channel), 1);
  EXPECT_EQ(channel.GetRecordState(), 0);
  ASSERT_EQ(windows_.toasts.size(), 2u);
  EXPECT_EQ(windows_.toasts[1], "Recording failed Gate(192.0.2.5_554):" + file);

  const std::vector<LogRow> rows = StopLogAndReadRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].detail, "Start recording Gate(192.0.2.5_554):" + file);
  EXPECT_EQ(rows[1].detail, windows_.toasts[0]);
  EXPECT_EQ(rows[2].detail, windows_.toasts[1]);
  for (const LogRow& row : rows) {
    EXPECT_EQ(row.type, LOG_TYPE_OPERATION);
    EXPECT_EQ(row.subType, LOG_SUB_RECORD);
  }
}

// The device library says a recording waits for its drive: the operator
// reads which camera and which drive, in a row and a toast.
TEST_F(RecordingTest, ARecordingThatFallsBehindItsDriveIsToldWithItsCameraAndDrive) {
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  FakeChannel& channel = Channel(0);
  ASSERT_EQ(engine.ToggleRecord(&channel), 1);
  const std::string file = channel.GetRecordFile();
  ASSERT_TRUE(engine.HandlesMessage(WM_DEV_RECORD_BEHIND));
  engine.OnMessage(WM_DEV_RECORD_BEHIND, channel.GetNodeUID(), reinterpret_cast<std::intptr_t>(file.c_str()));
  const std::string told = "Recording falls behind its drive, newest pictures may be lost: Gate(192.0.2.5_554) C:";
  ASSERT_EQ(windows_.toasts.size(), 1u);
  EXPECT_EQ(windows_.toasts[0], told);
  const std::vector<LogRow> rows = StopLogAndReadRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].detail, told);
  EXPECT_EQ(rows[1].type, LOG_TYPE_OPERATION);
  EXPECT_EQ(rows[1].subType, LOG_SUB_RECORD);
}

TEST_F(RecordingTest, NamesFromTheNetworkStayInsideTheirOwnDeviceFolder) {
  AddCamera("../a/b", "../../x", 554);
  CEngine& engine = MakeEngine();
  EXPECT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  ASSERT_EQ(Channel(0).started.size(), 1u);
  const fs::path file = fs::path(Channel(0).started[0]).lexically_normal();
  const fs::path tree = NormalTree('C').lexically_normal();
  const fs::path relative = file.lexically_relative(tree);
  ASSERT_FALSE(relative.empty());
  EXPECT_NE(*relative.begin(), "..");
  EXPECT_EQ(std::distance(relative.begin(), relative.end()), 3) << "device folder, day folder, file: " << relative;
}

TEST_F(RecordingTest, TheLibrarysRecordEventsFollowOnlyTheCurrentFile) {
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  FakeChannel& channel = Channel(0);
  const auto uid = static_cast<ui::WPARAM>(channel.GetNodeUID());
  engine.ToggleRecord(&channel);
  const std::string first = channel.GetRecordFile();

  engine.OnMessage(WM_DEV_RECORD_STARTED, uid, reinterpret_cast<ui::LPARAM>(first.c_str()));
  EXPECT_EQ(channel.GetRecordState(), 6);
  ASSERT_EQ(windows_.toasts.size(), 1u);
  EXPECT_EQ(windows_.toasts[0], "Recording started Gate( 192.0.2.5_554)" + first);

  // A file the program no longer records into rolls nothing.
  const std::string stale = first + ".old";
  engine.OnMessage(WM_DEV_RECORD_STOPPED, uid, reinterpret_cast<ui::LPARAM>(stale.c_str()));
  EXPECT_EQ(channel.started.size(), 1u);
  EXPECT_EQ(channel.GetRecordState(), 6);

  // The library closed the current file: the next one starts at once.
  SetLocalTime({2024, 1, 7, 10, 30, 0});
  engine.OnMessage(WM_DEV_RECORD_STOPPED, uid, reinterpret_cast<ui::LPARAM>(first.c_str()));
  ASSERT_EQ(channel.started.size(), 2u);
  EXPECT_NE(channel.started[1], first);
  EXPECT_NE(channel.started[1].find("CH01_10_30_00.avi"), std::string::npos);
  EXPECT_EQ(channel.GetRecordState(), 5);
  // In the language's words (the fixture's language is English).
  EXPECT_EQ(windows_.toasts.back(), "Recording stopped Gate( 192.0.2.5_554):" + first);

  // Stopped by hand: a late start report and a late stop report change nothing.
  const std::string second = channel.GetRecordFile();
  engine.ToggleRecord(&channel);
  engine.OnMessage(WM_DEV_RECORD_STARTED, uid, reinterpret_cast<ui::LPARAM>(second.c_str()));
  engine.OnMessage(WM_DEV_RECORD_STOPPED, uid, reinterpret_cast<ui::LPARAM>(second.c_str()));
  EXPECT_EQ(channel.GetRecordState(), 0);
  EXPECT_EQ(channel.started.size(), 2u);

  // Unknown channels are ignored.
  engine.OnMessage(WM_DEV_RECORD_STOPPED, 999999, reinterpret_cast<ui::LPARAM>(second.c_str()));
}

TEST_F(RecordingTest, ARecordingAtMidnightGoesOnInTheNewDaysFolderAndAStoppedOneStaysStopped) {
  AddCamera("Gate", "192.0.2.5", 554, 2);
  SetLocalTime({2024, 1, 6, 23, 59, 59});
  CEngine& engine = MakeEngine();
  EXPECT_EQ(engine.RecordDay(), "2024-01-06");
  engine.ToggleRecord(&Channel(0));
  engine.ToggleRecord(&Channel(1));
  engine.ToggleRecord(&Channel(1));  // stopped by hand before midnight

  engine.OnTimer(CEngine::kDayTimer);
  EXPECT_EQ(Channel(0).started.size(), 1u) << "same day: nothing restarts";

  clock_.AdvanceMs(1500);
  engine.OnTimer(CEngine::kDayTimer);
  EXPECT_EQ(engine.RecordDay(), "2024-01-07");
  ASSERT_EQ(Channel(0).started.size(), 2u);
  EXPECT_EQ(Channel(0).started[0], Map(kGateFolder + "\\2024_01_06\\192.0.2.5_554_CH01_23_59_59.avi")->string());
  EXPECT_EQ(Channel(0).started[1], Map(kGateFolder + "\\2024_01_07\\192.0.2.5_554_CH01_00_00_00.avi")->string());
  EXPECT_EQ(Channel(1).started.size(), 1u);
  EXPECT_EQ(Channel(1).GetRecordState(), 0);
}

// Midnight on a Saturday, three channels recording: one whose schedule asks
// for Saturday's last hour only, one whose schedule goes on into Sunday's
// first, one recorded by hand. The day change stops the first, as its
// schedule asks, instead of starting it into a file of a second in the new
// day's folder; the other two go on in the new day's folder, and the
// schedule check after it changes nothing.
TEST_F(RecordingTest, AtMidnightOnlyWhatTheScheduleStillAsksForGoesOnInTheNewDay) {
  AddCamera("Gate", "192.0.2.5", 554, 3);
  const auto setSchedule = [&](int id, std::initializer_list<std::size_t> hours) {
    StoreScheme schedule;
    ASSERT_TRUE(schedules_.Get(id, schedule));
    schedule.Scheme = std::string(kStoreSchemeHours, '0');
    for (const std::size_t hour : hours) schedule.Scheme[hour] = '1';
    ASSERT_TRUE(schedules_.Update(id, schedule));
  };
  setSchedule(1, {6 * 24 + 23});     // Saturday 23-24
  setSchedule(2, {6 * 24 + 23, 0});  // and Sunday 00-01
  FakeChannel& endsAtMidnight = Channel(0);
  FakeChannel& goesOn = Channel(1);
  FakeChannel& byHand = Channel(2);
  endsAtMidnight.SetRecScheduleID(1);
  goesOn.SetRecScheduleID(2);
  SetLocalTime({2024, 1, 6, 23, 59, 59});
  CEngine& engine = MakeEngine();
  engine.OnTimer(CEngine::kScheduleTimer);
  ASSERT_TRUE(endsAtMidnight.IsRecording());
  ASSERT_TRUE(goesOn.IsRecording());
  ASSERT_EQ(engine.ToggleRecord(&byHand), 1);
  const std::string lastFile = endsAtMidnight.GetRecordFile();

  clock_.AdvanceMs(1000);  // Sunday 00:00:00
  engine.OnTimer(CEngine::kDayTimer);
  engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_FALSE(endsAtMidnight.IsRecording());
  EXPECT_EQ(endsAtMidnight.started.size(), 1u) << endsAtMidnight.started.back();
  const std::string newDay = kGateFolder + "\\2024_01_07\\192.0.2.5_554_CH0";
  EXPECT_EQ(goesOn.started.back(), Map(newDay + "2_00_00_00.avi")->string());
  EXPECT_EQ(byHand.started.back(), Map(newDay + "3_00_00_00.avi")->string());
  for (const FakeChannel* channel : {&goesOn, &byHand}) {
    EXPECT_TRUE(channel->IsRecording());
    EXPECT_EQ(channel->started.size(), 2u);
  }
  const std::vector<LogRow> rows = StopLogAndReadRows();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [&](const LogRow& row) {
                            return row.detail.rfind("Recording stopped ", 0) == 0 && row.detail.ends_with(lastFile);
                          }),
            1);
}

// Midnight on a Saturday: one channel's schedule starts with Sunday's first
// hour, another records by hand since the evening. Whichever of the day check
// and the schedule check comes first in that second, the scheduled channel
// starts one file in the new day's folder, the one recorded by hand rolls
// once into that folder, and each file has one start row and one started row.
TEST_F(RecordingTest, AtMidnightAScheduleStartingInThatSecondStartsOneFileWithOneStartRow) {
  AddCamera("Gate", "192.0.2.5", 554, 2);
  StoreScheme sunday;
  ASSERT_TRUE(schedules_.Get(1, sunday));
  sunday.Scheme = std::string(kStoreSchemeHours, '0');
  sunday.Scheme[0] = '1';  // Sunday 00-01
  ASSERT_TRUE(schedules_.Update(1, sunday));
  FakeChannel& scheduled = Channel(0);
  FakeChannel& byHand = Channel(1);
  scheduled.SetRecScheduleID(1);
  struct Order {
    const char* what;
    int saturday;  // of January 2024
    std::vector<ui::UINT> timers;
  } const orders[] = {
      {"the schedule first", 6, {CEngine::kScheduleTimer, CEngine::kDayTimer}},
      {"the day first", 13, {CEngine::kDayTimer, CEngine::kScheduleTimer}},
  };
  std::vector<std::string> files;  // every file started
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    SetLocalTime({2024, 1, order.saturday, 23, 59, 59});
    CEngine& engine = MakeEngine();
    engine.OnTimer(CEngine::kScheduleTimer);
    ASSERT_FALSE(scheduled.IsRecording()) << "Saturday's last hour is not in the schedule";
    ASSERT_EQ(engine.ToggleRecord(&byHand), 1);
    scheduled.started.clear();
    byHand.started.clear();
    clock_.AdvanceMs(1000);  // Sunday 00:00:00
    for (int again = 0; again < 2; ++again) {
      for (const ui::UINT timer : order.timers) engine.OnTimer(timer);
    }
    char day[16];
    std::snprintf(day, sizeof day, "2024_01_%02d", order.saturday + 1);
    const std::string newDay = kGateFolder + "\\" + day + "\\192.0.2.5_554_CH0";
    EXPECT_EQ(scheduled.started, std::vector<std::string>{Map(newDay + "1_00_00_00.avi")->string()});
    EXPECT_EQ(byHand.started, std::vector<std::string>{Map(newDay + "2_00_00_00.avi")->string()});
    // The device library reports each file it started.
    for (FakeChannel* channel : {&scheduled, &byHand}) {
      for (const std::string& file : channel->started) {
        engine.OnMessage(WM_DEV_RECORD_STARTED, static_cast<ui::WPARAM>(channel->GetNodeUID()),
                         reinterpret_cast<ui::LPARAM>(file.c_str()));
        files.push_back(file);
      }
    }
    engine.Stop();
    for (FakeChannel* channel : {&scheduled, &byHand}) {
      if (channel->IsRecording()) channel->StopRecord();
    }
  }
  const std::vector<LogRow> rows = StopLogAndReadRows();
  const auto rowsOf = [&](const std::string& start, const std::string& file) {
    return std::count_if(rows.begin(), rows.end(), [&](const LogRow& row) {
      return row.detail.rfind(start, 0) == 0 && row.detail.ends_with(file);
    });
  };
  for (const std::string& file : files) {
    EXPECT_EQ(rowsOf("Start recording ", file), 1) << file;
    EXPECT_EQ(rowsOf("Recording started ", file), 1) << file;
  }
}

TEST_F(RecordingTest, SchedulesStartAndStopConnectedChannelsByTheWeekGrid) {
  AddCamera("Gate", "192.0.2.5", 554, 2);
  StoreScheme sunday;
  ASSERT_TRUE(schedules_.Get(1, sunday));
  sunday.Scheme = std::string(kStoreSchemeHours, '0');
  sunday.Scheme[0] = '1';  // Sunday 00-01
  ASSERT_TRUE(schedules_.Update(1, sunday));
  StoreScheme shortGrid;
  ASSERT_TRUE(schedules_.Get(2, shortGrid));
  shortGrid.Scheme = std::string(kStoreSchemeHours - 1, '1');
  ASSERT_TRUE(schedules_.Update(2, shortGrid));
  FakeChannel& scheduled = Channel(0);
  FakeChannel& never = Channel(1);
  scheduled.SetRecScheduleID(1);
  never.SetRecScheduleID(2);

  struct Step {
    platform::sys::LocalTime at;
    bool connected;
    bool recording;
  };
  const Step steps[] = {
      {{2024, 1, 6, 23, 59, 58}, true, false},  // Saturday 23:59
      {{2024, 1, 7, 0, 0, 1}, false, false},    // Sunday 00:00, not connected: left alone
      {{2024, 1, 7, 0, 0, 3}, true, true},      // connected: starts within one tick
      {{2024, 1, 7, 0, 59, 59}, true, true},
      {{2024, 1, 7, 1, 0, 1}, true, false},     // 01:00: stops within one tick
      {{2024, 1, 14, 0, 30, 0}, true, true},    // next Sunday again
  };
  CEngine& engine = MakeEngine();
  for (const Step& step : steps) {
    SetLocalTime(step.at);
    scheduled.connected = step.connected;
    never.connected = true;
    engine.OnTimer(CEngine::kScheduleTimer);
    EXPECT_EQ(scheduled.IsRecording(), step.recording) << step.at.day << " " << step.at.hour << ":" << step.at.minute;
    EXPECT_FALSE(never.IsRecording()) << "a grid of 167 hours never records";
  }
  EXPECT_TRUE(engine.IsScheduleActive(1));
  EXPECT_FALSE(engine.IsScheduleActive(2));
  EXPECT_FALSE(engine.IsScheduleActive(0));
  EXPECT_FALSE(engine.IsScheduleActive(77));
}

TEST_F(RecordingTest, AScheduledStartTheLibraryRefusesIsToldOnceUntilTheChannelsStateChanges) {
  AddCamera("Gate", "192.0.2.5", 554);
  StoreScheme always;
  ASSERT_TRUE(schedules_.Get(1, always));
  always.Scheme = std::string(kStoreSchemeHours, '1');
  ASSERT_TRUE(schedules_.Update(1, always));
  FakeChannel& channel = Channel(0);
  channel.SetRecScheduleID(1);
  channel.startResult = 0;
  CEngine& engine = MakeEngine();
  auto refusals = [&] {
    return static_cast<int>(std::count_if(windows_.toasts.begin(), windows_.toasts.end(), [](const std::string& t) {
      return t.starts_with("Recording failed Gate(192.0.2.5_554):");
    }));
  };

  // Every tick tries again; the operator is told once.
  for (int tick = 0; tick < 10; ++tick) engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_EQ(channel.started.size(), 10u);
  EXPECT_EQ(refusals(), 1);
  // A start asked for by hand is answered each time.
  engine.ToggleRecord(&channel);
  engine.ToggleRecord(&channel);
  EXPECT_EQ(refusals(), 3);
  for (int tick = 0; tick < 5; ++tick) engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_EQ(refusals(), 3);
  // The channel's connection changed: a refusal is told again, once.
  engine.OnMessage(WM_DEV_CONNECT_STATUS2, static_cast<ui::WPARAM>(channel.GetNodeUID()), 0);
  for (int tick = 0; tick < 5; ++tick) engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_EQ(refusals(), 4);
  // A start that succeeds ends it; a later refusal is told again.
  channel.startResult = 1;
  engine.OnTimer(CEngine::kScheduleTimer);
  ASSERT_TRUE(channel.IsRecording());
  engine.ToggleRecord(&channel);
  channel.startResult = 0;
  for (int tick = 0; tick < 5; ++tick) engine.OnTimer(CEngine::kScheduleTimer);
  EXPECT_EQ(refusals(), 5);

  int rows = 0;
  for (const LogRow& row : StopLogAndReadRows()) rows += row.detail.starts_with("Recording failed Gate(192.0.2.5_554):");
  EXPECT_EQ(rows, 5) << "one row for each refusal told";
}

TEST_F(RecordingTest, AlarmRecordingGoesToTheAlarmTreeOnceAtATime) {
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();
  FakeChannel& channel = Channel(0);
  EXPECT_EQ(engine.StartAlarmRecord(channel.GetNodeUID(), 30), 1);
  ASSERT_EQ(channel.alarmStarted.size(), 1u);
  EXPECT_EQ(channel.alarmStarted[0],
            Map("C:\\VistrelPath\\Record\\Alarm\\Gate(192.0.2.5_554)\\2024_01_07\\192.0.2.5_554_CH01_10_00_00.avi")
                ->string());
  EXPECT_EQ(engine.StartAlarmRecord(channel.GetNodeUID(), 30), 0) << "already alarm-recording";
  EXPECT_EQ(engine.StartAlarmRecord(999999, 30), 0);
  EXPECT_TRUE(windows_.toasts.empty());

  // The library's reports: started is told, ended stops it here too.
  const auto uid = static_cast<ui::WPARAM>(channel.GetNodeUID());
  engine.OnMessage(WM_DEV_LINK_RECORD_STARTED, uid, 0);
  EXPECT_TRUE(channel.IsAlarmRecording());
  engine.OnMessage(WM_DEV_LINK_RECORD_STOPPED, uid, 0);
  EXPECT_FALSE(channel.IsAlarmRecording());
  EXPECT_EQ(engine.StartAlarmRecord(channel.GetNodeUID(), 30), 1) << "a new alarm records again";

  const std::vector<LogRow> rows = StopLogAndReadRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].detail, "Start alarm recording Gate( 192.0.2.5_554)");
  EXPECT_EQ(rows[1].detail, "Alarm recording started Gate( 192.0.2.5_554)");
  EXPECT_EQ(rows[2].detail, "Alarm recording stopped Gate( 192.0.2.5_554)");
  ASSERT_EQ(windows_.toasts.size(), 2u);
  EXPECT_EQ(windows_.toasts[0], rows[1].detail);
  EXPECT_EQ(windows_.toasts[1], rows[2].detail);
}

// Whether the warnings say that `file` was finished (or removed) as one a
// killed client left open.
bool Finished(const platform::sys::ScopedLogCapture& log, const fs::path& file, const char* how = "; finished") {
  const std::vector<std::string> lines = log.Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("recording " + file.string() + " was left open") == 0 && line.find(how) != std::string::npos;
  });
}

// Record files that a client killed while recording left open are finished
// at the next start: those with pictures get their index and counts, those
// with only a header go. Nothing else is touched: a file a recording of this
// run writes into (whatever time its drive gives it), a file written since
// the start (another writer's), a file of another name, a folder that is not
// a camera's.
TEST_F(RecordingTest, FilesAKilledClientLeftOpenAreFinishedOrRemovedAtTheNextStart) {
  const fs::path normalDay = NormalTree('C') / "Gate(192.0.2.5_554)" / "2024_01_07";
  const fs::path alarmDay = *Map("D:\\VistrelPath\\Record\\Alarm") / "Gate(192.0.2.5_554)" / "2024_01_07";
  const fs::path killed = normalDay / "192.0.2.5_554_CH01_09_59_19.avi";
  const fs::path headerOnly = alarmDay / "192.0.2.5_554_CH01_09_59_40.avi";
  const fs::path writtenSince = normalDay / "192.0.2.5_554_CH02_10_00_00.avi";
  const fs::path otherName = normalDay / "notes.avi";
  const fs::path otherFolder = NormalTree('C') / "misc" / "2024_01_07" / "192.0.2.5_554_CH01_09_59_19.avi";
  // Killed files for the two that are written in this run, made now: the
  // forks come before the engine's threads.
  const fs::path staging = dir_.path() / "staging";
  const fs::path killedForHeld = staging / "held.avi";
  const fs::path killedForSince = staging / "since.avi";
  const std::pair<fs::path, int> files[] = {{killed, 12},     {headerOnly, 0},    {otherName, 3},
                                            {otherFolder, 3}, {killedForHeld, 3}, {killedForSince, 3}};
  for (const auto& [file, pictures] : files) {
    fs::create_directories(file.parent_path());
    test_support::WriteAviAndDie(file.string(), pictures);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));  // killed a minute ago
  }
  AddCamera("Gate", "192.0.2.5", 554);
  platform::sys::ScopedLogCapture log;
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.ToggleRecord(&Channel(0)), 1);
  // The recording's file, as the drive may date it: before the start (a
  // coarse clock, a clock set back).
  const fs::path held = Channel(0).GetRecordFile();
  ASSERT_EQ(held.parent_path(), normalDay);
  fs::copy_file(killedForHeld, held);
  fs::last_write_time(held, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  fs::copy_file(killedForSince, writtenSince);
  fs::last_write_time(writtenSince, fs::file_time_type::clock::now() + std::chrono::minutes(1));
  const auto sizeOf = [](const fs::path& file) { return fs::file_size(file); };
  const auto untouched = {std::pair{held, sizeOf(held)}, std::pair{writtenSince, sizeOf(writtenSince)},
                          std::pair{otherName, sizeOf(otherName)}, std::pair{otherFolder, sizeOf(otherFolder)}};

  ASSERT_TRUE(receiver_.PumpUntil([&] { return !engine.IsSweepingUnclosedRecordings(); }, 60s))
      << "the sweep never ended";
  EXPECT_TRUE(Finished(log, killed));
  EXPECT_TRUE(Finished(log, headerOnly, "removed"));
  EXPECT_FALSE(fs::exists(headerOnly));
  const test_support::Probe probe = test_support::RunFfprobe(killed.string());
  EXPECT_EQ(probe.frames, 12);
  EXPECT_NEAR(probe.duration, 1.2, 0.01);
  for (const auto& [file, size] : untouched) EXPECT_EQ(fs::file_size(file), size) << file;
}

// A service manager restarts a killed client a second later: the files the
// kill left open are finished within seconds of the start, the one with
// pictures and the one with only a header alike, and not at some later
// start.
TEST_F(RecordingTest, AClientStartedASecondAfterAKillFinishesTheKilledFilesWithinSeconds) {
  const fs::path normalDay = NormalTree('C') / "Gate(192.0.2.5_554)" / "2024_01_07";
  const fs::path killed = normalDay / "192.0.2.5_554_CH01_09_59_58.avi";
  const fs::path headerOnly = normalDay / "192.0.2.5_554_CH02_09_59_59.avi";
  fs::create_directories(normalDay);
  test_support::WriteAviAndDie(killed.string(), 12);
  test_support::WriteAviAndDie(headerOnly.string(), 0);
  std::this_thread::sleep_for(1s);  // the restart's delay
  platform::sys::ScopedLogCapture log;
  MakeEngine();
  EXPECT_TRUE(receiver_.PumpUntil([&] { return Finished(log, killed) && !fs::exists(headerOnly); }, 30s))
      << "the killed files were left for a later start";
  const test_support::Probe probe = test_support::RunFfprobe(killed.string());
  EXPECT_EQ(probe.frames, 12);
  EXPECT_NEAR(probe.duration, 1.2, 0.01);
}

}  // namespace
}  // namespace engine_test
