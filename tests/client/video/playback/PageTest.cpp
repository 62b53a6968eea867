// The playback page and its panes: recorded files play with the length and
// position ffprobe gives, an end message of a file no longer played is
// ignored, sound moves between panes, panes maximise and come back, a
// snapshot lands under the capture folder and reaches the main window, four
// panes play four channels at once and end one by one, a file the player
// refuses leaves its pane empty; screenshots in Chinese, English and
// Portuguese.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "client/devices/base/WindowMessages.h"
#include "client/video/playback/PlaybackMngDlg.h"
#include "outside/lumsett/Lumsett.h"
#include "outside/lumsett/LumsettTestHooks.h"
#include "platform/msg/MessagePayload.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/client/video/playback/PlaybackTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace playback_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string LocalText(std::int64_t seconds) {
  const platform::sys::LocalTime t = platform::sys::ToLocalTime(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

LumsettPlayInfo InfoOf(LumsettHandle handle) {
  LumsettPlayInfo info{};
  EXPECT_EQ(LumsettGetPlayInfo(handle, &info), LUMSETT_OK);
  return info;
}

ui::Rect RectInPage(CPlaybackMngDlg& page, ui::Window& window) {
  ui::Rect r = window.GetWindowRect();
  page.ScreenToClient(r);
  return r;
}

ui::Point Centre(const ui::Window& window) {
  const ui::Rect r = window.GetClientRect();
  return {r.Width() / 2, r.Height() / 2};
}

TEST_F(PageTest, ARecordedFilePlaysWithTheLengthAndPositionsFfprobeGives) {
  const std::string file = TheRecordings().single;
  const std::uint32_t length = ProbedLength(file);
  ASSERT_GE(length, 2u);
  const std::int64_t start = *platform::sys::FromLocalTime({2025, 6, 1, 12, 0, 0}) / 1000;
  PlayIn(0, file, start);
  CPlaybackVideoDlg& pane = Pane(0);
  ASSERT_TRUE(pane.HasFile());
  EXPECT_TRUE(pane.IsOpen());
  EXPECT_EQ(pane.GetLength(), length);
  EXPECT_EQ(pane.GetStartTime(), start);
  EXPECT_EQ(pane.GetCaption().GetWindowText(), fs::path(file).filename().string());
  EXPECT_EQ(Bar().GetState(), 2);
  EXPECT_EQ(Bar().Slider().GetRangeMax(), static_cast<int>(length));
  EXPECT_EQ(pane.GetTimeText(), kNoPlaybackTime) << "position 0 leaves the time text";

  for (std::uint32_t second = 1; second < length; ++second) {
    env_.Play(1000);
    EXPECT_EQ(pane.QueryPosition(), second);
    EXPECT_EQ(Bar().Slider().GetPos(), static_cast<int>(second)) << "the page's timer moves the slider";
    EXPECT_EQ(pane.GetTimeText(), LocalText(start + second)) << "the pane's timer shows the picture's time";
  }

  const LumsettHandle handle = pane.GetHandle();
  env_.Play(1000);
  EXPECT_FALSE(pane.HasFile()) << "the end of the file ends the pane";
  LumsettPlayInfo info{};
  EXPECT_EQ(LumsettGetPlayInfo(handle, &info), LUMSETT_ERR_UNKNOWN_HANDLE) << "the player is closed";
  EXPECT_EQ(pane.GetTimeText(), kNoPlaybackTime);
  EXPECT_EQ(pane.GetCaption().GetWindowText(), "");
  EXPECT_EQ(Bar().GetState(), 0) << "the bar shows the pane without a file";

  // A file opened with start time 0 counts from 1970-01-01 00:00:00 UTC.
  PlayIn(0, file, 0);
  env_.Play(1000);
  EXPECT_EQ(pane.GetTimeText(), LocalText(1));
}

// The time text is the file's start plus the position of the picture shown:
// within half a second while playing, also after a seek that puts the
// pictures out of step with the pane's timer, and exactly while paused, in
// the file's first second too.
TEST_F(PageTest, TheTimeTextIsTheStartPlusThePictureShownPlayingAndPaused) {
  const std::string file = TheRecordings().channels.back();
  ASSERT_GE(ProbedLength(file), 4u);
  const std::int64_t start = *platform::sys::FromLocalTime({2026, 12, 18, 5, 42, 17}) / 1000;
  PlayIn(0, file, start);
  CPlaybackVideoDlg& pane = Pane(0);
  ASSERT_TRUE(pane.HasFile());
  const LumsettHandle handle = pane.GetHandle();
  // The time of the picture shown from the file's start, in microseconds.
  const auto shownUs = [&]() -> std::int64_t {
    const LumsettPlayInfo info = InfoOf(handle);
    if (info.shownFrame < 0 || info.frameRateNum == 0) return -1;
    return std::int64_t{info.shownFrame} * info.frameRateDen * 1000000 / info.frameRateNum;
  };

  env_.Play(200);
  pane.Seek(1);  // the operator's slider, between two of the pane's ticks
  for (;;) {
    env_.Play(100);
    const std::int64_t us = shownUs();
    ASSERT_GE(us, 1000000) << "playing on from the second sought";
    if (us >= 3000000) break;
    const std::string text = pane.GetTimeText();
    EXPECT_TRUE(text == LocalText(start + us / 1000000) || text == LocalText(start + (us - 500000) / 1000000))
        << text << " over the picture at " << us << " us";
  }

  struct Paused {
    const char* what;
    std::function<void()> act;
  };
  const Paused cases[] = {
      {"paused where it plays", [&] { pane.Pause(); }},
      {"sought back and stepped on",
       [&] {
         pane.Seek(1);
         env_.Play(100);
         for (int i = 0; i < 3; ++i) pane.StepFrame();
       }},
      {"sought back into the first second", [&] { pane.Seek(0); }},
  };
  for (const Paused& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    env_.Play(100);
    const std::int64_t us = shownUs();
    ASSERT_GE(us, 0);
    EXPECT_EQ(pane.GetTimeText(), LocalText(start + us / 1000000)) << "over the picture at " << us << " us";
    // Paused, the picture and its time stay.
    env_.Play(1000);
    EXPECT_EQ(shownUs(), us);
    EXPECT_EQ(pane.GetTimeText(), LocalText(start + us / 1000000));
  }
  EXPECT_EQ(shownUs(), 0);
}

// A pane that plays nothing shows no time (its text, all zeros, reads as a
// date); one that plays shows the picture's time in white.
TEST_F(PageTest, OnlyAPaneThatPlaysShowsATime) {
  const auto whitePixels = [](CPlaybackVideoDlg& pane) {
    const ui::Bitmap shown = ui::testing::Render(pane);
    const ui::Rect r = pane.GetTimeRect();
    int white = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const ui::COLORREF c = shown.GetPixel(x, y);
        white += ui::GetRValue(c) > 200 && ui::GetGValue(c) > 200 && ui::GetBValue(c) > 200 ? 1 : 0;
      }
    }
    return white;
  };
  EXPECT_EQ(Pane(0).GetTimeText(), kNoPlaybackTime);
  EXPECT_EQ(whitePixels(Pane(0)), 0);
  PlayIn(0, TheRecordings().single, *platform::sys::FromLocalTime({2025, 6, 1, 12, 0, 0}) / 1000);
  env_.Play(1000);
  EXPECT_NE(Pane(0).GetTimeText(), kNoPlaybackTime);
  EXPECT_GT(whitePixels(Pane(0)), 0);
}

