// The requests from outside to end the program: a stop signal sent to this
// process reaches the handler from inside a modal dialog's loop, the session
// manager's "die" (a quit event for the application) reaches it instead of
// closing the windows, and ending every loop ends nested modal runs and
// refuses new ones.
//
// A program of its own: once every loop has been ended, no modal run of this
// process waits any more, so the last test leaves the framework unusable for
// tests that would follow in the same process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/EndRequests.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

const ui::DialogTemplate kBox{255, "IDD_BOX", {0, 0, 120, 40}, "宋体", 9,
                              ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME, 0, "Box", {
                                  {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {10, 20, 33, 10}, "OK"},
                                  {ui::ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {60, 20, 33, 10}, "Cancel"},
                              }};

// Runs `act` from the event loop, once the loop that is about to start runs.
void FromTheLoop(std::function<void()> act) { QTimer::singleShot(0, std::move(act)); }

// A top-level window that counts the close requests it gets.
class CountingWindow : public ui::Window {
 public:
  int closes = 0;

 protected:
  void OnClose() override { ++closes; }
};

TEST(EndRequests, EachStopSignalReachesTheHandlerFromInsideAModalLoop) {
  std::vector<int> seen;
  ui::Dialog* running = nullptr;
  ui::EndRequests requests(
      [&](const ui::EndRequest& request) {
        seen.push_back(request.signal);
        if (running != nullptr) running->EndDialog(100 + request.signal);
      },
      [] {});
  ASSERT_TRUE(requests.WatchesSignals());
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(ui::EndRequest{signal}.Name());
    ui::Dialog box(kBox);
    running = &box;
    // Sent while the dialog waits for its operator: the process lives on.
    FromTheLoop([signal] { ::kill(::getpid(), signal); });
    EXPECT_EQ(box.DoModal(), 100 + signal);
    running = nullptr;
  }
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(EndRequests, TheSessionManagersDieGoesToTheHandlerNotToTheWindowsClose) {
  CountingWindow window;
  ASSERT_TRUE(window.Create("main", ui::WS_OVERLAPPEDWINDOW, {0, 0, 200, 100}, nullptr));
  window.ShowWindow(ui::SW_SHOW);
  int ends = 0;
  int saves = 0;
  {
    ui::EndRequests requests(
        [&](const ui::EndRequest& request) {
          EXPECT_EQ(request.signal, 0);
          EXPECT_EQ(request.Name(), "the end of the desktop session");
          ++ends;
        },
        [&] { ++saves; });
    // What Qt makes of the session manager's "die".
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    ui::testing::Pump(50);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(window.closes, 0) << "the close is the operator's";
    EXPECT_TRUE(window.IsWindowVisible());
  }
  EXPECT_EQ(saves, 0);
  window.DestroyWindow();
}

// Last: from here on the process's modal runs answer at once.
TEST(EndRequests, EndingEveryLoopEndsNestedModalRunsAndRefusesNewOnes) {
  std::vector<int> results;
  ui::Dialog outer(kBox);
  FromTheLoop([&] {
    ui::Dialog inner(kBox);
    FromTheLoop([] { ui::Application::EndAllLoops(); });
    results.push_back(inner.DoModal());
    // What a caller does after a cancelled dialog: it may ask again.
    ui::Dialog again(kBox);
    results.push_back(again.DoModal());
    results.push_back(ui::MessageBox("text", "caption"));
  });
  results.push_back(outer.DoModal());
  EXPECT_EQ(results, (std::vector<int>{ui::IDCANCEL, ui::IDCANCEL, ui::IDCANCEL, ui::IDCANCEL}));
  EXPECT_TRUE(ui::Application::IsEnding());
  EXPECT_EQ(ui::BrowseForFolder(nullptr, "folder"), std::nullopt);
}

}  // namespace
