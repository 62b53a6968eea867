// Screenshots of the shell's windows, in Chinese, English and Portuguese,
// under the build's ui-shots: the login dialog empty and remembered with a
// sign-in message over it, the exit dialog, alone and with its wrong-password
// box, the toast with two lines and the splash with its alpha. Each is
// checked by its pixels and its texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "client/controls/MessageBoxHooks.h"
#include "client/controls/MyMessageBox.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/LanguageIds.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/LoginService.h"
#include "client/shell/MsgPaoDlg.h"
#include "client/shell/SplashWnd.h"
#include "client/shell/UserXmlFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TimerHost.h"
#include "platform/ui/Dc.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/ShellTestSupport.h"

namespace {

using ui::testing::PlaceInShot;
using ui::testing::ShotProblems;

using shell_test::ShotLanguage;

// Draws each shell window into a bitmap, saves it as a PNG and has ShotProblems check the saved
// picture at the places where text belongs; an empty answer means no problem was found. For the
// modal dialogs the drawing happens inside a script step, while the window still exists, and the
// path and places leave it through captured variables that are checked after DoModal. Where a
// title bar is added or a box is pasted over a dialog, the places are moved by the same distance.
// The fixture repeats every test for each language, with the language's tag in the picture's name.
std::string Save(const ui::Bitmap& picture, const std::string& name) {
  const std::string path = (std::filesystem::path(ui::testing::ShotsFolder()) / (name + ".png")).string();
  picture.SavePng(path);
  return path;
}

// The places of controls in a shot of `window`, moved by `offset`.
std::vector<ui::Rect> Places(ui::Dialog& window, std::initializer_list<int> ids, ui::Point offset = {0, 0}) {
  // The places come out in the order of `ids`, and a test below relies on that to drop one. Each
  // id must exist in the window, since the control is dereferenced unchecked.
  std::vector<ui::Rect> places;
  for (int id : ids) {
    ui::Rect r = PlaceInShot(window, *window.GetDlgItem(id));
    places.push_back(ui::Rect{r.left + offset.x, r.top + offset.y, r.right + offset.x, r.bottom + offset.y});
  }
  return places;
}

class ShellShots : public ::testing::TestWithParam<ShotLanguage> {
 protected:
  void SetUp() override {
    root_.WriteLanguageIni(GetParam().id);
    ASSERT_TRUE(OpenAppDatabase());
    InstallMessageBoxHooks(services_.Language());
  }
  // TearDown runs before the members are destroyed, so the hooks are removed while the language
  // they were given still exists.
  void TearDown() override { RemoveMessageBoxHooks(); }
  // The tag at the end keeps the languages from overwriting each other's pictures: "toast" becomes
  // "shell_toast_" followed by the tag.
  std::string Name(const char* what) const { return std::string("shell_") + what + "_" + GetParam().tag; }

