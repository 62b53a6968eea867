// Application services: the single running instance, the tray's absence and
// a tray host that comes later or again, translucent windows and their fade.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include <QCoreApplication>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/AppProfile.h"
#include "platform/ui/Dc.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

class SocketFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("vistrel-ui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const char* name) const { return (folder_ / name).string(); }

  // What a second start does: asks, from its own process (here a thread),
  // while the first keeps running its loop.
  static bool AskFromElsewhere(const std::string& name) {
    std::atomic<int> answer{-1};
    std::thread second([&] { answer = ui::SingleInstance(name).AskToShow() ? 1 : 0; });
    const bool done = ui::testing::WaitUntil([&] { return answer.load() != -1; });
    second.join();
    return done && answer.load() == 1;
  }

 private:
  std::filesystem::path folder_;
};

TEST_F(SocketFolder, TheSecondInstanceAsksTheFirstToShowItself) {
  const std::string name = Path("instance");
  ui::SingleInstance first(name);
  EXPECT_FALSE(first.IsAnotherRunning());
  int shows = 0;
  std::thread::id showThread;
  ASSERT_TRUE(first.Listen([&] {
    ++shows;
    showThread = std::this_thread::get_id();
  }));
  EXPECT_TRUE(ui::SingleInstance(name).IsAnotherRunning());
  EXPECT_FALSE(ui::SingleInstance(name).Listen([] {}));  // one instance listens
  EXPECT_TRUE(AskFromElsewhere(name));
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(showThread, std::this_thread::get_id());  // on the user-interface thread
  EXPECT_TRUE(AskFromElsewhere(name));
  EXPECT_EQ(shows, 2);
  EXPECT_FALSE(ui::SingleInstance(Path("nobody")).AskToShow());
}

TEST_F(SocketFolder, ASocketLeftByADeadInstanceIsTakenOver) {
  const std::string name = Path("stale");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);  // the file stays, nobody listens
  ASSERT_TRUE(std::filesystem::exists(name));
  ui::SingleInstance first(name);
  EXPECT_FALSE(first.IsAnotherRunning());
  int shows = 0;
  ASSERT_TRUE(first.Listen([&] { ++shows; }));
  EXPECT_TRUE(AskFromElsewhere(name));
  EXPECT_EQ(shows, 1);
}

// A tray whose icon shows, as on a desktop with a tray.
class ShownTray final : public ui::TrayIcon {
 public:
  bool IsAvailable() const override { return true; }
  bool Add(ui::HWND, ui::UINT, ui::UINT, const ui::Bitmap&, const std::string&) override { return shown_ = true; }
  bool Modify(const ui::Bitmap&, const std::string&) override { return shown_; }
  void Remove() override { shown_ = false; }
  bool IsShown() const override { return shown_; }

 private:
  bool shown_ = false;
};

TEST(Tray, WithoutATrayNothingHidesTheWindow) {
  std::unique_ptr<ui::TrayIcon> tray = ui::CreateTrayIcon();  // the offscreen desktop has none
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->IsAvailable());
  ui::Window frame;
  ASSERT_TRUE(frame.Create("Vistrel", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, {0, 0, 200, 100}, nullptr));
  EXPECT_FALSE(tray->Add(frame.GetSafeHwnd(), 128, 2025, ui::Bitmap::Create(16, 16), "Vistrel"));
  EXPECT_FALSE(tray->IsShown());
  ui::MinimizeToTray(frame, *tray);
  EXPECT_TRUE(frame.IsWindowVisible());  // minimised, still there to come back to
  EXPECT_TRUE(frame.IsIconic());

  ShownTray shown;
  frame.ShowWindow(ui::SW_RESTORE);
  ui::MinimizeToTray(frame, shown);  // an icon that is not added yet is no way back either
  EXPECT_TRUE(frame.IsWindowVisible());
  shown.Add(frame.GetSafeHwnd(), 128, 2025, ui::Bitmap::Create(16, 16), "Vistrel");
  frame.ShowWindow(ui::SW_RESTORE);
  ui::MinimizeToTray(frame, shown);
  EXPECT_FALSE(frame.IsWindowVisible());
}

