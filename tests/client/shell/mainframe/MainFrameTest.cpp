// The main frame over the real start-up, offscreen, with a stand-in engine
// that records what reaches it: creation seen from outside, the hub's
// routing from worker threads, timers on the fake timer host, tray and
// minimising, full screen and Esc, the single-instance request, and the exit
// through the exit dialog with its order of stopping. The pages and the
// tray menu are pictured with live video in MainFrameLiveTest.cpp.
#include "client/shell/mainframe/MainFrame.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/logs/AlarmRecord.h"
#include "client/devices/app/AppQueues.h"
#include "client/devices/logs/OperationLog.h"
#include "client/devices/model/DbFunctions.h"
#include "client/shell/MsgPaoDlg.h"
#include "outside/kerrowin/LanSearchRecords.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/engine/IEngine.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/VistrelApp.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/WindowLimits.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/ShellTestSupport.h"
#include "tests/support/ConsoleLines.h"

namespace {

using shell_test::CountingLibraries;
using shell_test::LogRows;
using shell_test::StandInTray;
using shell_test::TestAppRoot;

// Records every call; what it is handed is freed with the message.
class StandInEngine final : public IEngine {
 public:
  void Start() override { Note("Start"); }
  void StartServices() override { Note("StartServices"); }
  void Stop() override {
    // The alarm queue was stopped before; the log writer still runs.
    Note(std::string("Stop") + (g_AlarmEventQueue.Push(AlarmRecord{}) ? " queue-open" : ""));
  }
  bool HandlesMessage(ui::UINT message) const override { return IsEngineMessage(message); }
  ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM) override {
    std::lock_guard lock(mutex_);
    messages.push_back(message);
    if (message == WM_START_LAN_SEARCH) lanSearchAreas.push_back(reinterpret_cast<CIDevice*>(wParam));
    if (message == WM_ALARM_EVENT) alarmChannels.push_back(reinterpret_cast<const AlarmRecord*>(wParam)->channel);
    return 7;
  }
  std::span<const Timer> Timers() const override { return kTimers; }
  void OnTimer(ui::UINT id) override { timers.push_back(id); }
  void RestartRecords() override { Note("RestartRecords"); }
  int ToggleRecord(CIDevice*) override { return 1; }
  bool IsScheduleActive(int) const override { return false; }
  char GetRecordDrive() const override { return 'C'; }
  void SetRecordDrive(char) override {}
  char ChooseRecordDrive() const override { return 'C'; }
  ui::Window* RestartRecordsTarget() override { return nullptr; }

  void Note(const std::string& call) { calls.push_back(call); }
  std::vector<std::string> calls;
  std::vector<ui::UINT> messages;
  std::vector<ui::UINT> timers;
  std::vector<CIDevice*> lanSearchAreas;
  std::vector<int> alarmChannels;

 private:
  static constexpr Timer kTimers[] = {{108, 1000}, {110, 2000}, {114, 5000}};
  std::mutex mutex_;
};

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void Start(int languageId = 0) {
    if (languageId != 0) root_.WriteLanguageIni(languageId);
    seams_.instanceName = shell_test::UniqueInstanceName();
    seams_.libraries = &libraries_;
    app_ = std::make_unique<CVistrelApp>(std::vector<std::string>{"-Embedding"}, seams_);
    MainFrameParts parts;
    parts.engine = &engine_;
    parts.makeTray = [this]() -> std::unique_ptr<ui::TrayIcon> {
      auto made = std::make_unique<StandInTray>();
      tray_ = made.get();
      return made;
    };
    InstallMainFrame(*app_, parts);
    shell_test::AnswerLoginAsAdmin(dialogs_);
    ASSERT_TRUE(app_->InitInstance());
    frame_ = dynamic_cast<CMainFrame*>(app_->MainWindow());
    ASSERT_NE(frame_, nullptr);
    ui::testing::Pump(50);
  }
  void TearDown() override {
    if (app_) app_->ExitInstance();
    app_.reset();
    SetMainWindowFactory({});
  }
  // The close box, and the exit dialog answered with `password`.
  void CloseWithPassword(const std::string& password, int result) {
    dialogs_.Answer(result, [password](ui::Dialog& exit) {
      ui::testing::SetText(exit, IDC_EXIT_PASSWORD, password);
      if (password == "admin") ui::testing::Click(exit, ui::IDOK);
    });
    ui::testing::CloseBox(*frame_);
    ui::testing::Pump(20);
  }

  TestAppRoot root_;
  platform::sys::FakeClock clock_;
  platform::sys::FakeTimerHost timers_{clock_};
  platform::sys::ScopedTimerHost timerScope_{timers_};
  CountingLibraries libraries_;
  CVistrelApp::Seams seams_;
  StandInEngine engine_;
  StandInTray* tray_ = nullptr;
  ui::testing::ModalScript dialogs_;
  ui::testing::MessageBoxScript boxes_;
  std::unique_ptr<CVistrelApp> app_;
  CMainFrame* frame_ = nullptr;
};

