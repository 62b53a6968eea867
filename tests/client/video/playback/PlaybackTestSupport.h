#pragma once
// What the playback tests share: recordings made once per test program from
// simulated cameras through the device library into the recording tree of a
// drive, the application as the configuration tests set it up with that
// drive mapped as D and the capture folder on C, the player library on its
// stepped clock with the page's timers on a fake clock, the page as a child
// of a main window that keeps the capture messages it receives, and helpers
// to look at pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/video/playback/PlaybackMngDlg.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TimerHost.h"
#include "platform/ui/Window.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace playback_test {

struct RecordedCamera {
  std::string name;
  std::string ip;
  int port = 0;
};

// The recordings of this test program, made at the first call: a camera of
// four channels (channel n recorded for n seconds) and a camera of one
// channel with a normal and an alarm recording of 3 seconds; all 320 x 240
// at 10 pictures a second with sound, in the recording tree of the folder
// that the tests map as drive D.
struct Recordings {
  std::filesystem::path drive;
  RecordedCamera four;
  RecordedCamera one;
  std::vector<std::string> channels;  // four's files of channels 1..4
  std::string single;                 // one's normal recording
  std::string alarm;                  // one's alarm recording
  int width = 320;
  int height = 240;
};
const Recordings& TheRecordings();
// The seconds a file plays: ffprobe's duration rounded up.
std::uint32_t ProbedLength(const std::string& path);

// The main window: it keeps the WM_CAPTURE_SUCCESS messages it receives.
class MainWindow : public ui::Window {
 public:
  struct Capture {
    ui::WPARAM wParam = 0;
    std::string text;     // what lParam points at
    std::string payload;  // the owned path, when one came
  };
  std::vector<Capture> captures;
  bool takePayload = true;

 protected:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
};

// The application of the configuration tests, with drive D mapped to the
// recordings and Capture at "C:\VistrelPath\Capture"; the process clock is a
// fake one standing at the real time now, with the timers on it; the player
// library is started on its stepped clock.
class PlaybackEnvironment {
 public:
  explicit PlaybackEnvironment(int languageId = 2052);
  ~PlaybackEnvironment();

  settings_test::TestApp& App() { return *app_; }
  platform::sys::FakeClock& Clock() { return clock_; }
  platform::sys::FakeTimerHost& Timers() { return timers_; }
  // The folder the capture folder maps to.
  std::filesystem::path CaptureFolder() const;
  // Moves the players and the timers on by `ms` milliseconds together, in
  // steps of 100 ms, and lets the windows handle what arrived.
  void Play(int ms);

 private:
  // Made first, on the real clock: the cameras and the device library pace
  // their pictures by the process clock.
  const Recordings& recordings_ = TheRecordings();
  std::unique_ptr<settings_test::TestApp> app_;
  platform::sys::FakeClock clock_;
  platform::sys::ScopedProcessClock clockScope_{clock_};
  platform::sys::FakeTimerHost timers_{clock_};
  platform::sys::ScopedTimerHost timersScope_{timers_};
};

// Moves the players' clock by `ms` without letting the windows see what the
// players post (their messages wait in the queue).
void AdvancePlayersOnly(int ms);

// The page shown in a main window of 1280 x 760, made after the environment.
class PageTest : public ::testing::Test {
 protected:
  explicit PageTest(int languageId = 2052);
  ~PageTest() override;

  CPlaybackVideoDlg& Pane(int i) { return page_->Pane(i); }
  CPlaybackControlBarDlg& Bar() { return page_->Bar(); }
  // Selects pane i as a click on its picture does, then plays the file there.
  void PlayIn(int pane, const std::string& path, std::int64_t startTime = 0);

  PlaybackEnvironment env_;
  MainWindow main_;
  std::unique_ptr<CPlaybackMngDlg> page_;
};

// The page's look now, and a pane's picture area within it.
ui::Bitmap RenderPage(CPlaybackMngDlg& page);
ui::Rect SurfaceRectInPage(CPlaybackMngDlg& page, int pane);
// The chroma (U, V) of the pixels of an area, averaged.
struct Chroma {
  double u = 0;
  double v = 0;
};
Chroma AverageChroma(const ui::Bitmap& picture, const ui::Rect& area);
// The camera channel (1..4) whose background chroma is nearest.
int NearestChannel(const Chroma& chroma);

}  // namespace playback_test