  shell_test::TestAppRoot root_;
  shell_test::TestServices services_{root_.Path(), GetParam().id};
  LoginService service_;
};

TEST_P(ShellShots, LoginEmptyAndRememberedWithAMessage) {
  std::string empty;
  std::vector<ui::Rect> emptyTexts;
  {
    // The block ends this script before the next one is made, so the two runs do not share
    // answers.
    ui::testing::ModalScript script;
    script.Answer(ui::IDCANCEL, [&](ui::Dialog& login) {
      empty = Save(ui::testing::Render(login), Name("login_empty"));
      emptyTexts = Places(login, {IDC_LOGIN_TITLE, IDC_LOGIN_NAME_LABEL, IDC_LOGIN_PASSWORD_LABEL, IDC_LOGIN_REMEMBER,
                                  IDC_LOGIN_AUTO, ui::IDOK, ui::IDCANCEL});
    });
    CLoginDlg login(root_.Path(), service_);
    login.DoModal();
  }
  EXPECT_EQ(ShotProblems(empty, emptyTexts), "");

  // Remembered, then a wrong password: the message box over the dialog.
  std::filesystem::create_directories(root_.File("config"));
  // Remember is 1 and automatic 0: the boxes are filled, but the dialog waits for the step instead
  // of signing in.
  ASSERT_TRUE(SaveUserXml(root_.File("config/User.xml"), RememberedSignIn{"admin", "admin", 1, 0}));
  std::string remembered;
  std::vector<ui::Rect> texts;
  {
    ui::testing::ModalScript script;
    ui::Bitmap under;
    script.Answer(ui::IDCANCEL, [&](ui::Dialog& login) {
      EXPECT_EQ(ui::testing::GetText(login, IDC_LOGIN_NAME), "admin");
      EXPECT_EQ(ui::testing::GetCheck(login, IDC_LOGIN_REMEMBER), 1);
      // Taken before the wrong password is typed, so the picture under the box shows the
      // remembered sign-in.
      under = ui::testing::Render(login);
      texts = Places(login, {IDC_LOGIN_NAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_REMEMBER});
      ui::testing::SetText(login, IDC_LOGIN_PASSWORD, "wrong");
      // This click opens the message box, which the second answer below handles before the click
      // returns. The steps are therefore nested, and `under` and `texts` are already set when the
      // box is drawn.
      ui::testing::Click(login, ui::IDOK);
    });
    script.Answer(ui::IDOK, [&](ui::Dialog& box) {
      const ui::Bitmap framed = ui::testing::WithTitleBar(ui::testing::Render(box), box.GetWindowText());
      // Centres the box on the dialog: with a dialog 356 wide and a box 200 wide, it would start
      // at 78.
      const ui::Point at{(under.Width() - framed.Width()) / 2, (under.Height() - framed.Height()) / 2};
      ui::Bitmap sheet = under.Copy();
      {
        // The block ends the drawing context before the sheet is saved.
        ui::MemoryDc dc(sheet);
        dc.DrawImage(framed, at.x, at.y);
      }
      // The box's controls are measured without its frame, so they move by the paste position plus
      // the 1 pixel border and the title bar.
      for (const ui::Rect& r : Places(box, {IDC_MSGBOX_TEXT, ui::IDOK}, {at.x + 1, at.y + ui::testing::kTitleBarHeight})) {
        texts.push_back(r);
      }
      remembered = Save(sheet, Name("login_remembered_message"));
    });
    CLoginDlg login(root_.Path(), service_);
    EXPECT_EQ(login.DoModal(), ui::IDCANCEL);
    // Two runs are the dialog and its box. Without the box, no picture would have been saved.
    EXPECT_EQ(script.Runs().size(), 2u);
  }
  // The box covers the name box's middle; the rest stays readable.
  texts.erase(texts.begin());
  EXPECT_EQ(ShotProblems(remembered, texts), "");
}

TEST_P(ShellShots, ExitDialog) {
  const SignedInOperator admin = service_.SignIn("admin", "admin").signedIn;
  std::string path;
  std::vector<ui::Rect> texts;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& exit) {
    // Some text is needed, or the password box would have no ink to check.
    ui::testing::SetText(exit, IDC_EXIT_PASSWORD, "adm");
    path = Save(ui::testing::WithTitleBar(ui::testing::Render(exit), exit.GetWindowText()), Name("exit"));
    texts = Places(exit, {IDC_EXIT_NAME_LABEL, IDC_EXIT_NAME, IDC_EXIT_PASSWORD_LABEL, IDC_EXIT_PASSWORD, ui::IDOK,
                          ui::IDCANCEL},
                   {1, ui::testing::kTitleBarHeight});
    // The title bar is drawn by WithTitleBar and is no control, so its place is given by hand.
    texts.push_back(ui::Rect{0, 0, 200, ui::testing::kTitleBarHeight});  // the caption
  });
  ExitDlg exit(admin, service_);
  exit.DoModal();
  EXPECT_EQ(ShotProblems(path, texts), "");
}

// A wrong password: the box is captioned in the language (as every message
// of the program), and the password box is empty for the next try.
TEST_P(ShellShots, ExitDialogWrongPasswordBoxAndTheClearedPassword) {
  const SignedInOperator admin = service_.SignIn("admin", "admin").signedIn;
  const std::string caption = services_.Language().GetString("SYS_STRING", "MB_CAPTION_TIPS");
  // Guards the comparison at the end: two empty captions would be equal and prove nothing.
  ASSERT_FALSE(caption.empty());
  std::string path;
  std::string boxCaption;
  std::vector<ui::Rect> texts;
  ui::Bitmap under;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& exit) {
    ui::testing::SetText(exit, IDC_EXIT_PASSWORD, "wrong");
    // Must come before the click, which clears the password again.
    under = ui::testing::WithTitleBar(ui::testing::Render(exit), exit.GetWindowText());
    ui::testing::Click(exit, ui::IDOK);
    EXPECT_FALSE(exit.HasEnded());
    EXPECT_EQ(ui::testing::GetText(exit, IDC_EXIT_PASSWORD), "");
  });
  script.Answer(ui::IDOK, [&](ui::Dialog& box) {
    boxCaption = box.GetWindowText();
    const ui::Bitmap framed = ui::testing::WithTitleBar(ui::testing::Render(box), boxCaption);
    const int width = std::max(under.Width(), framed.Width());
    // The box hangs half below the dialog, so that the dialog stays readable. With a dialog 200
    // high and a box 100 high, the sheet is 250 high and the box covers 150 to 250.
    const int height = under.Height() + framed.Height() / 2;
    ui::Bitmap sheet = ui::Bitmap::Create(width, height, ui::RGB(255, 255, 255));
    const ui::Point at{(width - framed.Width()) / 2, under.Height() - framed.Height() / 2};
    {
      ui::MemoryDc dc(sheet);
      dc.DrawImage(under, 0, 0);
      // Drawn after the dialog, so the box lies on top.
      dc.DrawImage(framed, at.x, at.y);
    }
    for (const ui::Rect& r : Places(box, {IDC_MSGBOX_TEXT, ui::IDOK}, {at.x + 1, at.y + ui::testing::kTitleBarHeight})) {
      texts.push_back(r);
    }
    texts.push_back(ui::Rect{at.x, at.y, at.x + 60, at.y + ui::testing::kTitleBarHeight});  // the box's caption
    path = Save(sheet, Name("exit_wrong_password"));
  });
  ExitDlg exit(admin, service_);
  EXPECT_EQ(exit.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(boxCaption, caption);
  EXPECT_NE(boxCaption, "warning:");
  EXPECT_EQ(ShotProblems(path, texts), "");
}

