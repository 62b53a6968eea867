// The engine's device events and its alarm chain on fake channels: the
// connection events' states, the alarm records through the real alarm queue
// on the engine's fake clock, the scheme's actions, the Alarm rows and the
// alarm sound's timing on a player that keeps its calls.
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "client/devices/logs/AlarmEventQueue.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/media/SoundOut.h"
#include "platform/sys/TextLimit.h"
#include "tests/client/shell/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

using WPARAM = ui::WPARAM;
using LPARAM = ui::LPARAM;

// Called on the alarm-sound thread.
class SoundRecorder : public platform::media::SoundOut {
 public:
  bool PlayLoop(const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    playing_ = file.string();
    played_.push_back(playing_);
    return true;
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    playing_.clear();
  }
  std::string Playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
  }
  std::vector<std::string> Played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }

 private:
  mutable std::mutex mutex_;
  std::string playing_;
  std::vector<std::string> played_;
};

struct AlarmRow {
  std::string time;
  std::string user;
  int type;
  std::string detail;
};

class AlarmEventsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    schemes_.Load();
    AlarmScheme all;
    all.ID = 1;
    all.Sound = all.Record = all.Preview = all.Capture = 1;
    all.SoundDuration = 5;
    all.RecTime = 20;
    ASSERT_TRUE(schemes_.Update(1, all));
    AlarmScheme soundOnly;
    soundOnly.ID = 2;
    soundOnly.Sound = 1;
    soundOnly.SoundDuration = 3;
    ASSERT_TRUE(schemes_.Update(2, soundOnly));
    platform::sys::CopyToField(services_.config.md, sizeof services_.config.md, "/sounds/md.wav");
    platform::sys::CopyToField(services_.config.alarmin, sizeof services_.config.alarmin, "/sounds/in.wav");
    queue_.SetListener(receiver_.Handle());
    ASSERT_TRUE(queue_.Start());
  }
  void TearDown() override {
    queue_.Stop();
    EngineTest::TearDown();
  }

  // The engine with the alarm parts, its alarm-sound thread running.
  CEngine& MakeAlarmEngine() {
    extendContext_ = [this](EngineContext& context) {
      context.schemes = &schemes_;
      context.alarms = &queue_;
      context.sound = &sound_;
    };
    CEngine& engine = MakeEngine();
    engine.StartServices();
    return engine;
  }

  // Hands the event to the engine as the device library's callback would
  // post it, then pumps until the alarm queue answered or `wait` passed.
  int Raise(unsigned message, const CIDevice& channel, std::chrono::milliseconds wait = 3s) {
    const std::size_t before = AlarmEvents();
    engine_->OnMessage(message, static_cast<WPARAM>(channel.GetNodeUID()), 0);
    receiver_.PumpUntil([&] { return AlarmEvents() > before; }, wait);
    return static_cast<int>(AlarmEvents() - before);
  }
  std::size_t AlarmEvents() const {
    std::size_t count = 0;
    for (unsigned id : receiver_.received) count += id == WM_ALARM_EVENT ? 1 : 0;
    return count;
  }
  static std::vector<AlarmRow> AlarmRows() {
    std::vector<AlarmRow> rows;
    for (DbRecordset rs = DbOpenRecordset("SELECT * FROM [Alarm] ORDER BY ID"); !rs.IsEOF(); rs.MoveNext())
      rows.push_back({DbGetString(rs.Field("AlarmTime")), DbGetString(rs.Field("UserName")),
                      DbGetInt(rs.Field("AlarmType")), rs.Field("DETAIL").ToText()});
    return rows;
  }

  AlarmSchemeStore schemes_{services_};
  AlarmEventQueue queue_;
  SoundRecorder sound_;
};