TEST_F(PageTest, AnEndOfAFileNoLongerPlayedLeavesTheNewFilePlaying) {
  const Recordings& r = TheRecordings();
  PlayIn(0, r.channels[0]);
  const LumsettHandle first = Pane(0).GetHandle();
  // The first file ends while the page is busy: its end message waits.
  AdvancePlayersOnly(static_cast<int>(Pane(0).GetLength()) * 1000 + 500);
  page_->PlayFileInSelectedPane(r.channels[3], 0);
  const LumsettHandle second = Pane(0).GetHandle();
  const int length = static_cast<int>(Pane(0).GetLength());
  ASSERT_NE(second, 0);
  ASSERT_NE(second, first);
  ui::testing::Pump();
  EXPECT_EQ(Pane(0).GetHandle(), second) << "the first file's end is not the second's";
  EXPECT_EQ(Pane(0).GetPath(), r.channels[3]);

  env_.Play(length * 1000 - 500);
  EXPECT_EQ(Pane(0).GetHandle(), second) << "still playing half a second before its end";
  env_.Play(1000);
  EXPECT_FALSE(Pane(0).HasFile()) << "its own end stops it";

  // The same end once more, after a third file was opened, changes nothing.
  page_->PlayFileInSelectedPane(r.single, 0);
  const LumsettHandle third = Pane(0).GetHandle();
  ASSERT_NE(third, 0);
  Pane(0).PostMessage(WM_PLAYBACK_END, static_cast<ui::WPARAM>(second), 0);
  Pane(0).PostMessage(WM_PLAYBACK_END, 0, 0);
  ui::testing::Pump();
  EXPECT_EQ(Pane(0).GetHandle(), third);
}

