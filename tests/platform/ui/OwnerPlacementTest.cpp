// Dialogs and boxes on the desktop: each is tied to the window that opened
// it (so the window manager keeps it above that window), each is kept inside
// the screen's work area when centred on its owner, and the calls a platform
// without stacking or fading lacks are not made there.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/support/ConsoleLines.h"
#include "tests/support/VirtualScreen.h"

namespace {

const ui::DialogTemplate kSmallBox{255, "IDD_SMALLBOX", {0, 0, 196, 53}, "宋体", 9,
    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME, 0, "Box", {
      {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {46, 37, 33, 10}, "OK"},
    }};

// The login's kind of dialog: a popup without a caption.
const ui::DialogTemplate kBareBox{151, "IDD_BAREBOX", {0, 0, 120, 60}, "宋体", 9, ui::WS_POPUP, 0, "", {
      {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {10, 40, 33, 10}, "OK"},
    }};

// A shown frame window; the main window while `main` is set.
class Frame : public ui::Window {
 public:
  explicit Frame(const ui::Rect& place, bool main = false) : main_(main) {
    Create("frame", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, place, nullptr);
    if (main_) ui::Application::SetMainWindow(this);
  }
  ~Frame() override {
    if (main_) ui::Application::SetMainWindow(nullptr);
  }

 private:
  bool main_;
};

// A strip along the top of a frame, as a toolbar is.
class Strip : public ui::Window {
 public:
  Strip(ui::Window& frame, int height) {
    Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, frame.GetClientRect().Width(), height}, &frame, 300);
  }
};

