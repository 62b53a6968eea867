// The splash window on the fake timer host: its fade, its end, the input it
// swallows; the toast's motion as a table of ticks against an injected
// cursor and screen, and the toast window on the fake timer host.
#include <gtest/gtest.h>

#include <map>

#include "client/devices/base/LanguageIds.h"
#include "client/shell/MsgPaoDlg.h"
#include "client/shell/SplashWnd.h"
#include "client/shell/ToastMotion.h"
#include "client/shell/ToastText.h"
#include "client/shell/VistrelApp.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/ShellTestSupport.h"

namespace {

using platform::sys::Point;
using platform::sys::Rect;

// Fake time for windows: timers fire only when the test moves the clock.
struct FakeTime {
  platform::sys::FakeClock clock{0, 1000};
  platform::sys::ScopedProcessClock scopedClock{clock};
  platform::sys::FakeTimerHost timers{clock};
  platform::sys::ScopedTimerHost scopedTimers{timers};
};

// A window that counts the keys it is given.
struct KeyCounter : ui::Window {
  void OnKeyDown(ui::UINT, ui::UINT, ui::UINT) override { ++keys; }
  int keys = 0;
};

TEST(Splash, FadesInAndGoes1700MillisecondsAfterShowing) {
  shell_test::TestAppRoot root("", false);
  FakeTime time;
  CSplashWnd::EnableSplashScreen(true);
  CSplashWnd::ShowSplashScreen(nullptr);
  CSplashWnd* splash = CSplashWnd::Current();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->IsWindowVisible());
  EXPECT_TRUE(splash->GetExStyle() & ui::WS_EX_LAYERED);
  EXPECT_EQ(splash->GetLayeredAlpha(), 0);
  const ui::Rect screen = ui::GetScreenRect();
  const ui::Rect place = splash->GetWindowRect();
  EXPECT_EQ(place.Width(), splash->Picture().Width());
  EXPECT_EQ(place.left, (screen.Width() - place.Width()) / 2);
  EXPECT_EQ(place.top, (screen.Height() - place.Height()) / 2);
  CSplashWnd::ShowSplashScreen(nullptr);  // never a second one
  EXPECT_EQ(CSplashWnd::Current(), splash);

  time.timers.AdvanceMs(600);
  EXPECT_GT(splash->GetLayeredAlpha(), 100);
  EXPECT_LT(splash->GetLayeredAlpha(), 155);
  time.timers.AdvanceMs(600);
  EXPECT_EQ(splash->GetLayeredAlpha(), 255);
  time.timers.AdvanceMs(499);
  ASSERT_EQ(CSplashWnd::Current(), splash);
  time.timers.AdvanceMs(1);
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  EXPECT_TRUE(ui::testing::ShownTopLevelWindows().empty());
}

TEST(Splash, AKeyPressHidesItAndNeverReachesTheWindow) {
  shell_test::TestAppRoot root;
  shell_test::CountingLibraries libraries;
  CVistrelApp::Seams seams;
  seams.libraries = &libraries;
  CVistrelApp app({}, seams);  // the application's input pre-filter
  FakeTime time;
  KeyCounter target;
  ASSERT_TRUE(target.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {10, 10, 200, 200}, nullptr));
  target.SetFocus();
  CSplashWnd::EnableSplashScreen(true);
  CSplashWnd::ShowSplashScreen(&target);
  ASSERT_NE(CSplashWnd::Current(), nullptr);
  ui::testing::Key(target, ui::VK_SPACE);
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  EXPECT_EQ(target.keys, 0);
  ui::testing::Key(target, ui::VK_SPACE);  // without a splash, keys go on
  EXPECT_EQ(target.keys, 1);

  // A click anywhere does the same.
  CSplashWnd::ShowSplashScreen(&target);
  ASSERT_NE(CSplashWnd::Current(), nullptr);
  EXPECT_TRUE(CSplashWnd::PreTranslateAppMessage(ui::WM_RBUTTONDOWN));
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  EXPECT_FALSE(CSplashWnd::PreTranslateAppMessage(ui::WM_LBUTTONDOWN));
}