TEST_F(PageTest, SoundMovesBetweenPanesAndIsHeardOnlyWhereItIsOn) {
  const Recordings& r = TheRecordings();
  PlayIn(0, r.channels[3]);
  PlayIn(1, r.single);
  CPngButton& audio = Bar().Button(IDC_PB_AUDIO);
  auto samples = [](CPlaybackVideoDlg& pane) { return InfoOf(pane.GetHandle()).audioSamples; };

  Pane(0).Select();
  Bar().OnAudio();
  EXPECT_TRUE(Pane(0).HasSound());
  EXPECT_EQ(page_->GetSoundIndex(), 0);
  EXPECT_TRUE(audio.IsChecked());

  Pane(1).Select();
  EXPECT_TRUE(Pane(0).HasSound()) << "selecting another pane keeps the sound";
  EXPECT_FALSE(audio.IsChecked()) << "the latch follows the selected pane";
  std::uint32_t before0 = samples(Pane(0));
  std::uint32_t before1 = samples(Pane(1));
  env_.Play(500);
  EXPECT_GT(samples(Pane(0)), before0);
  EXPECT_EQ(samples(Pane(1)), before1);

  Bar().OnAudio();  // with pane 1 selected: off in pane 0 first, then on in pane 1
  EXPECT_FALSE(Pane(0).HasSound());
  EXPECT_TRUE(Pane(1).HasSound());
  EXPECT_EQ(page_->GetSoundIndex(), 1);
  EXPECT_TRUE(audio.IsChecked());
  before0 = samples(Pane(0));
  before1 = samples(Pane(1));
  env_.Play(500);
  EXPECT_EQ(samples(Pane(0)), before0);
  EXPECT_GT(samples(Pane(1)), before1);

  Bar().OnAudio();
  EXPECT_FALSE(Pane(1).HasSound());
  EXPECT_EQ(page_->GetSoundIndex(), -1);
  EXPECT_FALSE(audio.IsChecked());

  // A pane that ends with the sound on gives it up.
  Bar().OnAudio();
  env_.Play(3000);
  EXPECT_FALSE(Pane(1).HasFile());
  EXPECT_FALSE(Pane(1).HasSound());
  EXPECT_EQ(page_->GetSoundIndex(), -1);
}