TEST_F(MainFrameTest, CreationStartsTheEngineItsTimersThePagesAndTheLog) {
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"Start", "StartServices"}));
  EXPECT_FALSE(frame_->GetStyle() & ui::WS_MAXIMIZEBOX);
  EXPECT_FALSE(frame_->GetStyle() & ui::WS_THICKFRAME);
  ASSERT_NE(tray_, nullptr);
  EXPECT_TRUE(tray_->shown);
  EXPECT_EQ(tray_->tip, app_->Title());
  EXPECT_EQ(frame_->View().EmapPage().Reloads(), 1);
  EXPECT_EQ(frame_->View().CurrentPage(), kPagePreview);
  EXPECT_TRUE(frame_->View().Grid().IsWindowVisible());
  EXPECT_FALSE(frame_->View().ControlPanel().IsWindowVisible());
  EXPECT_FALSE(frame_->View().PlaybackPage().IsWindowVisible());
  EXPECT_FALSE(frame_->View().EmapPage().IsWindowVisible());
  EXPECT_NE(frame_->View().Tree().GetRootAreaItem(), 0);
  for (int i = 0; i < CVideoPopupSet::kCount; ++i) {
    EXPECT_TRUE(frame_->View().EmapPage().Popup(i).IsWindow());
    EXPECT_FALSE(frame_->View().EmapPage().Popup(i).IsWindowVisible());
  }
  EXPECT_EQ(frame_->FindFreePopup(), 0);
  // The snapshot's picture window belongs to the main window as the pop-ups
  // do: kept above it (a click there never buries it), no minimise.
  EXPECT_FALSE(frame_->PictureWnd().IsWindowVisible());
  EXPECT_EQ(ui::testing::TransientOwner(frame_->PictureWnd()), frame_);
  EXPECT_FALSE(ui::testing::FunctionsOf(frame_->PictureWnd()).minimize);

  timers_.AdvanceMs(5000);
  std::vector<ui::UINT> fired = engine_.timers;
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 108u), 5);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 110u), 2);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 114u), 1);

  // The login row is written by the running writer.
  EXPECT_TRUE(ui::testing::WaitUntil([] { return !LogRows().empty(); }));
  EXPECT_EQ(LogRows().front(), "100/1001");
}

// Help opens the help file with the desktop's program for it; where there is
// none, or no file, the operator is told so with the file's path.
TEST_F(MainFrameTest, HelpOpensTheFileOrSaysWhyWithItsPath) {
  std::vector<std::string> opened;
  bool viewer = false;
  ui::SetShellOpenHandler([&](const std::string& file) {
    opened.push_back(file);
    return viewer;
  });
  const std::string file = root_.File("Help.pdf").string();
  const auto press = [&] {
    frame_->View().ControlPanel().SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(IDC_PANEL_HELP, ui::BN_CLICKED), 0);
  };
  const auto lastBox = [&] { return boxes_.Asked().empty() ? std::string() : boxes_.Asked().back().text; };

  std::filesystem::remove(file);
  press();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(lastBox(), app_->GetString("MSG_STRING", "IDS_HELP_MISSING") + "\n" + file);

  std::ofstream(file) << "%PDF-1.4\n";
  press();
  EXPECT_EQ(opened, std::vector<std::string>{file});
  EXPECT_EQ(lastBox(), app_->GetString("MSG_STRING", "IDS_HELP_NO_VIEWER") + "\n" + file);
  EXPECT_FALSE(app_->GetString("MSG_STRING", "IDS_HELP_NO_VIEWER").empty());

  viewer = true;
  const std::size_t boxes = boxes_.Asked().size();
  press();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(boxes_.Asked().size(), boxes);
  ui::SetShellOpenHandler(nullptr);
}