TEST(Splash, TheEmbeddingSwitchShowsNoneAndAMissingPictureBreaksNothing) {
  shell_test::TestAppRoot root("", false);
  FakeTime time;
  CSplashWnd::EnableSplashScreen(CommandLineShowsSplash({"-Embedding"}));
  CSplashWnd::ShowSplashScreen(nullptr);
  EXPECT_EQ(CSplashWnd::Current(), nullptr);

  std::filesystem::remove(root.File("Skin"));  // no skin folder at all
  CSplashWnd::EnableSplashScreen(true);
  CSplashWnd::ShowSplashScreen(nullptr);
  CSplashWnd* splash = CSplashWnd::Current();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->Picture().IsNull());
  EXPECT_EQ(splash->GetWindowRect().Width(), 0);
  ui::testing::Pump(20);
  time.timers.AdvanceMs(1700);
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

// The toast's world: timers, the cursor and the screen, all by hand.
class FakeToastHost final : public ToastMotion::Host {
 public:
  void SetTimer(unsigned id, unsigned intervalMs) override { timers[id] = intervalMs; }
  void KillTimer(unsigned id) override { timers.erase(id); }
  void Place(const Rect& window) override {
    placed = window;
    ++places;
  }
  Point CursorPos() const override { return cursor; }
  Rect WorkArea() const override { return work; }
  int ScreenHeight() const override { return screenHeight; }
  void SetVisible(bool shown) override { visible = shown; }

  std::map<unsigned, unsigned> timers;
  bool visible = false;
  Rect placed;
  int places = 0;
  Point cursor{0, 0};
  Rect work{0, 0, 1024, 728};
  int screenHeight = 768;
};

constexpr platform::sys::Size kDesign{288, 160};

// A toast fully up: risen until it is over its height, the hold set.
void RiseFully(ToastMotion& motion) {
  motion.Start();
  for (int i = 0; i < 200 && !motion.Holding(); ++i) motion.Tick(ToastMotion::kRiseTimer);
}

TEST(ToastMotion, RisesHoldsUnderTheCursorSinksAndRisesWhenEntered) {
  FakeToastHost host;
  ToastMotion motion(host, kDesign, Rect{1024 - 288, 728, 1024, 728});
  motion.Start();
  EXPECT_EQ(host.timers, (std::map<unsigned, unsigned>{{101, 5}}));
  EXPECT_FALSE(host.visible);
  for (int tick = 1; tick <= 3; ++tick) {
    motion.Tick(ToastMotion::kRiseTimer);
    EXPECT_TRUE(host.visible);
    EXPECT_EQ(motion.Shown(), 2 * tick);
    EXPECT_EQ(host.placed, (Rect{1024 - 288, 768 - 2 * tick, 1024, 768 - 2 * tick + 160}));
  }
  RiseFully(motion);
  EXPECT_EQ(motion.Shown(), 162);  // the tick after passing the height holds
  EXPECT_EQ(host.timers, (std::map<unsigned, unsigned>{{100, 5000}}));
  EXPECT_TRUE(motion.Holding());
  EXPECT_FALSE(motion.Rising());

  // Held while the cursor is on it, however many looks.
  host.cursor = Point{900, 700};
  for (int look = 0; look < 3; ++look) motion.Tick(ToastMotion::kHoldTimer);
  EXPECT_TRUE(motion.Holding());
  EXPECT_EQ(motion.Shown(), 162);
  // Off it: it sinks.
  host.cursor = Point{10, 10};
  motion.Tick(ToastMotion::kHoldTimer);
  EXPECT_TRUE(motion.Sinking());
  EXPECT_EQ(host.timers, (std::map<unsigned, unsigned>{{102, 5}}));
  motion.Tick(ToastMotion::kSinkTimer);
  motion.Tick(ToastMotion::kSinkTimer);
  EXPECT_EQ(motion.Shown(), 158);
  // Entered while sinking: it rises again, at 10 ms, after one more step down.
  host.cursor = Point{900, 700};
  motion.Tick(ToastMotion::kSinkTimer);
  EXPECT_EQ(motion.Shown(), 156);
  EXPECT_TRUE(motion.Rising());
  EXPECT_EQ(host.timers, (std::map<unsigned, unsigned>{{101, 10}}));
  motion.Tick(ToastMotion::kRiseTimer);
  EXPECT_EQ(motion.Shown(), 158);

  // Down to below the edge, then it stops.
  RiseFully(motion);
  host.cursor = Point{10, 10};
  motion.Tick(ToastMotion::kHoldTimer);
  for (int i = 0; i < 200 && motion.Sinking(); ++i) motion.Tick(ToastMotion::kSinkTimer);
  EXPECT_FALSE(motion.Sinking());
  EXPECT_EQ(motion.Shown(), -2);
  EXPECT_TRUE(host.timers.empty());
  // Sunk out, it is hidden: no edge of it stays over what lies below.
  EXPECT_FALSE(host.visible);
}