TEST_F(PageTest, ADoubleClickMaximisesAPaneAndTheNextBringsTheGridBack) {
  const ui::Rect grid = page_->GridArea();
  EXPECT_EQ(grid.left, kPlaylistWidth);
  EXPECT_EQ(RectInPage(*page_, Pane(0)).left, grid.left + 2) << "cells keep a margin of 2";
  EXPECT_EQ(RectInPage(*page_, Pane(3)).right, grid.right - 2);
  EXPECT_EQ(RectInPage(*page_, Pane(3)).bottom, grid.bottom - 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RectInPage(*page_, Pane(i)), Pane(i).GetLayoutRect()) << i;

  ui::testing::DoubleClickAt(Pane(2).GetSurface(), Centre(Pane(2).GetSurface()));
  ui::testing::Pump();
  EXPECT_TRUE(page_->IsMaximized());
  EXPECT_TRUE(Pane(2).IsMaximized());
  EXPECT_EQ(page_->GetSelectedIndex(), 2) << "the click selected it";
  EXPECT_EQ(RectInPage(*page_, Pane(2)), page_->MaximizedArea());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Pane(i).IsWindowVisible(), i == 2) << i;

  ui::testing::DoubleClickAt(Pane(2).GetSurface(), Centre(Pane(2).GetSurface()));
  ui::testing::Pump();
  EXPECT_FALSE(page_->IsMaximized());
  EXPECT_FALSE(Pane(2).IsMaximized());
  EXPECT_EQ(page_->GetSelectedIndex(), 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Pane(i).IsWindowVisible()) << i;
    EXPECT_EQ(RectInPage(*page_, Pane(i)), Pane(i).GetLayoutRect()) << i;
  }

  // Without the playlist the panes start at the page's left and the bar spans it.
  Bar().OnPlaylist();
  ui::testing::Pump();
  EXPECT_FALSE(page_->IsPlaylistVisible());
  EXPECT_FALSE(page_->Playlist().IsWindowVisible());
  EXPECT_EQ(RectInPage(*page_, Pane(0)).left, 2);
  EXPECT_EQ(RectInPage(*page_, Bar()), (ui::Rect{0, 760 - kPlaybackBarHeight, 1280, 760}));
  ui::testing::DoubleClickAt(Pane(1).GetSurface(), Centre(Pane(1).GetSurface()));
  ui::testing::Pump();
  EXPECT_EQ(RectInPage(*page_, Pane(1)).left, 2);
  EXPECT_EQ(page_->MaximizedArea().left, 2);
  // Showing the playlist again keeps the pane maximised beside it.
  Bar().OnPlaylist();
  ui::testing::Pump();
  EXPECT_TRUE(Pane(1).IsMaximized());
  EXPECT_EQ(RectInPage(*page_, Pane(1)), page_->MaximizedArea());
  EXPECT_EQ(RectInPage(*page_, Bar()), (ui::Rect{kPlaylistWidth, 760 - kPlaybackBarHeight, 1280, 760}));
}

TEST_F(PageTest, ASnapshotLandsUnderTheCaptureFolderAndReachesTheMainWindow) {
  env_.Clock().SetWallMs(*platform::sys::FromLocalTime({2025, 6, 1, 12, 34, 56}));
  PlayIn(0, TheRecordings().single);
  env_.Play(500);
  Bar().OnCapture();
  const fs::path picture = env_.CaptureFolder() / "Playback" / "2025-06-01" / "123456.jpg";
  ASSERT_TRUE(fs::exists(picture)) << "written before the call returned";
  const ui::Bitmap decoded = ui::Bitmap::Load(picture.string());
  EXPECT_EQ(decoded.Width(), TheRecordings().width);
  EXPECT_EQ(decoded.Height(), TheRecordings().height);
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);  // the player has sent its message
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return main_.captures.size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(main_.captures[0].wParam, 0) << "a playback capture";
  EXPECT_EQ(main_.captures[0].text, picture.string());
  EXPECT_EQ(main_.captures[0].payload, picture.string());

  // A message the main window does not take, and one with no main window to
  // go to, free their paths (the sanitizer build's leak check at the end of
  // the program finds one that is not).
  main_.takePayload = false;
  env_.Clock().AdvanceMs(1000);
  Bar().OnCapture();
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return main_.captures.size() == 2; }, std::chrono::seconds(30)));
  ui::Application::SetMainWindow(nullptr);
  env_.Clock().AdvanceMs(1000);
  Bar().OnCapture();
  EXPECT_TRUE(fs::exists(picture.parent_path() / "123458.jpg"));
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);  // the player has sent its message
  ui::testing::Pump(100);
  ui::Application::SetMainWindow(&main_);
  EXPECT_EQ(main_.captures.size(), 2u);

  // A snapshot that cannot be written (its day folder's place is taken by a
  // file) sends nothing.
  platform::sys::testing_support::WriteBytes(env_.CaptureFolder() / "Playback" / "2025-06-02", "");
  env_.Clock().SetWallMs(*platform::sys::FromLocalTime({2025, 6, 2, 8, 0, 0}));
  Bar().OnCapture();
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
  ui::testing::Pump(100);
  EXPECT_EQ(main_.captures.size(), 2u);
}