TEST_F(AlarmEventsTest, ConnectionEventsSetRecordStateAndShowTheirStates) {
  AddCamera("cam", "10.0.0.5", 8000, 1);
  FakeChannel& channel = Channel(0);
  CEngine& engine = MakeEngine();
  struct Case {
    unsigned message;
    bool open;
    int recordStateAfter;  // from record state 6
    std::vector<int> tree;   // state shown in the tree, if any
    std::vector<int> window;
  };
  const std::vector<Case> cases = {
      {WM_DEV_CONNECT_STATUS2, true, 1, {3}, {3}},  {WM_DEV_CONNECT_STATUS2, false, 1, {}, {}},
      {WM_DEV_CONNECT_STATUS3, true, 4, {4}, {4}},  {WM_DEV_CONNECT_STATUS3, false, 4, {}, {}},
      {WM_DEV_CONNECT_STATUS4, true, 3, {}, {9}},   {WM_DEV_CONNECT_STATUS4, false, 3, {}, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.message << " open " << c.open);
    windows_.tree.clear();
    windows_.windows.clear();
    channel.connected = c.open;
    channel.SetRecordState(6);
    engine.OnMessage(c.message, static_cast<WPARAM>(channel.GetNodeUID()), 0);
    EXPECT_EQ(channel.GetRecordState(), c.recordStateAfter);
    std::vector<int> tree, window;
    for (const auto& s : windows_.tree) tree.push_back(s.state);
    for (const auto& s : windows_.windows) window.push_back(s.state);
    EXPECT_EQ(tree, c.tree);
    EXPECT_EQ(window, c.window);
    // A channel that is not recording keeps record state 0.
    channel.SetRecordState(0);
    engine.OnMessage(c.message, static_cast<WPARAM>(channel.GetNodeUID()), 0);
    EXPECT_EQ(channel.GetRecordState(), 0);
  }
  // An unknown uid changes nothing.
  windows_.windows.clear();
  engine.OnMessage(WM_DEV_CONNECT_STATUS4, 999999, 0);
  EXPECT_TRUE(windows_.windows.empty());
}

TEST_F(AlarmEventsTest, ConnectedRestartsManualRecordingAndStopsRecordingOutsideAWindow) {
  AddCamera("cam", "10.0.0.5", 8000, 3);
  CEngine& engine = MakeEngine();
  // Channel 0: in a window with the manual-record flag. Connected, it
  // records; its connection lost and back, it records on in a new file.
  FakeChannel& manual = Channel(0);
  manual.SetPlayWndIndex(0);
  windows_.manualRecording.insert(manual.GetNodeUID());
  engine.OnMessage(WM_DEV_CONNECTED, static_cast<WPARAM>(manual.GetNodeUID()), 0);
  ASSERT_EQ(manual.started.size(), 1u);
  EXPECT_NE(manual.GetRecordState(), 0);
  engine.OnMessage(WM_DEV_CONNECT_STATUS2, static_cast<WPARAM>(manual.GetNodeUID()), 0);
  EXPECT_EQ(manual.GetRecordState(), 1);
  clock_.AdvanceMs(10000);
  engine.OnMessage(WM_DEV_CONNECTED, static_cast<WPARAM>(manual.GetNodeUID()), 0);
  EXPECT_NE(manual.GetRecordState(), 0);
  ASSERT_EQ(manual.started.size(), 2u);
  EXPECT_NE(manual.started[1], manual.started[0]);
  EXPECT_EQ(manual.GetRecordFile(), manual.started[1]);

  // Channel 1: in no window: its recording stops.
  FakeChannel& hidden = Channel(1);
  ASSERT_EQ(hidden.GetPlayWndIndex(), -1);
  const int stops = hidden.stops;
  windows_.windows.clear();
  engine.OnMessage(WM_DEV_CONNECTED, static_cast<WPARAM>(hidden.GetNodeUID()), 0);
  EXPECT_EQ(hidden.stops, stops + 1);
  EXPECT_TRUE(windows_.windows.empty());

  // Channel 2: not open: nothing at all.
  FakeChannel& closed = Channel(2);
  closed.connected = false;
  windows_.tree.clear();
  engine.OnMessage(WM_DEV_CONNECTED, static_cast<WPARAM>(closed.GetNodeUID()), 0);
  EXPECT_TRUE(windows_.tree.empty());
}