TEST_P(ShellShots, ToastWithTwoLines) {
  platform::sys::FakeClock clock(0, 1000);
  platform::sys::ScopedProcessClock scopedClock(clock);
  // The timers run on the fake clock, and both are installed before the toast is created. Time
  // then moves only through AdvanceMs, and the picture does not depend on the speed of the
  // machine.
  platform::sys::FakeTimerHost timers(clock);
  platform::sys::ScopedTimerHost scopedTimers(timers);
  CMsgPaoDlg toast;
  ASSERT_TRUE(toast.Create());
  toast.ShowWindow(ui::SW_SHOWNA);
  const bool chinese = GetParam().id == LANG_ID_CHINESE;
  toast.ShowMessage(0, chinese ? "录像开始 前门( 192.168.1.64_8000)\n抓图成功 车库( 192.168.1.7_8000)"
                               : "Recording started Front door( 192.168.1.64_8000)\nSnapshot taken Garage( 192.168.1.7_8000)");
  timers.AdvanceMs(1000);
  const std::string path =
      Save(ui::testing::WithTitleBar(ui::testing::Render(toast), toast.GetWindowText()), Name("toast"));
  // Both lines are drawn: ink in the band of each.
  ui::Rect text = PlaceInShot(toast, *toast.GetDlgItem(IDC_MSGPAO_TEXT));
  const int top = text.top + ui::testing::kTitleBarHeight;
  // The text is checked in two bands, 14 and 16 pixels high. One band over both would pass even if
  // the second line were missing.
  EXPECT_EQ(ShotProblems(path, {ui::Rect{1, top, text.right, top + 14}, ui::Rect{1, top + 14, text.right, top + 30},
                                ui::Rect{0, 0, 120, ui::testing::kTitleBarHeight}}),
            "");
  toast.DestroyWindow();
}

TEST_P(ShellShots, SplashWithItsAlpha) {
  platform::sys::FakeClock clock(0, 1000);
  platform::sys::ScopedProcessClock scopedClock(clock);
  platform::sys::FakeTimerHost timers(clock);
  platform::sys::ScopedTimerHost scopedTimers(timers);
  // Enabled before it is shown, and the pointer is checked before use, because the window is
  // reached through the class and not created by the test.
  CSplashWnd::EnableSplashScreen(true);
  CSplashWnd::ShowSplashScreen(nullptr);
  CSplashWnd* splash = CSplashWnd::Current();
  ASSERT_NE(splash, nullptr);
  timers.AdvanceMs(1200);
  const ui::Bitmap picture = ui::testing::RenderWithAlpha(*splash);
  const std::string path = Save(picture, Name("splash"));
  EXPECT_EQ(ShotProblems(path, {ui::Rect{200, 80, 420, 140}}), "");  // the name on it
  // Loaded back from the file, so the check covers the alpha in the saved PNG and not just the
  // bitmap in memory.
  const ui::Bitmap back = ui::Bitmap::Load(path);
  EXPECT_EQ(back.GetAlpha(0, 0), 0);  // the rounded corner lets the desktop through
  EXPECT_EQ(back.GetAlpha(back.Width() / 2, back.Height() / 2), 255);
  // Hidden while the fake clock and timers are still installed; they are removed when the test
  // returns.
  CSplashWnd::HideSplashScreen();
}

// The tag also names each test instance, so it must be unique and hold only characters that gtest
// allows in test names.
INSTANTIATE_TEST_SUITE_P(Languages, ShellShots, ::testing::ValuesIn(shell_test::kEveryShotLanguage),
                         [](const ::testing::TestParamInfo<ShotLanguage>& info) { return std::string(info.param.tag); });

}  // namespace