// Help where no program for the file is found: besides the box, the console
// gets one line of the program's own that names the file, and no line of the
// window framework's (the test runs again in a child process without a
// desktop's programs, whose standard error is read).
TEST_F(MainFrameTest, HelpWithoutAViewerWritesOneLineOfTheProgramsOwn) {
  if (!test_support::InChildRun()) {
    const platform::sys::testing_support::TempDir noPrograms;
    const test_support::ChildRun run = test_support::RunThisTestInAChild({{"PATH", noPrograms.path().string()},
                                                                          {"BROWSER", std::nullopt},
                                                                          {"DESKTOP_SESSION", std::nullopt},
                                                                          {"XDG_CURRENT_DESKTOP", std::nullopt},
                                                                          {"KDE_FULL_SESSION", std::nullopt},
                                                                          {"GNOME_DESKTOP_SESSION_ID", std::nullopt}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(test_support::ForeignLines(run.err), std::vector<std::string>{}) << run.err;
    const std::vector<std::string> lines = test_support::ForeignLines(run.err, {});
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("vistrel: warning: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Help.pdf"), std::string::npos) << lines[0];
    return;
  }
  ui::SetShellOpenHandler(nullptr);
  const std::string file = root_.File("Help.pdf").string();
  std::ofstream(file) << "%PDF-1.4\n";
  frame_->View().ControlPanel().SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(IDC_PANEL_HELP, ui::BN_CLICKED), 0);
  ASSERT_FALSE(boxes_.Asked().empty());
  EXPECT_EQ(boxes_.Asked().back().text, app_->GetString("MSG_STRING", "IDS_HELP_NO_VIEWER") + "\n" + file);
}

TEST_F(MainFrameTest, EngineMessagesFromWorkerThreadsReachTheEngineInOrder) {
  const ui::HWND handle = frame_->GetSafeHwnd();
  std::thread worker([handle] {
    for (ui::UINT message : {WM_DEV_CONNECTED, WM_DEV_MOTION_START, WM_DEV_MOTION_END, WM_LAN_SEARCH_END}) {
      ui::PostMessage(handle, message, 1, 2);
    }
    auto reply = std::make_unique<LanSearchReply>();
    const auto address = reinterpret_cast<ui::WPARAM>(reply.get());
    ui::PostMessage(handle, WM_LAN_SEARCH_REPLY, address, 0, platform::msg::MakePayload(std::move(reply)));
  });
  worker.join();
  ASSERT_TRUE(ui::testing::WaitUntil([this] { return engine_.messages.size() == 5; }));
  EXPECT_EQ(engine_.messages, (std::vector<ui::UINT>{WM_DEV_CONNECTED, WM_DEV_MOTION_START, WM_DEV_MOTION_END,
                                                     WM_LAN_SEARCH_END, WM_LAN_SEARCH_REPLY}));
  // A null alarm record answers 1 and never reaches the engine; the split goes to the grid.
  EXPECT_EQ(frame_->SendMessage(WM_ALARM_EVENT, 0, 0), 1);
  EXPECT_EQ(frame_->SendMessage(WM_DEV_ALARM_INPUT, 0, 0), 7);
  EXPECT_EQ(engine_.messages.size(), 6u);
  EXPECT_EQ(frame_->SendMessage(WM_SET_SPLIT, 9, 0), 1);
  EXPECT_EQ(frame_->View().Grid().GetSplitCount(), 9);
}

// What a message carries is owned by the message: freed once handled, and
// freed when its target is gone. The token tells when that happened.
template <class T>
struct Watched {
  T value{};
  std::shared_ptr<int> token = std::make_shared<int>(0);
};

template <class T>
std::weak_ptr<int> PostWatched(ui::HWND target, ui::UINT message, std::unique_ptr<Watched<T>> watched) {
  std::weak_ptr<int> token = watched->token;
  const auto address = reinterpret_cast<ui::WPARAM>(&watched->value);
  ui::PostMessage(target, message, address, 0, platform::msg::MakePayload(std::move(watched)));
  return token;
}