// The owner of an added icon hears of a tray host that came: one that was
// not there when the icon was added, or one that comes back after it went.
// While there is none the icon does not count as shown, so nothing hides a
// window into a tray that is not there; a removed icon hears nothing.
TEST(Tray, AHostThatComesIsAnnouncedToTheIconsOwner) {
  platform::sys::FakeClock clock;
  platform::sys::FakeTimerHost host(clock);
  platform::sys::ScopedTimerHost installed(host);
  class Owner : public ui::Window {
   public:
    int announced = 0;

   protected:
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
      if (message == ui::WM_TRAY_HOST_CREATED) ++announced;
      return ui::Window::WindowProc(message, wParam, lParam);
    }
  } owner;
  ASSERT_TRUE(owner.Create("Vistrel", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, {0, 0, 200, 100}, nullptr));
  bool present = false;
  std::unique_ptr<ui::TrayIcon> tray = ui::CreateTrayIcon([&] { return present; });
  const auto add = [&] { return tray->Add(owner.GetSafeHwnd(), 128, 2025, ui::Bitmap::Create(16, 16), "Vistrel"); };
  const auto look = [&] {
    host.AdvanceMs(ui::kTrayHostWatchMs);
    ui::testing::Pump();
    return owner.announced;
  };
  EXPECT_FALSE(add());
  EXPECT_FALSE(tray->IsShown());
  EXPECT_EQ(look(), 0);
  present = true;  // the desktop's panel starts after the program
  EXPECT_EQ(look(), 1);
  EXPECT_TRUE(add());
  EXPECT_TRUE(tray->IsShown());
  EXPECT_EQ(look(), 1);
  present = false;  // the panel restarts
  EXPECT_FALSE(tray->IsShown());
  ui::MinimizeToTray(owner, *tray);
  EXPECT_TRUE(owner.IsWindowVisible());
  EXPECT_EQ(look(), 1);
  present = true;
  EXPECT_EQ(look(), 2);
  tray->Remove();
  present = false;
  look();
  present = true;
  EXPECT_EQ(look(), 2);
}

TEST(LayeredWindows, AFramelessTranslucentWindowShowsItsPictureWithAlphaAndFadesIn) {
  platform::sys::FakeClock clock;
  platform::sys::FakeTimerHost host(clock);
  platform::sys::ScopedTimerHost installed(host);
  // A picture whose right half is transparent: the magenta key of an image list.
  const ui::COLORREF key = ui::RGB(255, 0, 255);
  ui::Bitmap strip = ui::Bitmap::Create(40, 20, key);
  {
    ui::MemoryDc dc(strip);
    dc.FillSolidRect(ui::Rect{0, 0, 20, 20}, ui::RGB(200, 30, 30));
  }
  ui::ImageList images;
  images.Create(40, 20, ui::ILC_COLOR32 | ui::ILC_MASK, 1, 0);
  images.Add(strip, key);
  const ui::Bitmap picture = images.GetImage(0);
  ASSERT_TRUE(picture.HasAlpha());

  ui::Window toast;
  ASSERT_TRUE(toast.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr, 0, ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW));
  toast.UpdateLayeredWindow(picture, ui::Point{100, 120});
  toast.ShowWindow(ui::SW_SHOW);
  EXPECT_EQ(toast.GetWindowRect(), (ui::Rect{100, 120, 140, 140}));
  const ui::Bitmap shot = ui::testing::RenderWithAlpha(toast);
  EXPECT_EQ(shot.GetAlpha(5, 5), 255);
  EXPECT_EQ(shot.GetPixel(5, 5), ui::RGB(200, 30, 30));
  EXPECT_EQ(shot.GetAlpha(30, 5), 0);  // what lies behind shows through

  toast.AnimateFadeIn(200);
  EXPECT_EQ(toast.GetLayeredAlpha(), 0);
  host.AdvanceMs(100);
  EXPECT_GT(toast.GetLayeredAlpha(), 0);
  EXPECT_LT(toast.GetLayeredAlpha(), 255);
  host.AdvanceMs(100);
  EXPECT_EQ(toast.GetLayeredAlpha(), 255);
  EXPECT_EQ(host.ActiveCount(), 0u);  // the fade's timer ends with it
}

// The profile holds nothing until a store is plugged in.
TEST(AppProfile, EmptyUntilAStoreIsInstalled) {
  EXPECT_FALSE(ui::GetProfileBinary("ListCtrls", "1186"));
  ui::SetProfileReader([](std::string_view section, std::string_view entry) -> std::optional<std::vector<std::uint8_t>> {
    if (section == "ListCtrls" && entry == "1186") return std::vector<std::uint8_t>{1, 0, 0, 0, 80, 0, 0, 0};
    return std::nullopt;
  });
  EXPECT_EQ(ui::GetProfileBinary("ListCtrls", "1186"), (std::vector<std::uint8_t>{1, 0, 0, 0, 80, 0, 0, 0}));
  EXPECT_FALSE(ui::GetProfileBinary("ListCtrls", "7"));
  ui::SetProfileReader(nullptr);
  EXPECT_FALSE(ui::GetProfileBinary("ListCtrls", "1186"));
}

// The framework's own texts (file dialogs, standard buttons) follow the
// program's language from the translations the system installs.
TEST(FrameworkLanguage, TheFrameworksOwnTextsFollowTheLanguage) {
  const QString english = QCoreApplication::translate("QFileDialog", "&Open");
  ASSERT_TRUE(ui::SetFrameworkLanguage("zh_CN")) << "qtbase_zh_CN.qm (qt6-translations-l10n) is not installed";
  const QString chinese = QCoreApplication::translate("QFileDialog", "&Open");
  EXPECT_NE(chinese, english);
  EXPECT_TRUE(chinese.contains(QString::fromUtf8("打开"))) << chinese.toStdString();
  ASSERT_TRUE(ui::SetFrameworkLanguage("pt"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), english);
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), chinese);
  EXPECT_FALSE(ui::SetFrameworkLanguage(""));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), english);
}

}  // namespace