TEST_F(AlarmEventsTest, MotionRunsEveryActionOfTheSchemeAndWritesTheRow) {
  CIPCamera& camera = AddCamera("Gate", "10.0.0.7", 8000, 2, 1, 0);
  FakeChannel& channel = Channel(1);
  MakeAlarmEngine();
  ASSERT_EQ(Raise(WM_DEV_MOTION_START, channel), 1);
  ASSERT_EQ(channel.alarmStarted.size(), 1u);
  EXPECT_NE(channel.alarmStarted[0].find("Alarm"), std::string::npos) << channel.alarmStarted[0];
  EXPECT_EQ(windows_.popups, std::vector<int>{channel.GetNodeUID()});
  EXPECT_EQ(windows_.captures, std::vector<int>{channel.GetNodeUID()});
  ASSERT_TRUE(receiver_.PumpUntil([&] { return sound_.Playing() == "/sounds/md.wav"; }, 3s));
  const std::vector<AlarmRow> rows = AlarmRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].time, "2024-01-07 10:00:00");
  EXPECT_EQ(rows[0].user, "tester");
  EXPECT_EQ(rows[0].type, ALARM_TYPE_MOTION);
  EXPECT_EQ(rows[0].detail, "Motion detected\xEF\xBC\x9AGate(10.0.0.7_8000)_ch02");
  (void)camera;

  // The sound ends when the engine's clock passes its end.
  clock_.AdvanceMs(6000);
  EXPECT_TRUE(receiver_.PumpUntil([&] { return sound_.Playing().empty(); }, 3s));
}

TEST_F(AlarmEventsTest, MotionEndWithinTheRepeatTimeWritesNothingLaterItsOwnWording) {
  AddCamera("Gate", "10.0.0.7", 8000, 1, 1, 0);
  FakeChannel& channel = Channel(0);
  MakeAlarmEngine();
  ASSERT_EQ(Raise(WM_DEV_MOTION_START, channel), 1);
  clock_.AdvanceMs(5000);
  EXPECT_EQ(Raise(WM_DEV_MOTION_END, channel, 500ms), 0);
  clock_.AdvanceMs(10000);
  ASSERT_EQ(Raise(WM_DEV_MOTION_END, channel), 1);
  const std::vector<AlarmRow> rows = AlarmRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].type, ALARM_TYPE_MOTION);
  EXPECT_EQ(rows[1].time, "2024-01-07 10:00:15");
  EXPECT_EQ(rows[1].detail, "Motion detection ended\xEF\xBC\x9AGate(10.0.0.7_8000)_ch01");
  // The end runs no action.
  EXPECT_EQ(channel.alarmStarted.size(), 1u);
  EXPECT_EQ(windows_.popups.size(), 1u);
}

TEST_F(AlarmEventsTest, AlarmInputPlaysItsOwnSoundAndUntriggeredEventsDoNothing) {
  AddCamera("Door", "10.0.0.8", 9000, 2, 0, 2);
  FakeChannel& input = Channel(0);
  MakeAlarmEngine();
  // No motion scheme on the channel: nothing.
  EXPECT_EQ(Raise(WM_DEV_MOTION_START, input, 300ms), 0);
  ASSERT_EQ(Raise(WM_DEV_ALARM_INPUT, input), 1);
  ASSERT_TRUE(receiver_.PumpUntil([&] { return sound_.Playing() == "/sounds/in.wav"; }, 3s));
  EXPECT_TRUE(input.alarmStarted.empty());
  EXPECT_TRUE(windows_.popups.empty());
  const std::vector<AlarmRow> rows = AlarmRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, ALARM_TYPE_INPUT);
  EXPECT_EQ(rows[0].detail, "Alarm input triggered\xEF\xBC\x9A" "Door(10.0.0.8_9000)_ch01");
  clock_.AdvanceMs(3500);
  EXPECT_TRUE(receiver_.PumpUntil([&] { return sound_.Playing().empty(); }, 3s));
}