TEST_F(MainFrameTest, WhatTheEngineMessagesCarryIsFreedHandledOrNot) {
  // An alarm of a channel removed in between reaches the engine through the
  // queue; its record is freed with the message.
  AlarmRecord removed{};
  removed.channel = 424242;  // no node has it
  removed.eventCode = ALARM_TYPE_MOTION;
  ASSERT_TRUE(g_AlarmEventQueue.Push(removed));
  ASSERT_TRUE(ui::testing::WaitUntil([this] { return !engine_.alarmChannels.empty(); }));
  EXPECT_EQ(engine_.alarmChannels, (std::vector<int>{424242}));

  const ui::HWND handle = frame_->GetSafeHwnd();
  auto record = std::make_unique<Watched<AlarmRecord>>();
  record->value.channel = 424243;
  auto reply = std::make_unique<Watched<LanSearchReply>>();
  std::vector<std::weak_ptr<int>> handled;
  handled.push_back(PostWatched(handle, WM_ALARM_EVENT, std::move(record)));
  handled.push_back(PostWatched(handle, WM_LAN_SEARCH_REPLY, std::move(reply)));
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return handled[0].expired() && handled[1].expired(); }));
  EXPECT_EQ(engine_.alarmChannels.back(), 424243);

  // Posted after the frame is gone: nothing handles them, both are freed.
  CloseWithPassword("admin", ui::IDOK);
  ASSERT_FALSE(app_->MainWindow() != nullptr && app_->MainWindow()->IsWindow());
  const std::size_t before = engine_.messages.size();
  std::vector<std::weak_ptr<int>> late;
  late.push_back(PostWatched(handle, WM_ALARM_EVENT, std::make_unique<Watched<AlarmRecord>>()));
  late.push_back(PostWatched(handle, WM_LAN_SEARCH_REPLY, std::make_unique<Watched<LanSearchReply>>()));
  ui::testing::Pump(20);
  EXPECT_TRUE(late[0].expired());
  EXPECT_TRUE(late[1].expired());
  EXPECT_EQ(engine_.messages.size(), before);
}

TEST_F(MainFrameTest, AnAreasLanSearchReachesTheEngineWithThatAreaAndTheFrameKeepsItsLeastSize) {
  CDeviceTree& tree = frame_->View().Tree();
  CIDevice* rootArea = tree.NodeOf(tree.GetRootAreaItem());
  ASSERT_NE(rootArea, nullptr);
  tree.OnTreeCommand(ID_DEVTREE_AUTOSCAN, rootArea);
  ASSERT_TRUE(ui::testing::WaitUntil([this] { return !engine_.lanSearchAreas.empty(); }));
  EXPECT_EQ(engine_.lanSearchAreas, (std::vector<CIDevice*>{rootArea}));

  EXPECT_EQ(ui::GetMinimumWindowSize(*frame_), (ui::Size{kMainFrameMinWidth, kMainFrameMinHeight}));
  frame_->ShowWindow(ui::SW_SHOWNORMAL);
  for (const ui::Size asked : {ui::Size{800, 500}, ui::Size{1023, 700}, ui::Size{1100, 599}}) {
    frame_->MoveWindow(0, 0, asked.cx, asked.cy);
    const ui::Rect client = frame_->GetClientRect();
    EXPECT_GE(client.Width(), kMainFrameMinWidth) << asked.cx << "x" << asked.cy;
    EXPECT_GE(client.Height(), kMainFrameMinHeight) << asked.cx << "x" << asked.cy;
  }
  frame_->MoveWindow(0, 0, 1200, 700);
  EXPECT_EQ(frame_->GetClientRect().Width(), 1200);
}

// Where a child stands in its parent's client area.
ui::Rect PlaceIn(const ui::Window& parent, const ui::Window& child) {
  ui::Rect r = child.GetWindowRect();
  parent.ScreenToClient(r);
  return r;
}