TEST(ToastMotion, ASecondMessageRestartsTheHold) {
  FakeToastHost host;
  ToastMotion motion(host, kDesign, Rect{});
  RiseFully(motion);
  host.timers.clear();  // as if 4 s of the hold had passed
  motion.Start();       // a new message
  motion.Tick(ToastMotion::kRiseTimer);
  EXPECT_TRUE(motion.Holding());
  EXPECT_EQ(host.timers, (std::map<unsigned, unsigned>{{100, 5000}}));  // five seconds again
  EXPECT_EQ(motion.Shown(), 162);

  // A message while it sinks brings it back up.
  host.cursor = Point{10, 10};
  motion.Tick(ToastMotion::kHoldTimer);
  motion.Tick(ToastMotion::kSinkTimer);
  motion.Start();
  motion.Tick(ToastMotion::kRiseTimer);
  EXPECT_FALSE(motion.Sinking());
  EXPECT_EQ(motion.Shown(), 162);
}

TEST(ToastMotion, CloseGoesDownFromEveryState) {
  const struct {
    const char* what;
    int risingTicks;  // -1: up, -2: sinking
  } cases[] = {{"hidden", 0}, {"rising", 10}, {"up", -1}, {"sinking", -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeToastHost host;
    ToastMotion motion(host, kDesign, Rect{});
    if (c.risingTicks > 0) {
      motion.Start();
      for (int i = 0; i < c.risingTicks; ++i) motion.Tick(ToastMotion::kRiseTimer);
    } else if (c.risingTicks < 0) {
      RiseFully(motion);
      if (c.risingTicks == -2) {
        host.cursor = Point{10, 10};
        motion.Tick(ToastMotion::kHoldTimer);
        motion.Tick(ToastMotion::kSinkTimer);
      }
    }
    motion.Close();
    EXPECT_EQ(motion.Shown(), 0);
    EXPECT_TRUE(host.timers.empty());
    EXPECT_FALSE(motion.Rising() || motion.Holding() || motion.Sinking());
    EXPECT_EQ(host.placed, (Rect{1024 - 288, 728, 1024, 728}));
    EXPECT_FALSE(host.visible);
    // The next message slides in normally.
    motion.Start();
    motion.Tick(ToastMotion::kRiseTimer);
    EXPECT_EQ(motion.Shown(), 2);
    EXPECT_TRUE(host.visible);
  }
}

TEST(Toast, TheWindowRisesOnTheTimerHostWithoutTakingTheFocus) {
  shell_test::TestAppRoot root("", false);
  shell_test::TestServices services(root.Path(), LANG_ID_CHINESE);
  FakeTime time;
  KeyCounter focused;
  ASSERT_TRUE(focused.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {10, 10, 200, 200}, nullptr));
  focused.SetFocus();
  ui::SetCursorPos(ui::Point{0, 0});
  CMsgPaoDlg toast;
  ASSERT_TRUE(toast.Create());
  const ui::Rect work = ui::GetWorkArea();
  const int screenHeight = ui::GetSystemMetrics(ui::SM_CYSCREEN);
  toast.MoveWindow(work.right, work.bottom, 0, 0);
  EXPECT_EQ(toast.DesignRect().Width(), 288);  // 192 x 106 units
  EXPECT_EQ(toast.DesignRect().Height(), 159);
  // An undecorated tool window: no caption for a window manager to dress.
  EXPECT_EQ(toast.GetStyle() & ui::WS_CAPTION, 0u);
  EXPECT_NE(toast.GetExStyle() & ui::WS_EX_TOOLWINDOW, 0u);
  EXPECT_FALSE(toast.IsWindowVisible());

  toast.ShowMessage(0, "录像开始 前门(192.168.1.64_8000)\n第二行");
  EXPECT_EQ(toast.GetWindowText(), "消息");
  EXPECT_EQ(toast.GetDlgItemText(IDC_MSGPAO_TEXT), "录像开始 前门(192.168.1.64_8000)\n第二行");
  time.timers.AdvanceMs(10);  // the 5 ms timer runs at the host's 10 ms
  EXPECT_EQ(toast.Motion().Shown(), 2);
  EXPECT_TRUE(toast.IsWindowVisible());
  ui::Point placed{0, 0};  // where it was put (the desktop's frame lies around it)
  toast.ClientToScreen(placed);
  EXPECT_EQ(placed, (ui::Point{work.right - toast.DesignRect().Width(), screenHeight - 2}));
  time.timers.AdvanceMs(80 * 10);
  EXPECT_TRUE(toast.Motion().Holding());
  // The text covers the client area within a margin, so that no line
  // touches the edges; the toast never took the focus.
  ui::Rect text = toast.GetDlgItem(IDC_MSGPAO_TEXT)->GetWindowRect();
  toast.ScreenToClient(text);
  const ui::Rect client = toast.GetClientRect();
  EXPECT_GE(text.left - client.left, 6);
  EXPECT_GE(text.top - client.top, 6);
  EXPECT_GE(client.right - text.right, 6);
  EXPECT_GE(client.bottom - text.bottom, 6);
  EXPECT_GT(text.Width(), client.Width() * 9 / 10) << "and fills the rest";
  EXPECT_NE(ui::Window::GetFocus(), &toast);
  time.timers.AdvanceMs(5000);
  EXPECT_TRUE(toast.Motion().Sinking());
  toast.OnClose();
  EXPECT_EQ(toast.Motion().Shown(), 0);
  EXPECT_EQ(time.timers.ActiveCount(), 0u);
  EXPECT_FALSE(toast.IsWindowVisible());

  // A recording's path stands on its own line, whole when it fits and else
  // elided in the middle; the text control wraps the rest.
  const std::string path = "/home/operator/VistrelPath/Record/Normal/Gate(10.0.0.5_8000)/2026-12-16/093015.avi";
  toast.ShowMessage(0, "Recording started Gate(10.0.0.5_8000)" + path);
  const std::string shown = toast.GetDlgItemText(IDC_MSGPAO_TEXT);
  const std::size_t newline = shown.find('\n');
  ASSERT_NE(newline, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(0, newline), "Recording started Gate(10.0.0.5_8000)");
  const std::string pathLine = shown.substr(newline + 1);
  EXPECT_TRUE(pathLine.starts_with("/home/")) << pathLine;
  EXPECT_TRUE(pathLine.ends_with("093015.avi")) << pathLine;
  EXPECT_NE(pathLine.find("\u2026"), std::string::npos) << pathLine;
  toast.DestroyWindow();
}

