// The playback control bar: its states and what each enables, play, pause,
// step and stop on the selected pane, the speed label, the slider's drag,
// its tool tip, and the open-file command with its start times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>

#include "client/devices/base/WindowMessages.h"
#include "client/video/playback/PlaybackMngDlg.h"
#include "outside/lumsett/Lumsett.h"
#include "outside/lumsett/LumsettTestHooks.h"
#include "platform/sys/Clock.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/playback/PlaybackTestSupport.h"

namespace playback_test {
namespace {

namespace fs = std::filesystem;

constexpr int kStateButtons[] = {IDC_PB_STOP, IDC_PB_SLOW,  IDC_PB_PLAY,    IDC_PB_FRAME,
                                 IDC_PB_FAST, IDC_PB_PAUSE, IDC_PB_CAPTURE, IDC_PB_AUDIO};

std::array<bool, 8> Enabled(CPlaybackControlBarDlg& bar) {
  std::array<bool, 8> enabled{};
  for (std::size_t i = 0; i < enabled.size(); ++i) enabled[i] = bar.Button(kStateButtons[i]).IsWindowEnabled();
  return enabled;
}

// The frame slot of the picture on screen (deliveries count refreshes too).
std::int32_t Shown(LumsettHandle handle) {
  LumsettPlayInfo info{};
  EXPECT_EQ(LumsettGetPlayInfo(handle, &info), LUMSETT_OK);
  return info.shownFrame;
}

TEST_F(PageTest, EachBarStateEnablesTheButtonsOfItsRow) {
  //                                Stop   Slow   Play   Step   Fast   Pause  Capture Audio
  constexpr std::array<bool, 8> kNone{false, false, false, false, false, false, false, false};
  constexpr std::array<bool, 8> kPlaying{true, true, false, true, true, true, true, true};
  constexpr std::array<bool, 8> kPaused{true, false, true, false, false, false, true, false};
  constexpr std::array<bool, 8> kStepping{true, false, false, true, false, true, true, true};
  const struct {
    int state;
    std::array<bool, 8> enabled;
  } rows[] = {{0, kNone},    {2, kPlaying}, {3, kPaused},  {4, kPlaying}, {7, kStepping},
              {5, kPlaying}, {8, kNone},    {2, kPlaying}, {9, kNone}};
  for (const auto& row : rows) {
    Bar().SetState(row.state);
    EXPECT_EQ(Enabled(Bar()), row.enabled) << "state " << row.state;
  }
  Bar().SetState(3);
  Bar().SetState(6);  // any other value changes only the label and the sound latch
  EXPECT_EQ(Enabled(Bar()), kPaused);
  EXPECT_TRUE(Bar().Button(IDC_PB_FRAME).IsChecked()) << "state 7 latched the step button; nothing releases it";

  // The tool tips, and the buttons that are hidden.
  EXPECT_EQ(Bar().Button(IDC_PB_STOP).TooltipText(), "停止");
  EXPECT_EQ(Bar().Button(IDC_PB_SEARCH).TooltipText(), "录像搜索");
  for (int id : {IDC_PB_FRAME, IDC_PB_OPENFILE, IDC_PB_PLAYLIST})
    EXPECT_FALSE(Bar().Button(id).IsWindowVisible()) << id;
  for (int id : {IDC_PB_STOP, IDC_PB_PAUSE, IDC_PB_SEARCH}) EXPECT_TRUE(Bar().Button(id).IsWindowVisible()) << id;

  // Enter and Esc do not close the bar.
  Bar().Button(IDC_PB_STOP).SetFocus();
  ui::testing::Key(Bar(), ui::VK_ESCAPE);
  ui::testing::Key(Bar(), ui::VK_RETURN);
  ui::testing::Pump();
  EXPECT_TRUE(Bar().IsWindowVisible());
}

TEST_F(PageTest, PlayPauseStepAndStopDriveTheSelectedPaneAndTheBarFollows) {
  PlayIn(0, TheRecordings().channels[3]);
  CPlaybackVideoDlg& pane = Pane(0);
  EXPECT_EQ(Bar().GetState(), 2);
  env_.Play(500);

  Bar().OnPause();
  EXPECT_TRUE(pane.IsPaused());
  EXPECT_EQ(Bar().GetState(), 3);
  const std::int32_t paused = Shown(pane.GetHandle());
  env_.Play(1000);
  EXPECT_EQ(Shown(pane.GetHandle()), paused) << "paused: no new picture";

  Bar().OnPlay();
  EXPECT_FALSE(pane.IsPaused());
  EXPECT_EQ(Bar().GetState(), 2);
  env_.Play(500);
  EXPECT_GT(Shown(pane.GetHandle()), paused);

  // A step from pause enters frame-step mode: exactly the next picture each time.
  Bar().OnPause();
  Bar().OnStep();
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
  EXPECT_FALSE(pane.IsPaused());
  EXPECT_TRUE(pane.IsFrameStep());
  const std::int32_t stepped = Shown(pane.GetHandle());
  for (int step = 1; step <= 3; ++step) {
    Bar().OnStep();
    ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
    EXPECT_EQ(Shown(pane.GetHandle()), stepped + step);
  }
  env_.Play(1000);
  EXPECT_EQ(Shown(pane.GetHandle()), stepped + 3) << "frame-step mode stays on the picture";
  Pane(1).Select();
  EXPECT_EQ(Bar().GetState(), 0) << "an empty pane";
  EXPECT_EQ(Bar().Slider().GetPos(), 0);
  pane.Select();
  EXPECT_EQ(Bar().GetState(), 7);
  Bar().OnPause();
  pane.Select();
  EXPECT_EQ(Bar().GetState(), 3) << "paused comes before frame-step";

  const LumsettHandle handle = pane.GetHandle();
  Bar().OnStop();
  EXPECT_EQ(Bar().GetState(), 8);
  EXPECT_FALSE(pane.HasFile());
  EXPECT_FALSE(pane.IsFrameStep()) << "only a reset ends frame-step mode";
  LumsettPlayInfo info{};
  EXPECT_EQ(LumsettGetPlayInfo(handle, &info), LUMSETT_ERR_UNKNOWN_HANDLE);
}

// A file played to its end leaves the bar as it is without a file, the
// slider at its start and only Play live; Play, clicked as the operator
// does, plays the same file again from its start. The end comes as the
// player's own message, or as the page's timer finding the position at the
// length (the message held back); a pane that ends unselected leaves the bar
// to the selected one.
TEST_F(PageTest, AFilePlayedToItsEndLeavesTheBarWithoutAFileAndPlayPlaysItAgain) {
  //                                    Stop   Slow   Play  Step   Fast   Pause  Capture Audio
  constexpr std::array<bool, 8> kEnded{false, false, true, false, false, false, false, false};
  constexpr std::array<bool, 8> kPlaying{true, true, false, true, true, true, true, true};
  const std::string file = TheRecordings().single;
  const std::int64_t start = *platform::sys::FromLocalTime({2025, 6, 1, 12, 0, 0}) / 1000;
  const struct {
    const char* how;
    bool byMessage;
  } ends[] = {{"the player's end message", true}, {"the page's timer at the length", false}};
  for (const auto& end : ends) {
    SCOPED_TRACE(end.how);
    PlayIn(0, file, start);
    CPlaybackVideoDlg& pane = Pane(0);
    ASSERT_TRUE(pane.HasFile());
    const int length = static_cast<int>(pane.GetLength());
    env_.Play(1000);
    ASSERT_EQ(Bar().Slider().GetPos(), 1);
    if (!end.byMessage) {
      // The player tells nothing: only the timer can find the end.
      LumsettSetMsgCallback(pane.GetHandle(), nullptr, 0);
    }
    AdvancePlayersOnly((length - 1) * 1000 + 500);
    ui::testing::Pump();
    if (!end.byMessage) {
      ASSERT_TRUE(pane.HasFile()) << "no end message came";
      env_.Timers().AdvanceMs(1000);
      ui::testing::Pump();
    }
    ASSERT_FALSE(pane.HasFile()) << "the end of the file ends the pane";
    EXPECT_EQ(Bar().GetState(), 0) << "the bar shows a pane without a file";
    EXPECT_EQ(Enabled(Bar()), kEnded);
    EXPECT_EQ(Bar().Slider().GetPos(), 0) << "the slider back at its start";

    settings_test::ClickControl(Bar(), IDC_PB_PLAY);
    ui::testing::Pump();
    ASSERT_TRUE(pane.HasFile()) << "Play plays the ended file again";
    EXPECT_EQ(pane.GetPath(), file);
    EXPECT_EQ(pane.GetStartTime(), start);
    EXPECT_EQ(Bar().GetState(), 2);
    EXPECT_EQ(Enabled(Bar()), kPlaying);
    EXPECT_EQ(Bar().Slider().GetRangeMax(), length);
    env_.Play(1000);
    EXPECT_EQ(pane.QueryPosition(), 1u) << "from its start";
    EXPECT_EQ(Bar().Slider().GetPos(), 1);
    Bar().OnStop();
    EXPECT_FALSE(Bar().Button(IDC_PB_PLAY).IsWindowEnabled()) << "a stopped file is not played again";
  }

  // A pane that ends while another is selected leaves the bar alone, and
  // keeps its file for Play once it is selected.
  PlayIn(1, TheRecordings().channels[3]);
  PlayIn(0, TheRecordings().channels[0]);
  Pane(1).Select();
  env_.Play(static_cast<int>(Pane(0).GetLength()) * 1000 + 1000);
  ASSERT_FALSE(Pane(0).HasFile());
  ASSERT_TRUE(Pane(1).HasFile());
  EXPECT_EQ(Bar().GetState(), 2);
  EXPECT_EQ(Enabled(Bar()), kPlaying);
  Pane(0).Select();
  EXPECT_EQ(Enabled(Bar()), kEnded);
  Bar().OnPlay();
  EXPECT_EQ(Pane(0).GetPath(), TheRecordings().channels[0]);
  EXPECT_EQ(Bar().GetState(), 2);
}

TEST_F(PageTest, FourSlowsShowAnEighthAndTheSpeedStopsThere) {
  PlayIn(0, TheRecordings().channels[3]);
  const std::string slower[] = {"1/2X", "1/4X", "1/8X", "1/8X"};
  for (const std::string& label : slower) {
    Bar().OnSlow();
    EXPECT_EQ(Bar().SpeedLabel().GetWindowText(), label);
  }
  EXPECT_EQ(Pane(0).GetSpeed(), -3);
  env_.Play(8000);
  EXPECT_EQ(Pane(0).QueryPosition(), 1u) << "an eighth: 1 s of picture in 8 s";

  const std::string faster[] = {"1/4X", "1/2X", "1X", "2X", "4X", "8X", "8X"};
  for (const std::string& label : faster) {
    Bar().OnFast();
    EXPECT_EQ(Bar().SpeedLabel().GetWindowText(), label);
  }
  EXPECT_EQ(Pane(0).GetSpeed(), 3);
  Bar().ShowSpeed(4);
  EXPECT_EQ(Bar().SpeedLabel().GetWindowText(), "8X") << "a value out of range leaves the text";

  // A new file plays at normal speed.
  page_->PlayFileInSelectedPane(TheRecordings().single, 0);
  EXPECT_EQ(Pane(0).GetSpeed(), 0);
  EXPECT_EQ(Bar().SpeedLabel().GetWindowText(), "1X");
}

TEST_F(PageTest, DraggingTheSliderSeeksAndTheTimerWaitsForTheFinalPosition) {
  PlayIn(0, TheRecordings().channels[3]);
  const int length = static_cast<int>(Pane(0).GetLength());
  ASSERT_GE(length, 4);
  CGSMediaSlider& slider = Bar().Slider();
  ASSERT_EQ(slider.GetRangeMax(), length);

  // The operator drags the thumb to second 1 and holds it there.
  const int y = slider.GetClientRect().Height() / 2;
  ui::testing::Mouse(slider, ui::WM_LBUTTONDOWN, {slider.ThumbCentreOf(0), y}, ui::MK_LBUTTON);
  ui::testing::Mouse(slider, ui::WM_MOUSEMOVE, {slider.ThumbCentreOf(1), y}, ui::MK_LBUTTON);
  ui::testing::Pump();
  EXPECT_TRUE(Bar().IsSeeking());
  EXPECT_EQ(Bar().SliderTip(), "00:01");
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
  EXPECT_EQ(Pane(0).QueryPosition(), 1u) << "the pane seeks as the thumb moves";
  env_.Play(1000);
  EXPECT_EQ(Pane(0).QueryPosition(), 2u) << "and goes on playing";
  EXPECT_EQ(slider.GetPos(), 1) << "the timer leaves the slider alone meanwhile";

  ui::testing::Mouse(slider, ui::WM_LBUTTONUP, {slider.ThumbCentreOf(1), y});
  ui::testing::Pump();
  EXPECT_FALSE(Bar().IsSeeking());
  env_.Play(1000);
  EXPECT_EQ(slider.GetPos(), 3) << "the timer moves it again";

  // The tool tip over the slider: the position under the mouse, within the file.
  const struct {
    ui::LPARAM position;
    const char* tip;
  } tips[] = {{2, "00:02"}, {-7, "00:00"}, {length + 50, length == 5 ? "00:05" : nullptr}};
  for (const auto& t : tips) {
    Bar().SendMessage(WM_SLIDER_MOVING, IDC_PB_SLIDER, t.position);
    if (t.tip != nullptr) {
      EXPECT_EQ(Bar().SliderTip(), t.tip) << t.position;
    }
  }
  char last[16];
  std::snprintf(last, sizeof last, "%02d:%02d", length / 60, length % 60);
  EXPECT_EQ(Bar().SliderTip(), last) << "beyond the length shows the length";
  Bar().SendMessage(WM_SLIDER_MOVING, 999, 1);
  EXPECT_EQ(Bar().SliderTip(), last) << "another control's message is not the slider's";
  Bar().SendMessage(WM_SLIDER_POSCHANGED, 999, 1);
  EXPECT_FALSE(Bar().IsSeeking());

  // Without a file the tip is empty and a drag changes nothing.
  Pane(2).Select();
  Bar().SendMessage(WM_SLIDER_MOVING, IDC_PB_SLIDER, 2);
  EXPECT_EQ(Bar().SliderTip(), "");
  Bar().SendMessage(WM_SLIDER_POSCHANGED, IDC_PB_SLIDER, 2);
  EXPECT_FALSE(Bar().IsSeeking());
}

TEST_F(PageTest, OpenFileRefusesAnythingButAviAndTakesTheStartTimeFromTheName) {
  const fs::path folder = env_.App().Root() / "chosen";
  fs::create_directories(folder);
  const std::int64_t written = *platform::sys::FromLocalTime({2025, 6, 1, 23, 0, 0}) / 1000;
  auto place = [&](const std::string& name) {
    const fs::path path = folder / name;
    fs::copy_file(TheRecordings().single, path, fs::copy_options::overwrite_existing);
    const timespec times[2] = {{static_cast<std::time_t>(written), 0}, {static_cast<std::time_t>(written), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path.string();
  };
  const struct {
    std::string name;
    bool plays;
    std::int64_t start;
  } cases[] = {
      {"cam_CH01_10_20_30.avi", true, *platform::sys::FromLocalTime({2025, 6, 1, 10, 20, 30}) / 1000},
      {"copy.avi", true, 0},
      {"cam_CH01_10_20_30.AVI", false, 0},
      {"cam_CH01_10_20_30.avi.bak", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = place(c.name);
    Pane(0).StopPlayback();
    ui::testing::ModalScript files;
    ui::testing::MessageBoxScript boxes;
    files.AnswerFile(path);
    Bar().OnOpenFile();
    ASSERT_EQ(files.Runs().size(), 1u);
    EXPECT_EQ(files.Runs()[0].filter, "(*.avi)|*avi|ALL(*.*)|*.*||");
    EXPECT_EQ(Pane(0).HasFile(), c.plays);
    if (c.plays) {
      EXPECT_EQ(Pane(0).GetStartTime(), c.start);
      EXPECT_TRUE(boxes.Asked().empty());
    } else {
      ASSERT_EQ(boxes.Asked().size(), 1u);
      EXPECT_EQ(boxes.Asked()[0].text, "文件类型无效，请选择AVI文件");
      EXPECT_EQ(boxes.Asked()[0].caption, "提示");
    }
  }
  // Cancel plays nothing.
  Pane(0).StopPlayback();
  ui::testing::ModalScript files;
  files.AnswerFile(place("cam_CH01_10_20_30.avi"), ui::IDCANCEL);
  Bar().OnOpenFile();
  EXPECT_FALSE(Pane(0).HasFile());
}

}  // namespace
}  // namespace playback_test