TEST_F(PageTest, FourPanesPlayTheFourChannelsAtOnceAndEachEndsOnItsOwn) {
  const Recordings& r = TheRecordings();
  for (int i = 0; i < 4; ++i) PlayIn(i, r.channels[i]);
  env_.Play(500);
  const ui::Bitmap shot = RenderPage(*page_);
  for (int i = 0; i < 4; ++i) {
    const ui::Rect surface = SurfaceRectInPage(*page_, i);
    // The middle of the picture, away from the texts at its top and bottom.
    const ui::Rect middle{surface.left + surface.Width() / 4, surface.top + surface.Height() / 3,
                          surface.right - surface.Width() / 4, surface.bottom - surface.Height() / 3};
    EXPECT_EQ(NearestChannel(AverageChroma(shot, middle)), i + 1) << "pane " << i;
  }
  // Channel n is about n seconds long: the panes end one after the other.
  std::uint32_t lengths[4];
  for (int i = 0; i < 4; ++i) {
    lengths[i] = Pane(i).GetLength();
    EXPECT_EQ(lengths[i], ProbedLength(r.channels[i])) << i;
    if (i > 0) {
      EXPECT_GT(lengths[i], lengths[i - 1]) << i;
    }
  }
  env_.Play(500);
  for (std::uint32_t second = 1; second <= lengths[3]; ++second) {
    if (second > 1) env_.Play(1000);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(Pane(i).HasFile(), second < lengths[i]) << "at " << second << " s, pane " << i;
  }
}

TEST_F(PageTest, AFileThePlayerRefusesLeavesItsPaneEmptyAndTheBarWithoutAFile) {
  PlayIn(1, TheRecordings().single);
  ASSERT_EQ(Bar().GetState(), 2);
  const fs::path text = env_.App().Root() / "notes.avi";
  platform::sys::testing_support::WriteBytes(text, "these are notes, not a recording");
  for (const std::string& path : {text.string(), env_.App().Root().string(), std::string()}) {
    SCOPED_TRACE(path);
    page_->PlayFileInSelectedPane(path, 0);
    EXPECT_FALSE(Pane(1).HasFile());
    EXPECT_FALSE(Pane(1).IsOpen());
    EXPECT_EQ(Bar().GetState(), 0);
    EXPECT_FALSE(Bar().Button(IDC_PB_PAUSE).IsWindowEnabled());
    EXPECT_EQ(Pane(1).GetCaption().GetWindowText(), "");
    EXPECT_FALSE(Pane(1).GetSurface().HasFrame()) << "the old file's picture is gone";
    page_->PlayFileInSelectedPane(TheRecordings().single, 0);
    env_.Play(100);
    EXPECT_TRUE(Pane(1).GetSurface().HasFrame());
    ASSERT_TRUE(Pane(1).HasFile());
  }
}

TEST_F(PageTest, TheMainViewCreatesThePageHiddenAsItsChild229) {
  ui::Window view;
  ASSERT_TRUE(view.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 1280, 760}, &main_));
  CPlaybackMngDlg page;
  ASSERT_TRUE(page.Create(&view, IDD_PLAYBACK_MNG));
  EXPECT_EQ(page.GetDlgCtrlID(), 229);
  EXPECT_EQ(view.GetDlgItem(229), &page);
  EXPECT_FALSE(page.IsWindowVisible());
  EXPECT_EQ(page.Bar().GetState(), 0);
  page.DestroyWindow();
  view.DestroyWindow();
}