TEST_F(MainFrameTest, TheViewAndTheLeftPanePlaceTheirWindowsOnEverySize) {
  frame_->ShowWindow(ui::SW_SHOWNORMAL);
  CChildView& view = frame_->View();
  CLeftFrame& left = view.LeftFrame();
  for (const ui::Size size : {ui::Size{1024, 600}, ui::Size{1280, 800}, ui::Size{1600, 900}}) {
    SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
    frame_->MoveWindow(0, 0, size.cx, size.cy);
    ui::testing::Pump();
    const ChildViewPlaces places = PlaceChildView(view.GetClientRect());
    EXPECT_EQ(PlaceIn(view, view.ToolBar()), places.toolbar);
    EXPECT_EQ(PlaceIn(view, left), places.leftPane);
    EXPECT_EQ(PlaceIn(view, view.Grid()), places.grid);
    EXPECT_EQ(view.Grid().NormalRect(), places.grid);
    EXPECT_EQ(PlaceIn(view, view.SplitBar()), places.splitBar);
    EXPECT_EQ(PlaceIn(view, view.ControlPanel()), places.pages);
    EXPECT_EQ(PlaceIn(view, view.EmapPage()), places.pages);

    // The PTZ toggle on and off again, at this size.
    const ui::Rect pane = left.GetClientRect();
    const int toggle = left.PtzToggle().GetClientRect().Height();
    const ui::Size tab{left.Tab(false).GetClientRect().Width(), left.Tab(false).GetClientRect().Height()};
    for (const bool on : {true, false}) {
      left.OnPtzToggle();
      ASSERT_EQ(left.IsPtzShown(), on);
      const LeftPanePlaces expected =
          PlaceLeftPanePtz(pane, tab, toggle, left.PtzBar().GetWindowRect().Height(), on);
      EXPECT_EQ(PlaceIn(left, left.PtzToggle()), expected.toggle) << on;
      EXPECT_EQ(PlaceIn(left, left.DeviceList()), expected.lists) << on;
      EXPECT_EQ(left.PtzBar().IsWindowVisible(), on);
      if (on) {
        EXPECT_EQ(PlaceIn(left, left.PtzBar()), expected.ptz);
      }
    }
  }
}

TEST_F(MainFrameTest, FullScreenMinimisingTheTrayAndASecondStart) {
  frame_->ToggleFullScreen();
  ASSERT_TRUE(frame_->View().Grid().IsFullScreen());
  ui::testing::PressKey(ui::VK_ESCAPE);
  ui::testing::Pump(20);
  EXPECT_FALSE(frame_->View().Grid().IsFullScreen());
  ui::testing::PressKey(ui::VK_ESCAPE);  // outside full screen: nothing
  EXPECT_FALSE(frame_->View().Grid().IsFullScreen());

  // A close request in full screen leaves it before the exit dialog, which is cancelled.
  frame_->ToggleFullScreen();
  CloseWithPassword("", ui::IDCANCEL);
  EXPECT_FALSE(frame_->View().Grid().IsFullScreen());
  EXPECT_TRUE(frame_->IsWindow());

  // With the tray's icon shown, minimising hides; a double-click brings it back maximised.
  frame_->SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  EXPECT_FALSE(frame_->IsWindowVisible());
  frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_LBUTTONDBLCLK);
  EXPECT_TRUE(frame_->IsWindowVisible());
  EXPECT_TRUE(frame_->IsZoomed());
  // Without the icon shown the window only minimises.
  tray_->shown = false;
  frame_->SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  EXPECT_TRUE(frame_->IsWindowVisible());
  EXPECT_TRUE(frame_->IsIconic());

  // A second start of the program asks this one to show itself.
  std::thread second([name = seams_.instanceName] { ui::SingleInstance(name).AskToShow(); });
  EXPECT_TRUE(ui::testing::WaitUntil([this] { return frame_->IsZoomed() && !frame_->IsIconic(); }));
  second.join();
}