bool Inside(const ui::Rect& inner, const ui::Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

TEST(DialogOwners, EveryModalRunIsTransientForTheWindowThatOpenedIt) {
  const ui::Rect work = ui::GetWorkArea();
  Frame main({work.left + 10, work.top + 10, work.left + 500, work.top + 400}, true);
  Frame other({work.left + 200, work.top + 50, work.left + 600, work.top + 350});
  Strip toolbar(other, 46);
  ASSERT_TRUE(main.IsWindow() && other.IsWindow() && toolbar.IsWindow());

  struct Case {
    const char* how;
    ui::Window* parent;
    ui::Window* owner;
  };
  const std::vector<Case> cases = {
      {"opened by a frame", &other, &other},
      {"opened by a child of a frame", &toolbar, &other},
      {"opened without a parent", nullptr, &main},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ui::testing::ModalScript script;
    ui::Window* tiedTo = nullptr;
    script.Answer(ui::IDOK, [&](ui::Dialog& d) { tiedTo = ui::testing::TransientOwner(d); });
    ui::Dialog box(kSmallBox, c.parent);
    EXPECT_EQ(box.DoModal(), ui::IDOK);
    EXPECT_EQ(tiedTo, c.owner);
  }

  // A box without a parent over a modal dialog (a real modal run) belongs
  // to the dialog, not to the window under it; a dialog without a caption
  // is tied as well.
  ui::Dialog sheet(kSmallBox, &other);
  ui::Window* boxTiedTo = nullptr;
  int boxRuns = 0;
  ui::testing::RunSoon([&] {
    {
      ui::testing::ModalScript script;
      script.Answer(ui::IDOK, [&](ui::Dialog& inner) { boxTiedTo = ui::testing::TransientOwner(inner); });
      ui::Dialog inner(kBareBox, nullptr);
      inner.DoModal();
      boxRuns = static_cast<int>(script.Runs().size());
    }
    sheet.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), ui::IDOK);
  EXPECT_EQ(boxRuns, 1);
  EXPECT_EQ(boxTiedTo, &sheet);
}

TEST(DialogOwners, AnOwnedModelessPopupIsTransientForItsParentsWindowAPlainOneIsNot) {
  const ui::Rect work = ui::GetWorkArea();
  Frame main({work.left + 10, work.top + 10, work.left + 500, work.top + 400}, true);
  Strip page(main, 200);
  // A modeless popup with a maximise box, made by a child of the frame, as
  // a page makes a video window of its own.
  ui::DialogTemplate resizable = kSmallBox;
  resizable.style |= ui::WS_MAXIMIZEBOX;
  ui::Dialog owned(resizable);
  ui::Dialog plain(resizable);
  ASSERT_TRUE(owned.CreateOwned(&page));
  ASSERT_TRUE(plain.Create(&page));
  for (ui::Dialog* popup : {&owned, &plain}) {
    popup->ShowWindow(ui::SW_SHOW);
    EXPECT_FALSE(popup->IsModal());
  }
  ui::testing::Pump();
  EXPECT_EQ(ui::testing::TransientOwner(owned), &main);
  EXPECT_EQ(ui::testing::TransientOwner(plain), nullptr);
  // Hidden and shown again it stays tied (a pop-up is reused alarm after alarm).
  owned.ShowWindow(ui::SW_HIDE);
  owned.ShowWindow(ui::SW_SHOW);
  ui::testing::Pump();
  EXPECT_EQ(ui::testing::TransientOwner(owned), &main);
}

TEST(DialogOwners, ADialogWithNoWindowShownStaysAWindowOfItsOwn) {
  // The login comes before any other window: nothing to be kept above.
  ui::testing::ModalScript script;
  bool asked = false;
  ui::Window* tiedTo = nullptr;
  script.Answer(ui::IDOK, [&](ui::Dialog& d) {
    asked = true;
    tiedTo = ui::testing::TransientOwner(d);
  });
  ui::Dialog login(kBareBox, nullptr);
  EXPECT_EQ(login.DoModal(), ui::IDOK);
  EXPECT_TRUE(asked);
  EXPECT_EQ(tiedTo, nullptr);
}

TEST(DialogOwners, ThePlainBoxAndTheFileDialogsAreTiedToo) {
  const ui::Rect work = ui::GetWorkArea();
  Frame main({work.left + 10, work.top + 10, work.left + 500, work.top + 400}, true);
  Frame other({work.left + 200, work.top + 50, work.left + 600, work.top + 350});
  Strip toolbar(other, 46);

  struct Case {
    const char* what;
    std::function<void()> open;
    ui::Window* owner;
  };
  const std::vector<Case> cases = {
      {"the plain box of a child", [&] { ui::MessageBox("text", "caption", ui::MB_MODE_OK, &toolbar); }, &other},
      {"the plain box without a parent", [] { ui::MessageBox("text", "caption", ui::MB_MODE_OKCANCEL); }, &main},
      {"the open dialog", [&] { ui::FileDialog(true, "", "", 0, "All|*.*||", &other).DoModal(); }, &other},
      {"the folder dialog without a parent", [] { ui::BrowseForFolder(nullptr, "folder"); }, &main},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool shown = false;
    ui::Window* tiedTo = nullptr;
    std::function<void()> look = [&] {
      if (!ui::testing::WaitUntil([] { return ui::testing::TopModalOwner() != nullptr; },
                                  std::chrono::seconds(10))) {
        // The modal window came without a tie: seen, and closed all the same.
        shown = ui::testing::CloseTopModal();
        return;
      }
      shown = true;
      tiedTo = ui::testing::TopModalOwner();
      ui::testing::CloseTopModal();
    };
    ui::testing::RunSoon(look);
    c.open();
    EXPECT_TRUE(shown);
    EXPECT_EQ(tiedTo, c.owner);
  }
}

// A window manager minimises a window's owners with it: a window owned by
// another offers no minimise function (the main window keeps its own), and a
// maximise function only where its style asks for one.
TEST(DialogOwners, OnlyAWindowOfNoOwnerOffersToMinimise) {
  const ui::Rect work = ui::GetWorkArea();
  Frame main({work.left + 10, work.top + 10, work.left + 500, work.top + 400}, true);
  Strip page(main, 200);
  ui::DialogTemplate resizable = kSmallBox;
  resizable.style |= ui::WS_MAXIMIZEBOX;
  ui::Dialog popup(resizable);
  ui::Dialog ownedPlain(kSmallBox);
  ASSERT_TRUE(popup.CreateOwned(&page));
  ASSERT_TRUE(ownedPlain.CreateOwned(&page));
  // A captioned popup window that a frame makes (the snapshot window).
  ui::Window picture;
  ASSERT_TRUE(picture.Create("picture", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME,
                             {0, 0, 300, 200}, &main));

  struct Case {
    const char* what;
    std::function<ui::testing::TitleBarFunctions()> functions;
    bool minimize;
    bool maximize;
  };
  const auto ofModal = [](const ui::DialogTemplate& made, ui::Window* parent) {
    ui::testing::ModalScript script;
    ui::testing::TitleBarFunctions functions;
    script.Answer(ui::IDOK, [&](ui::Dialog& d) { functions = ui::testing::FunctionsOf(d); });
    ui::Dialog dialog(made, parent);
    dialog.DoModal();
    return functions;
  };
  const auto ofTopModal = [](const std::function<void()>& open) {
    ui::testing::TitleBarFunctions functions;
    ui::testing::RunSoon([&] {
      if (ui::testing::WaitUntil([] { return ui::testing::TopModalOwner() != nullptr; }, std::chrono::seconds(10))) {
        functions = ui::testing::TopModalFunctions();
      }
      ui::testing::CloseTopModal();
    });
    open();
    return functions;
  };
  const std::vector<Case> cases = {
      {"the main window", [&] { return ui::testing::FunctionsOf(main); }, true, true},
      {"a modal dialog of a child", [&] { return ofModal(kSmallBox, &page); }, false, false},
      {"a modal dialog without a parent", [&] { return ofModal(kSmallBox, nullptr); }, false, false},
      {"a modal dialog with a maximise box", [&] { return ofModal(resizable, &main); }, false, true},
      {"an owned pop-up with a maximise box", [&] { return ui::testing::FunctionsOf(popup); }, false, true},
      {"an owned pop-up without one", [&] { return ui::testing::FunctionsOf(ownedPlain); }, false, false},
      {"a captioned window a frame makes", [&] { return ui::testing::FunctionsOf(picture); }, false, false},
      {"the plain box", [&] { return ofTopModal([] { ui::MessageBox("text", "caption", ui::MB_MODE_OK); }); }, false,
       false},
      {"the open dialog",
       [&] { return ofTopModal([&] { ui::FileDialog(true, "", "", 0, "All|*.*||", &main).DoModal(); }); }, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ui::testing::TitleBarFunctions functions = c.functions();
    ASSERT_TRUE(functions.titleBar);
    EXPECT_EQ(functions.minimize, c.minimize);
    EXPECT_EQ(functions.maximize, c.maximize);
    EXPECT_TRUE(functions.close);
  }
}

// A frame that counts the clicks it gets.
class CountingFrame : public Frame {
 public:
  explicit CountingFrame(const ui::Rect& place, bool main = false) : Frame(place, main) {}
  int clicks = 0;

 protected:
  void OnLButtonDown(ui::UINT flags, ui::Point point) override {
    ++clicks;
    Frame::OnLButtonDown(flags, point);
  }
};

// A modal dialog keeps input from the window it belongs to and leaves a
// window of no owner alone, as the tray icon's window is: the tray answers
// while a dialog is open.
TEST(DialogOwners, AModalRunBlocksItsOwnersWindowsAndNoWindowOfNoOwner) {
  const ui::Rect work = ui::GetWorkArea();
  CountingFrame main({work.left + 10, work.top + 10, work.left + 500, work.top + 400}, true);
  CountingFrame loose({work.left + 520, work.top + 10, work.left + 700, work.top + 200});
  ui::Dialog lowerModal(kSmallBox, &main);
  const auto clickAll = [&] {
    ui::testing::WindowSystemClick(main, {20, 20});
    ui::testing::WindowSystemClick(loose, {20, 20});
  };
  // Without a modal run every window takes its click.
  clickAll();
  EXPECT_EQ(main.clicks, 1);
  EXPECT_EQ(loose.clicks, 1);

  struct Seen {
    int main = -1, loose = -1;
  } during;
  ui::testing::RunSoon([&] {
    clickAll();
    during.main = main.clicks;
    during.loose = loose.clicks;
    lowerModal.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(lowerModal.DoModal(), ui::IDOK);
  EXPECT_EQ(during.main, 1) << "the owner got a click while its modal dialog was open";
  EXPECT_EQ(during.loose, 2) << "a window of no owner was blocked by the modal dialog";
  // After the run the owner takes clicks again.
  clickAll();
  EXPECT_EQ(main.clicks, 2);
  EXPECT_EQ(loose.clicks, 3);
}

// While a dialog waits, a window of the program that is shown, raised or
// brought forward (an alarm's video pop-up, a map icon's, the picture window)
// comes up beneath it, and the dialog keeps the keyboard, also after a click
// on that window gave it the window system's focus. On a real X server (a
// virtual one, in a child run of this test): the stacking and the focus are
// read back from the server. Once the dialog is answered the same calls bring
// the pop-up above the main window with the keyboard, as before.
TEST(WaitingDialog, WhatIsShownOrRaisedWhileADialogWaitsComesUpBeneathItAndLeavesItTheKeyboard) {
  if (std::getenv("VISTREL_CHILD_RUN") == nullptr) {
    const test_support::VirtualScreen screen;
    if (screen.Display().empty()) GTEST_SKIP() << "needs a virtual X server (Debian's xvfb)";
    const test_support::ChildRun run = test_support::RunThisTestInAChild(
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", screen.Display()}, {"LSAN_OPTIONS", test_support::X11LeakOptions()}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return;
  }
  const ui::Rect work = ui::GetWorkArea();
  Frame main({work.left + 10, work.top + 10, work.left + 700, work.top + 500}, true);
  Strip page(main, 200);
  ui::DialogTemplate resizable = kSmallBox;
  resizable.style |= ui::WS_MAXIMIZEBOX;
  // A pop-up a page of the main window owns, and one the main window owns.
  ui::Dialog pagePopup(resizable);
  ui::Dialog framePopup(kSmallBox);
  ASSERT_TRUE(pagePopup.CreateOwned(&page));
  ASSERT_TRUE(framePopup.CreateOwned(&main));
  ui::testing::Pump();

  struct Way {
    const char* what;
    std::function<void(ui::Dialog&)> act;
  };
  const std::vector<Way> ways = {
      {"shown", [](ui::Dialog& p) { p.ShowWindow(ui::SW_SHOW); }},
      {"shown and raised, as an alarm brings its pop-up up",
       [](ui::Dialog& p) {
         p.ShowWindow(ui::SW_SHOW);
         p.BringWindowToTop();
       }},
      {"restored and brought to the front",
       [](ui::Dialog& p) {
         p.ShowWindow(ui::SW_RESTORE);
         p.SetForegroundWindow();
       }},
      {"raised to the top by its place",
       [](ui::Dialog& p) {
         p.SetWindowPos(nullptr, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE | ui::SWP_SHOWWINDOW);
       }},
      {"clicked", [](ui::Dialog& p) { ui::testing::ActivateAsOnAClick(p); }},
  };
  ui::Dialog waiting(kSmallBox, &main);
  const auto onTopWithTheKeyboard = [&](ui::Window& other) {
    return ui::testing::WaitUntil(
        [&] {
          return ui::testing::StackedAbove(waiting, other) == std::optional<bool>(true) &&
                 ui::testing::KeyboardFocusWindow() == &waiting && ui::testing::ActiveWindow() == &waiting;
        },
        std::chrono::seconds(10));
  };
  ui::testing::RunSoon([&] {
    // The window manager's part when a dialog comes: it gets the keyboard.
    waiting.SetForegroundWindow();
    EXPECT_TRUE(onTopWithTheKeyboard(main)) << "the dialog did not come up with the keyboard";
    for (ui::Dialog* popup : {&pagePopup, &framePopup}) {
      for (const Way& way : ways) {
        SCOPED_TRACE(std::string(popup == &pagePopup ? "the page's pop-up " : "the main window's pop-up ") + way.what);
        way.act(*popup);
        ui::testing::Pump(20);
        EXPECT_TRUE(popup->IsWindowVisible());
        EXPECT_TRUE(onTopWithTheKeyboard(*popup))
            << "the dialog above it " << ui::testing::StackedAbove(waiting, *popup).value_or(false)
            << ", the keyboard in the dialog " << (ui::testing::KeyboardFocusWindow() == &waiting);
      }
    }
    // The main window brought forward (the tray's show) stays beneath it too.
    main.SetForegroundWindow();
    EXPECT_TRUE(onTopWithTheKeyboard(main)) << "the main window came up over the dialog";
    waiting.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(waiting.DoModal(), ui::IDOK);
  // Nothing waits: a pop-up brought forward is above the main window and has the keyboard.
  for (ui::Dialog* popup : {&pagePopup, &framePopup}) {
    popup->SetForegroundWindow();
    EXPECT_TRUE(ui::testing::WaitUntil([&] {
      return ui::testing::StackedAbove(*popup, main) == std::optional<bool>(true) &&
             ui::testing::KeyboardFocusWindow() == popup;
    })) << "a pop-up brought forward with no dialog waiting";
  }
}

// A tool window (the notification toast's kind) has no task bar entry, when
// shown and when shown again; an owned pop-up and the main window keep
// theirs. On a virtual X server.
TEST(ToolWindows, AToolWindowSkipsTheTaskbarAnOwnedPopUpAndTheMainWindowDoNot) {
  if (std::getenv("VISTREL_CHILD_RUN") == nullptr) {
    const test_support::VirtualScreen screen;
    if (screen.Display().empty()) GTEST_SKIP() << "needs a virtual X server (Debian's xvfb)";
    const test_support::ChildRun run = test_support::RunThisTestInAChild(
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", screen.Display()}, {"LSAN_OPTIONS", test_support::X11LeakOptions()}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return;
  }
  const ui::Rect work = ui::GetWorkArea();
  Frame main({work.left + 10, work.top + 10, work.left + 500, work.top + 400}, true);
  // The toast's kind: an undecorated tool window that takes no focus.
  const ui::DialogTemplate toastKind{
      174, "IDD_TOAST", {0, 0, 120, 60}, "宋体", 9, ui::WS_POPUP, ui::WS_EX_TOOLWINDOW | ui::WS_EX_NOACTIVATE, "", {}};
  ui::Dialog toast(toastKind, &main);
  ui::Dialog popup(kSmallBox);
  ASSERT_TRUE(toast.Create(&main));
  ASSERT_TRUE(popup.CreateOwned(&main));
  struct Case {
    const char* what;
    ui::Window* window;
    bool skips;
  };
  const std::vector<Case> cases = {
      {"the tool window", &toast, true}, {"an owned pop-up", &popup, false}, {"the main window", &main, false}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (round == 0 ? ", first shown" : ", shown again"));
      c.window->ShowWindow(c.window == &toast ? ui::SW_SHOWNA : ui::SW_SHOW);
      ui::testing::Pump(20);
      EXPECT_EQ(ui::testing::SkipsTheTaskbar(*c.window), std::optional<bool>(c.skips));
    }
    toast.ShowWindow(ui::SW_HIDE);
    popup.ShowWindow(ui::SW_HIDE);
    ui::testing::Pump(20);
  }
}

TEST(DialogPlacement, ADialogCentredOnItsOwnerStaysInsideTheWorkArea) {
  const ui::Rect work = ui::GetWorkArea();
  struct Case {
    const char* owner;
    ui::Rect frame;     // the owner frame
    int stripHeight;    // > 0: the dialog is opened by a strip along its top
    bool centred;       // there is room: it stands centred on its owner
  };
  const std::vector<Case> cases = {
      {"a narrow page at the left edge", {work.left, work.top + 100, work.left + 150, work.top + 400}, 0, false},
      {"a frame half off the left", {work.left - 300, work.top + 100, work.left + 100, work.top + 400}, 0, false},
      {"a 46-pixel toolbar at the top", {work.left, work.top, work.left + 600, work.top + 400}, 46, false},
      {"a frame half off the right", {work.right - 80, work.top + 100, work.right + 200, work.top + 300}, 0, false},
      {"a frame half below the bottom", {work.left + 100, work.bottom - 30, work.left + 500, work.bottom + 200}, 0,
       false},
      {"a frame in the middle", {work.left + 100, work.top + 100, work.left + 600, work.top + 500}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    Frame frame(c.frame);
    Strip strip(frame, c.stripHeight > 0 ? c.stripHeight : 1);
    ui::Window* opener = c.stripHeight > 0 ? static_cast<ui::Window*>(&strip) : &frame;
    ui::testing::ModalScript script;
    ui::Rect placed;
    script.Answer(ui::IDOK, [&](ui::Dialog& d) { placed = d.GetWindowRect(); });
    ui::Dialog box(kSmallBox, opener);
    EXPECT_EQ(box.DoModal(), ui::IDOK);
    EXPECT_TRUE(Inside(placed, work)) << placed.left << "," << placed.top << " " << placed.Width() << "x"
                                      << placed.Height() << " on a work area up to " << work.right << ","
                                      << work.bottom;
    if (c.centred) {
      // Where it fits it is not moved: centred on its owner (to within the
      // frame's border, which the centring leaves to the desktop).
      const ui::Rect around = opener->GetWindowRect();
      EXPECT_NEAR(placed.left + placed.right, around.left + around.right, 8);
      EXPECT_NEAR(placed.top + placed.bottom, around.top + around.bottom, 8);
    }
  }
}

// Qt's warnings while a test body runs.
class QtWarnings {
 public:
  QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::Keep); }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& Kept() {
    static std::vector<std::string> kept;
    return kept;
  }

 private:
  static void Keep(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) Kept().push_back(text.toStdString());
  }
  QtMessageHandler previous_;
};

TEST(DialogPlacement, FadingAndRaisingAWindowAsksOnlyWhatThePlatformDoes) {
  QtWarnings warnings;
  QtWarnings::Kept().clear();
  const ui::Rect work = ui::GetWorkArea();
  Frame frame({work.left + 10, work.top + 10, work.left + 300, work.top + 200});
  Frame toast({work.left + 20, work.top + 20, work.left + 120, work.top + 80});
  frame.SetLayeredAlpha(128);
  toast.AnimateFadeIn(40);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return toast.GetLayeredAlpha() == 255; }));
  frame.BringWindowToTop();
  toast.SetForegroundWindow();
  frame.SetWindowPos(nullptr, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
  ui::testing::Pump(20);
  // What the calls set is still kept and answered.
  EXPECT_EQ(frame.GetLayeredAlpha(), 128);
  EXPECT_TRUE(QtWarnings::Kept().empty()) << QtWarnings::Kept().front();
}

}  // namespace