TEST(ToastText, APathGetsALineOfItsOwnElidedInTheMiddle) {
  const auto measure = [](const std::string& text) {  // 7 pixels a byte
    return static_cast<int>(text.size()) * 7;
  };
  const struct {
    const char* text;
    int width;
    const char* laidOut;
  } cases[] = {
      {"Snapshot taken", 280, "Snapshot taken"},
      {"Stop recording Gate:/srv/rec/a.avi", 280, "Stop recording Gate:\n/srv/rec/a.avi"},
      {"Saved C:\\VistrelPath\\Capture\\x.jpg\nnext", 280, "Saved\nC:\\VistrelPath\\Capture\\x.jpg\nnext"},
      {"TCP/IP is no path", 280, "TCP/IP is no path"},
      {"first\nsecond line", 280, "first\nsecond line"},
      // A path runs to the end of its line, spaces and all.
      {"Stop Gate 1(10.0.0.5_8000)/rec/Gate 1(10.0.0.5_8000)/a.avi", 490,
       "Stop Gate 1(10.0.0.5_8000)\n/rec/Gate 1(10.0.0.5_8000)/a.avi"},
      {"File /abcdef/ghijkl.avi", 105, "File\n/abc\u2026ijkl.avi"},
      // 35 pixels fit 5 bytes: "…" (3 bytes) and the end's last two.
      {"File /abcdef/ghijkl.avi", 35, "File\n\u2026vi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LayOutToastText(c.text, c.width, measure), c.laidOut) << c.text;
  }
}

}  // namespace