// Whatever the window manager did to the client while a dialog waits for
// the operator (the dialog minimised, and the main window with it, or the
// main window minimised to the tray), the tray icon's double-click and its
// menu bring the main window back with the dialog on top and in front; the
// menu's exit, while the dialog waits, brings them back as well and opens
// no exit dialog over it.
TEST_F(MainFrameTest, TheTrayBringsTheClientBackWithTheDialogThatWaitsOnTop) {
  ui::DialogTemplate waitingTemplate;
  waitingTemplate.id = 901;
  waitingTemplate.caption = "Waiting";
  waitingTemplate.place = {0, 0, 120, 60};
  waitingTemplate.controls = {{ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {10, 40, 33, 10}, "OK"}};
  ui::UINT chosen = ID_TRAY_SHOW;
  int tracked = 0;
  ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& tracking) {
    ++tracked;
    tracking.ChooseCommand(chosen);
  });
  struct Way {
    const char* what;
    std::function<void(ui::Dialog&)> away;
    std::function<void()> back;
  };
  const auto minimiseBoth = [this](ui::Dialog& d) {
    d.ShowWindow(ui::SW_MINIMIZE);
    frame_->ShowWindow(ui::SW_MINIMIZE);
  };
  const auto toTray = [this](ui::Dialog& d) {
    d.ShowWindow(ui::SW_MINIMIZE);
    frame_->SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
    EXPECT_FALSE(frame_->IsWindowVisible());
  };
  const auto doubleClick = [this] { frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_LBUTTONDBLCLK); };
  const auto choose = [&, this](ui::UINT command) {
    return [&, command, this] {
      chosen = command;
      frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_RBUTTONDOWN);
      ui::testing::Pump(20);
    };
  };
  const std::vector<Way> ways = {
      {"both minimised, a double-click", minimiseBoth, doubleClick},
      {"to the tray, a double-click", toTray, doubleClick},
      {"both minimised, the menu's show", minimiseBoth, choose(ID_TRAY_SHOW)},
      {"to the tray, the menu's show", toTray, choose(ID_TRAY_SHOW)},
      {"to the tray, the menu's exit", toTray, choose(ID_APP_EXIT)},
  };
  const std::size_t runsBefore = dialogs_.Runs().size();
  dialogs_.Answer(ui::IDOK, [&](ui::Dialog& waiting) {
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      way.away(waiting);
      ui::testing::Pump(20);
      ASSERT_TRUE(waiting.IsIconic());
      way.back();
      EXPECT_TRUE(ui::testing::WaitUntil([&] {
        return frame_->IsWindowVisible() && frame_->IsZoomed() && waiting.IsWindowVisible() && !waiting.IsIconic() &&
               ui::testing::ActiveWindow() == &waiting;
      })) << "main window shown "
          << frame_->IsWindowVisible() << ", the dialog minimised " << waiting.IsIconic();
      EXPECT_TRUE(frame_->IsWindow());
    }
  });
  ui::Dialog waiting(waitingTemplate, frame_);
  EXPECT_EQ(waiting.DoModal(), ui::IDOK);
  // The dialog's run alone: the exit opened no dialog of its own.
  EXPECT_EQ(dialogs_.Runs().size(), runsBefore + 1);
  EXPECT_EQ(tracked, 3);
  EXPECT_TRUE(frame_->IsWindow());
}

// A tray host that comes after the start, or again after it restarted, has
// no icon of ours until the frame adds it anew on the tray's word; then
// minimising hides to it again.
TEST_F(MainFrameTest, ANewTrayHostGetsTheIconAgain) {
  ASSERT_NE(tray_, nullptr);
  EXPECT_EQ(tray_->adds, 1);
  tray_->shown = false;  // the host went, and the icon with it
  frame_->SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  EXPECT_TRUE(frame_->IsWindowVisible());
  frame_->ShowWindow(ui::SW_RESTORE);
  frame_->PostMessage(ui::WM_TRAY_HOST_CREATED, 0, 0);
  ui::testing::Pump();
  EXPECT_EQ(tray_->adds, 2);
  EXPECT_TRUE(tray_->shown);
  EXPECT_EQ(tray_->tip, app_->Title());
  frame_->SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  EXPECT_FALSE(frame_->IsWindowVisible());
  frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_LBUTTONDBLCLK);
  EXPECT_TRUE(frame_->IsWindowVisible());
}

TEST_F(MainFrameTest, TheTrayMenusExitCancelledChangesNothingThePasswordEndsInOrder) {
  int tracked = 0;
  ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& tracking) {
    ++tracked;
    tracking.ChooseCommand(ID_APP_EXIT);
  });
  dialogs_.Answer(ui::IDCANCEL);
  frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_RBUTTONDOWN);
  ui::testing::Pump(20);
  EXPECT_EQ(tracked, 1);
  EXPECT_TRUE(frame_->IsWindow());
  EXPECT_EQ(engine_.calls.size(), 2u);

  CloseWithPassword("admin", ui::IDOK);
  EXPECT_FALSE(app_->MainWindow() != nullptr && app_->MainWindow()->IsWindow());
  // The queue stopped before the engine; the logout row is written before the registry goes.
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"Start", "StartServices", "Stop"}));
  EXPECT_EQ(LogRows(), (std::vector<std::string>{"100/1001", "100/1002"}));
  EXPECT_EQ(app_->DeviceMng(), nullptr);
  EXPECT_FALSE(tray_ != nullptr && tray_->shown);
  EXPECT_FALSE(ui::SingleInstance(seams_.instanceName).IsAnotherRunning());
  EXPECT_EQ(app_->ExitInstance(), 0);
  EXPECT_TRUE(std::filesystem::exists(root_.File("config/config.xml")));
}