TEST_F(AlarmEventsTest, AnEmptySoundFilePlaysNothingAndASchemeThatIsGoneStillWritesTheRow) {
  AddCamera("Door", "10.0.0.8", 9000, 2, 11, 2);
  services_.config.alarmin[0] = '\0';
  MakeAlarmEngine();
  ASSERT_EQ(Raise(WM_DEV_ALARM_INPUT, Channel(0)), 1);
  ASSERT_EQ(Raise(WM_DEV_MOTION_START, Channel(1)), 1);  // scheme 11 does not exist
  receiver_.PumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(sound_.Played().empty());
  EXPECT_TRUE(Channel(1).alarmStarted.empty());
  EXPECT_EQ(AlarmRows().size(), 2u);
}

// A burst as the user-interface thread meets it: the alarm queue's messages
// one after the other, before the engine's own message comes back.
void HandleBurst(CEngine& engine, const std::vector<FakeChannel*>& channels) {
  for (FakeChannel* channel : channels) {
    AlarmRecord record = MakeAlarmRecord(channel->GetNodeUID(), ALARM_TYPE_MOTION, 1, "tester", "");
    engine.OnMessage(WM_ALARM_EVENT, reinterpret_cast<WPARAM>(&record), 0);
  }
}

TEST_F(AlarmEventsTest, ABurstRunsEveryAlarmsActionsBeforeItsRowsAndWritesEveryRowInOrder) {
  AddCamera("Gate", "10.0.0.7", 8000, 4, 1, 0);
  CEngine& engine = MakeAlarmEngine();
  const std::vector<FakeChannel*> burst = {&Channel(0), &Channel(1), &Channel(2), &Channel(3)};
  HandleBurst(engine, burst);
  // Every alarm's actions ran; the first row is in at once, the others wait
  // for the engine's message.
  for (FakeChannel* channel : burst) EXPECT_EQ(channel->alarmStarted.size(), 1u);
  EXPECT_EQ(AlarmRows().size(), 1u);
  ASSERT_TRUE(receiver_.PumpUntil([] { return AlarmRows().size() == 4; }, 3s));
  const std::vector<AlarmRow> rows = AlarmRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].detail, "Motion detected\xEF\xBC\x9AGate(10.0.0.7_8000)_ch0" + std::to_string(i + 1));
    EXPECT_EQ(rows[i].time, "2024-01-07 10:00:00");
    EXPECT_EQ(rows[i].type, ALARM_TYPE_MOTION);
    EXPECT_EQ(rows[i].user, "tester");
  }
  // The next alarm alone is written at once again.
  clock_.AdvanceMs(20000);
  HandleBurst(engine, {&Channel(0)});
  EXPECT_EQ(AlarmRows().size(), 5u);
  EXPECT_EQ(AlarmRows().back().time, "2024-01-07 10:00:20");
}

TEST_F(AlarmEventsTest, RowsStillWaitingAtStopAreWrittenOnce) {
  AddCamera("Gate", "10.0.0.7", 8000, 3, 1, 0);
  CEngine& engine = MakeAlarmEngine();
  HandleBurst(engine, {&Channel(0), &Channel(1), &Channel(2)});
  ASSERT_EQ(AlarmRows().size(), 1u);
  engine.Stop();
  EXPECT_EQ(AlarmRows().size(), 3u);
  // The engine's message, still on its way, writes nothing twice.
  receiver_.PumpUntil([] { return false; }, 100ms);
  const std::vector<AlarmRow> rows = AlarmRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].detail, "Motion detected\xEF\xBC\x9AGate(10.0.0.7_8000)_ch03");
}