TEST_F(PageTest, ClosingThePageEndsEveryPaneAndItsEndClosesThePlayers) {
  const Recordings& r = TheRecordings();
  PlayIn(0, r.channels[3]);
  PlayIn(1, r.single);
  page_->SendMessage(ui::WM_CLOSE);
  EXPECT_FALSE(Pane(0).HasFile());
  EXPECT_FALSE(Pane(1).HasFile());
  EXPECT_FALSE(page_->IsWindowVisible());

  page_->ShowWindow(ui::SW_SHOW);
  PlayIn(2, r.channels[3]);
  PlayIn(3, r.single);
  const LumsettHandle handles[] = {Pane(2).GetHandle(), Pane(3).GetHandle()};
  page_.reset();
  for (LumsettHandle handle : handles) {
    LumsettPlayInfo info{};
    EXPECT_EQ(LumsettGetPlayInfo(handle, &info), LUMSETT_ERR_UNKNOWN_HANDLE);
  }
}

// --- screenshots ----------------------------------------------------------------

class PageShot : public PageTest, public ::testing::WithParamInterface<settings_test::Language> {
 protected:
  PageShot() : PageTest(GetParam().id) {}
};

TEST_P(PageShot, FourPanesWithPicturesAndAFilledPlaylist) {
  const Recordings& r = TheRecordings();
  std::vector<std::string> files = r.channels;
  files.push_back(r.single);
  files.push_back(r.alarm);
  for (const std::string& file : files) {
    auto item = std::make_unique<PlaylistItem>();
    platform::sys::CopyToField(item->name, sizeof item->name, fs::path(file).filename().string());
    platform::sys::CopyToField(item->path, sizeof item->path, file);
    const auto address = reinterpret_cast<ui::WPARAM>(item.get());
    page_->Playlist().PostMessage(WM_PLAYLIST_ADD, address, 0, platform::msg::MakePayload(std::move(item)));
  }
  const std::int64_t start = platform::sys::SystemClock().Now();
  // Pane 0 plays the one-channel camera: its channel 1 lasts longer than the other's.
  PlayIn(0, r.single, start);
  for (int i = 1; i < 4; ++i) PlayIn(i, r.channels[i], start);
  Pane(1).Select();
  env_.Play(1500);
  ui::testing::Pump(100);
  ASSERT_EQ(page_->Playlist().GetItemCount(), 6);
  const ui::Bitmap shot = RenderPage(*page_);
  controls_test::SaveShot(shot, std::string("playback-page-") + GetParam().name);
  // The playlist's heading and every other text in the page's language: in
  // English and Portuguese no Chinese text is left.
  EXPECT_EQ(page_->Playlist().List().GetColumnHeading(0), GetAppServices().GetString("MSG_STRING", "IDS_NAME"));
  if (GetParam().id != 2052) {
    EXPECT_EQ(ui::testing::CjkTexts(ui::testing::ShownTexts(*page_)), std::vector<std::string>{});
  }
  // The selected pane's blue frame.
  const ui::Rect cell = Pane(1).GetLayoutRect();
  EXPECT_EQ(shot.GetPixel(cell.left - 1, (cell.top + cell.bottom) / 2), kPlaybackSelectionFrame);
  EXPECT_EQ(shot.GetPixel(Pane(0).GetLayoutRect().left - 1, (cell.top + cell.bottom) / 2), kPlaybackPageBackground);
}

// A file played to its end: its pane empty, the bar without a file but
// with Play live to play it again, the slider at its start.
TEST_P(PageShot, AFilePlayedToItsEndAndTheBarReadyToPlayItAgain) {
  const Recordings& r = TheRecordings();
  PlayIn(1, r.channels[3]);
  PlayIn(0, r.channels[0]);
  env_.Play(static_cast<int>(Pane(0).GetLength()) * 1000 + 1000);
  ASSERT_FALSE(Pane(0).HasFile());
  ASSERT_TRUE(Pane(1).HasFile());
  EXPECT_TRUE(Bar().Button(IDC_PB_PLAY).IsWindowEnabled());
  EXPECT_FALSE(Bar().Button(IDC_PB_PAUSE).IsWindowEnabled());
  const ui::Bitmap shot = RenderPage(*page_);
  controls_test::SaveShot(shot, std::string("playback-page-ended-") + GetParam().name);
  EXPECT_EQ(Bar().Slider().GetPos(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, PageShot, ::testing::ValuesIn(settings_test::kEveryLanguage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace playback_test