// The database cannot grow while the client runs (every page it may have
// is taken, as on a full disk): the operator is told once, in his language,
// by the toast and never by a box with the database's own text; the rows of
// that time are written in their order once there is room again.
using namespace std::chrono_literals;

class AppHomeDiskFullTest : public MainFrameTest, public ::testing::WithParamInterface<shell_test::ShotLanguage> {
 protected:
  void SetUp() override {}  // the test starts in its language
};

TEST_P(AppHomeDiskFullTest, TheOperatorIsToldOnceWithoutABoxAndTheRowsAreWrittenWhenThereIsRoom) {
  Start(GetParam().id);
  ASSERT_TRUE(ui::testing::WaitUntil([] { return !LogRows().empty(); }));  // the sign-in row
  DbRecordset pages = DbOpenRecordset("PRAGMA page_count");
  ASSERT_TRUE(pages.IsOpen() && !pages.IsEOF());
  ASSERT_TRUE(DbExecute("PRAGMA max_page_count = " + std::to_string(DbGetInt(pages.Field("page_count")))));
  // Large rows first, then small ones into what is left of the last page:
  // no row of the log fits after.
  for (const std::size_t bytes : {200, 20, 0}) {
    platform::db::StatementError full;
    for (int i = 0; i < 100000 && !full.diskFull; ++i) {
      AppDatabase().Execute(
          "INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
          "VALUES ('2000-01-01 00:00:00', 'filler', 0, 0, ?, 0)",
          {std::string(bytes, 'f')}, full);
    }
    ASSERT_TRUE(full.diskFull) << full.text;
  }

  const auto text = [&](const char* key) { return app_->GetString("LOG_MSG_STRING", key); };
  const std::vector<std::string> meanwhile = {text("IDS_PREVIEW_FAILE"), text("IDS_STOP_NORMAL_RECORD"),
                                              text("IDS_LOGOUT")};
  for (const std::string& detail : meanwhile)
    ASSERT_TRUE(g_OperationLog.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, detail));
  CMsgPaoDlg* toast = frame_->Toast();
  ASSERT_NE(toast, nullptr);
  const std::string told = text("IDS_APPHOME_DISK_FULL");
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(ui::testing::WaitUntil(
      [&] {
        timers_.AdvanceMs(50);  // the toast rises on the frame's timers
        return ui::testing::GetText(*toast, IDC_MSGPAO_TEXT).rfind(told, 0) == 0 && toast->Motion().Holding();
      },
      60s))
      << ui::testing::GetText(*toast, IDC_MSGPAO_TEXT);
  const std::string shot = ui::testing::ShotsFolder() + "/apphome_disk_full_toast_" + GetParam().tag + ".png";
  ASSERT_TRUE(ui::testing::WithTitleBar(ui::testing::Render(*toast), toast->GetWindowText()).SavePng(shot));
  EXPECT_EQ(ui::testing::ShotProblems(shot), "") << shot;
  EXPECT_TRUE(boxes_.Asked().empty()) << boxes_.Asked().front().text;

  ASSERT_TRUE(DbExecute("PRAGMA max_page_count = 1073741823"));
  const auto written = [] {
    std::vector<std::string> details;
    for (DbRecordset r = DbOpenRecordset("SELECT DETAIL FROM Log WHERE UserName <> 'filler' ORDER BY ID");
         r.IsOpen() && !r.IsEOF(); r.MoveNext()) {
      details.push_back(r.Field("DETAIL").ToText());
    }
    return details;
  };
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return written().size() == 1 + meanwhile.size(); }, 60s))
      << written().size();
  std::vector<std::string> rows = written();
  ASSERT_FALSE(rows.empty());
  rows.erase(rows.begin());  // the sign-in
  EXPECT_EQ(rows, meanwhile);
  EXPECT_TRUE(boxes_.Asked().empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, AppHomeDiskFullTest, ::testing::ValuesIn(shell_test::kShotLanguages),
                         [](const ::testing::TestParamInfo<shell_test::ShotLanguage>& info) {
                           return std::string(info.param.tag);
                         });

}  // namespace