TEST(AlarmSoundTest, TheLaterAlarmWinsItsFileAndItsEndAndStopJoins) {
  platform::sys::FakeClock clock(0, 1000);
  SoundRecorder player;
  AlarmSound sound(clock, &player);
  sound.Run();
  const auto waitFor = [&](const std::string& file) {
    for (int i = 0; i < 150 && player.Playing() != file; ++i) std::this_thread::sleep_for(20ms);
    return player.Playing() == file;
  };
  sound.Start("md.wav", 10);
  ASSERT_TRUE(waitFor("md.wav"));
  clock.AdvanceMs(1000);
  sound.Start("in.wav", 2);  // sooner than the first's end: the later call wins
  ASSERT_TRUE(waitFor("in.wav"));
  clock.AdvanceMs(1500);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(player.Playing(), "in.wav");
  clock.AdvanceMs(600);
  EXPECT_TRUE(waitFor(""));
  sound.Start("md.wav", 60);
  ASSERT_TRUE(waitFor("md.wav"));
  sound.Stop();
  EXPECT_EQ(player.Playing(), "");
  EXPECT_EQ(player.Played(), (std::vector<std::string>{"md.wav", "in.wav", "md.wav"}));
}

TEST_F(AlarmEventsTest, CaptureResultsAreLoggedAndShownWhenAsked) {
  AddCamera("Gate", "10.0.0.7", 8000, 1);
  FakeChannel& channel = Channel(0);
  CEngine& engine = MakeEngine();
  const std::string picture = "/pictures/a.jpg";
  const std::string still = "/pictures/Playback/2025-06-01/123456.jpg";
  services_.config.ShowPicture = 1;
  engine.OnMessage(WM_CAPTURE_SUCCESS, static_cast<WPARAM>(channel.GetNodeUID()),
                   reinterpret_cast<LPARAM>(picture.c_str()));
  // A playback pane's snapshot (channel 0): logged and shown by its path.
  engine.OnMessage(WM_CAPTURE_SUCCESS, 0, reinterpret_cast<LPARAM>(still.c_str()));
  services_.config.ShowPicture = 0;
  engine.OnMessage(WM_CAPTURE_SUCCESS, static_cast<WPARAM>(channel.GetNodeUID()),
                   reinterpret_cast<LPARAM>(picture.c_str()));
  engine.OnMessage(WM_CAPTURE_SUCCESS, 0, reinterpret_cast<LPARAM>(still.c_str()));
  engine.OnMessage(WM_CAPTURE_FAILED, static_cast<WPARAM>(channel.GetNodeUID()), 0);
  // Channel 0 names no channel of the live path: no failure of a channel, and
  // a success without its picture's path, are anybody's.
  engine.OnMessage(WM_CAPTURE_FAILED, 0, 0);
  engine.OnMessage(WM_CAPTURE_SUCCESS, 0, 0);
  EXPECT_EQ(windows_.pictures, (std::vector<std::string>{picture, still}));
  // A picture taken is named by its path, as a recording is by its file.
  const std::vector<std::string> expected = {"Snapshot taken Gate( 10.0.0.7_8000)" + picture,
                                             "Snapshot taken( " + still + ")",
                                             "Snapshot taken Gate( 10.0.0.7_8000)" + picture,
                                             "Snapshot taken( " + still + ")", "Snapshot failed Gate( 10.0.0.7_8000)"};
  EXPECT_EQ(windows_.toasts, expected);
  const std::vector<LogRow> rows = StopLogAndReadRows();
  ASSERT_EQ(rows.size(), 5u);
  for (const LogRow& row : rows) EXPECT_EQ(row.subType, LOG_SUB_CAPTURE);
  EXPECT_EQ(rows[1].detail, expected[1]);
}

}  // namespace
}  // namespace engine_test
