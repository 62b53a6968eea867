// The main frame on the real parts, offscreen on a screen of 1280 x 800: the
// start-up with its scripted login, the real device library and two
// simulated cameras on loopback added through the tree's add-device dialog.
// A double-click on a channel plays it in the selected window; the pages and
// the tray menu are pictured with both cameras playing; the exit keeps every
// preview when cancelled and shuts everything down with the password, and
// the next run restores the layout; the alarm pop-ups go through the frame.
#include "tests/client/shell/mainframe/LiveMainFrame.h"
#include "tests/support/ConsoleLines.h"
#include "tests/support/VirtualScreen.h"

namespace mainframe_test {
namespace {

class LiveMainFrameShots : public LiveMainFrame, public ::testing::WithParamInterface<shell_test::ShotLanguage> {};

TEST_P(LiveMainFrameShots, CamerasAddedThroughTheDialogPlayOnADoubleClickAndEveryPageIsPictured) {
  StartProgram(GetParam().id);
  const std::string language = GetParam().tag;
  ASSERT_GE(frame_->GetClientRect().Width(), 1024);
  AddBothCameras();

  // The root area holds both cameras, each its channels.
  const ui::TreeItem rootArea = Tree().GetRootAreaItem();
  ASSERT_NE(rootArea, 0);
  EXPECT_EQ(ChildTexts(Tree(), rootArea), (std::vector<std::string>{"Front", "Back"}));
  for (const char* camera : {"Front", "Back"}) {
    EXPECT_EQ(ChildTexts(Tree(), Item(camera)).size(), static_cast<std::size_t>(kChannelsPerCamera)) << camera;
  }

  // A double-click opens the channel in the selected window, and it plays.
  DoubleClickChannel("Front", 1, 0);
  DoubleClickChannel("Back", 2, 3);
  EXPECT_EQ(Grid().GetPlayWindow(0)->GetChannel(), Channel("Front", 1));
  EXPECT_EQ(Grid().GetPlayWindow(3)->GetChannel(), Channel("Back", 2));
  EXPECT_EQ(Channel("Back", 2)->GetPlayWndIndex(), 3);
  EXPECT_TRUE(ShowsNewPictures(0));
  EXPECT_TRUE(ShowsNewPictures(3));
  EXPECT_EQ(Streams(0, 1), 1);
  EXPECT_EQ(Streams(1, 2), 1);

  const struct {
    int button;
    int page;
    const char* name;
  } pages[] = {{IDC_TOOLBAR_CONTROL_PANEL, kPageControlPanel, "main_control_panel"},
               {IDC_TOOLBAR_PLAYBACK, kPagePlayback, "main_playback_page"},
               {IDC_TOOLBAR_EMAP, kPageEmap, "main_emap_page"},
               {IDC_TOOLBAR_PREVIEW, kPagePreview, "main_preview_page"}};
  for (const auto& page : pages) {
    CPngButton* button = frame_->View().ToolBar().Button(page.button);
    ASSERT_NE(button, nullptr);
    ui::Window::SendCommandToParent(*button, ui::BN_CLICKED);
    ui::testing::Pump(20);
    EXPECT_EQ(frame_->View().CurrentPage(), page.page);
    EXPECT_TRUE(button->IsChecked());
    if (page.page == kPagePreview) {
      EXPECT_TRUE(ShowsNewPictures(0));
      EXPECT_TRUE(ShowsNewPictures(3));
    }
    const std::string shot = ui::testing::SavePng(*frame_, std::string(page.name) + "_" + language);
    EXPECT_EQ(ui::testing::ShotProblems(shot), "");
    // Outside Chinese no Chinese text shows: every text of the page is the
    // language file's or the operator's (the cameras' names here).
    if (GetParam().id != LANG_ID_CHINESE) {
      EXPECT_EQ(ui::testing::CjkTexts(ui::testing::ShownTexts(*frame_)), std::vector<std::string>{}) << page.name;
    }
  }
  ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& tracking) {
    EXPECT_EQ(tracking.ItemCount(), 2);
    tracking.Render().SavePng(ui::testing::ShotsFolder() + "/main_tray_menu_" + language + ".png");
    tracking.Dismiss();
  });
  frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_RBUTTONDOWN);
  EXPECT_EQ(menu.Tracked(), 1);
}

INSTANTIATE_TEST_SUITE_P(Languages, LiveMainFrameShots, ::testing::ValuesIn(shell_test::kEveryShotLanguage),
                         [](const ::testing::TestParamInfo<shell_test::ShotLanguage>& info) {
                           return std::string(info.param.tag);
                         });

TEST_F(LiveMainFrame, TheTrayExitCancelledKeepsThePreviewsThePasswordShutsDownAndTheNextRunRestoresTheLayout) {
  StartProgram();
  AddBothCameras();
  DoubleClickChannel("Front", 1, 0);
  DoubleClickChannel("Back", 1, 1);
  ASSERT_TRUE(ShowsNewPictures(0));
  ASSERT_TRUE(ShowsNewPictures(1));

  // The tray menu's exit, the exit dialog cancelled: every preview plays on.
  {
    ui::testing::MenuScript menu([](ui::PopupMenu::Tracking& tracking) { tracking.ChooseCommand(ID_APP_EXIT); });
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL);
    frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_RBUTTONDOWN);
    ui::testing::Pump(20);
    EXPECT_EQ(menu.Tracked(), 1);
    ASSERT_EQ(dialogs.Runs().size(), 1u);
    EXPECT_EQ(dialogs.Runs()[0].templateId, IDD_DLG_EXIT);
  }
  ASSERT_TRUE(frame_->IsWindow());
  EXPECT_EQ(Grid().GetPlayWindow(0)->GetChannel(), Channel("Front", 1));
  EXPECT_EQ(Grid().GetPlayWindow(1)->GetChannel(), Channel("Back", 1));
  EXPECT_TRUE(ShowsNewPictures(0));
  EXPECT_TRUE(ShowsNewPictures(1));
  EXPECT_EQ(Streams(0, 1), 1);
  EXPECT_EQ(Streams(1, 1), 1);

  // The close box and the password: the layout kept, both log rows written,
  // every connection closed, the registry gone, the settings saved.
  const std::filesystem::path layout = root_.File("config/Layout.xml");
  std::filesystem::remove(layout);
  CloseWithPassword("admin");
  ASSERT_FALSE(app_->MainWindow() != nullptr && app_->MainWindow()->IsWindow());
  EXPECT_TRUE(std::filesystem::is_regular_file(layout));
  const std::vector<std::string> rows = LogRows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "100/1001"), rows.end());
  EXPECT_EQ(rows.back(), "100/1002");
  for (const auto& camera : cameras_) {
    EXPECT_TRUE(camera->WaitUntil(
        [&] {
          const std::vector<camsim::SessionRecord> log = camera->SessionLog();
          return camera->Sessions() == 0 &&
                 std::none_of(log.begin(), log.end(), [](const camsim::SessionRecord& s) { return s.Running(); });
        },
        10s))
        << camera->Config().name;
  }
  EXPECT_EQ(app_->DeviceMng(), nullptr);
  const std::filesystem::path config = root_.File("config/config.xml");
  std::filesystem::remove(config);
  EXPECT_EQ(app_->ExitInstance(), 0);
  app_.reset();
  EXPECT_TRUE(std::filesystem::is_regular_file(config));

  // The next run opens the same channels in the same windows.
  StartProgram();
  EXPECT_TRUE(ui::testing::WaitUntil([&] {
    return Grid().GetPlayWindow(0)->GetChannel() == Channel("Front", 1) &&
           Grid().GetPlayWindow(1)->GetChannel() == Channel("Back", 1);
  }));
  EXPECT_TRUE(ShowsNewPictures(0));
  EXPECT_TRUE(ShowsNewPictures(1));
}

TEST_F(LiveMainFrame, ThePreviewButtonsFollowTheSelectedWindowAndZoomWithinItsBounds) {
  StartProgram();
  AddBothCameras();
  DoubleClickChannel("Front", 1, 0);
  ASSERT_TRUE(ShowsNewPictures(0));
  CToolBarDlg& toolbar = frame_->View().ToolBar();
  const auto checked = [&] {
    std::vector<int> ids;
    for (int id : {IDC_TOOLBAR_CLOSE, IDC_TOOLBAR_CAPTURE, IDC_TOOLBAR_RECORD, IDC_TOOLBAR_SOUND, IDC_TOOLBAR_TALK,
                   IDC_TOOLBAR_ZOOM_OUT, IDC_TOOLBAR_ZOOM_IN}) {
      if (toolbar.Button(id)->IsChecked()) ids.push_back(id);
    }
    return ids;
  };
  const auto press = [&](int id) {
    ui::Window::SendCommandToParent(*toolbar.Button(id), ui::BN_CLICKED);
    ui::testing::Pump();
  };

  // A playing window checks Close; an empty one nothing.
  Grid().SelectWindow(0);
  frame_->UpdatePreviewButtons();
  EXPECT_EQ(checked(), (std::vector<int>{IDC_TOOLBAR_CLOSE}));
  Grid().SelectWindow(4);
  frame_->UpdatePreviewButtons();
  EXPECT_EQ(checked(), std::vector<int>{});

  // Zoom only while a channel plays, between the whole picture and level 9.
  press(IDC_TOOLBAR_ZOOM_IN);
  EXPECT_EQ(Grid().GetPlayWindow(4)->ZoomLevel(), 0);
  Grid().SelectWindow(0);
  CPlayWindow& playing = *Grid().GetPlayWindow(0);
  for (int i = 0; i < kMaxZoomLevel + 3; ++i) press(IDC_TOOLBAR_ZOOM_IN);
  EXPECT_EQ(playing.ZoomLevel(), kMaxZoomLevel);
  press(IDC_TOOLBAR_ZOOM_OUT);
  EXPECT_EQ(playing.ZoomLevel(), kMaxZoomLevel - 1);
  for (int i = 0; i < kMaxZoomLevel + 3; ++i) press(IDC_TOOLBAR_ZOOM_OUT);
  EXPECT_EQ(playing.ZoomLevel(), 0);

  // Close stops the selected window, its stream and its checks.
  press(IDC_TOOLBAR_CLOSE);
  EXPECT_EQ(playing.GetChannel(), nullptr);
  EXPECT_EQ(checked(), std::vector<int>{});
  EXPECT_TRUE(StreamsBecome(0, 1, 0));
}

// With a dialog waiting for the operator, an alarm's video pop-up, a map
// icon's and a later alarm of a channel shown already come up beneath the
// dialog, which stays on top with the keyboard, also after a click on a
// pop-up. On a virtual X server (a child run of this test), whose stacking
// and keyboard focus are read back.
TEST_F(LiveMainFrame, PopupsOfAlarmsAndOfTheMapComeUpBeneathAWaitingDialog) {
  if (std::getenv("VISTREL_CHILD_RUN") == nullptr) {
    const test_support::VirtualScreen screen;
    if (screen.Display().empty()) GTEST_SKIP() << "needs a virtual X server (Debian's xvfb)";
    const test_support::ChildRun run = test_support::RunThisTestInAChild(
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", screen.Display()}, {"LSAN_OPTIONS", test_support::X11LeakOptions()}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return;
  }
  StartProgram();
  AddBothCameras();
  CElectronicMapMng& emap = frame_->View().EmapPage();
  ui::DialogTemplate waitingTemplate;
  waitingTemplate.id = 901;
  waitingTemplate.caption = "Waiting";
  waitingTemplate.place = {0, 0, 160, 80};
  waitingTemplate.style = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME;
  waitingTemplate.controls = {{ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {10, 60, 33, 10}, "OK"}};
  ui::Dialog waiting(waitingTemplate, frame_);
  const auto onTopWithTheKeyboard = [&](ui::Window& other) {
    return ui::testing::WaitUntil(
        [&] {
          return ui::testing::StackedAbove(waiting, other) == std::optional<bool>(true) &&
                 ui::testing::KeyboardFocusWindow() == &waiting && ui::testing::ActiveWindow() == &waiting;
        },
        20s);
  };
  const auto popupOf = [&](CIDevice* channel) -> CVideoPopupDlg* {
    int index = -1;
    return frame_->FindPopupOfChannel(channel->GetID(), index) ? &emap.Popup(index) : nullptr;
  };
  struct Way {
    const char* what;
    CIDevice* channel;
    std::function<void()> act;
  };
  CIDevice* alarmed = Channel("Front", 1);
  CIDevice* mapped = Channel("Back", 2);
  const std::vector<Way> ways = {
      {"an alarm's pop-up", alarmed, [&] { frame_->PopupAlarmVideo(alarmed->GetNodeUID()); }},
      {"a map icon's pop-up", mapped, [&] { frame_->PopupChannelVideo(mapped, 1); }},
      {"the channel's next alarm", alarmed, [&] { frame_->PopupAlarmVideo(alarmed->GetNodeUID()); }},
      {"a click on the alarm's pop-up", alarmed, [&] { ui::testing::ActivateAsOnAClick(*popupOf(alarmed)); }},
      {"a click on the map icon's pop-up", mapped, [&] { ui::testing::ActivateAsOnAClick(*popupOf(mapped)); }},
  };
  ui::testing::RunSoon([&] {
    waiting.SetForegroundWindow();
    EXPECT_TRUE(onTopWithTheKeyboard(*frame_)) << "the dialog did not come up with the keyboard";
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      way.act();
      ui::testing::Pump(50);
      CVideoPopupDlg* popup = popupOf(way.channel);
      ASSERT_NE(popup, nullptr);
      EXPECT_TRUE(popup->IsWindowVisible());
      EXPECT_TRUE(onTopWithTheKeyboard(*popup))
          << "the dialog above it " << ui::testing::StackedAbove(waiting, *popup).value_or(false)
          << ", the keyboard in the dialog " << (ui::testing::KeyboardFocusWindow() == &waiting);
    }
    waiting.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(waiting.DoModal(), ui::IDOK);
  // With no dialog waiting the next alarm brings its pop-up above the main window.
  frame_->PopupAlarmVideo(alarmed->GetNodeUID());
  EXPECT_TRUE(ui::testing::WaitUntil(
      [&] { return ui::testing::StackedAbove(*popupOf(alarmed), *frame_) == std::optional<bool>(true); }));
}

TEST_F(LiveMainFrame, AlarmPopupsThroughTheFrameFourAtMostEachChannelOnceEachOnItsOwnConnection) {
  StartProgram();
  AddBothCameras();
  CElectronicMapMng& emap = frame_->View().EmapPage();
  struct Shown {
    int camera;
    int number;
  };
  const Shown first[] = {{0, 1}, {0, 2}, {0, 3}, {1, 1}};
  const auto channel = [&](const Shown& s) { return Channel(s.camera == 0 ? "Front" : "Back", s.number); };
  for (const Shown& s : first) EXPECT_EQ(frame_->PopupAlarmVideo(channel(s)->GetNodeUID()), 1);
  EXPECT_EQ(frame_->FindFreePopup(), -1);
  for (int k = 0; k < CVideoPopupSet::kCount; ++k) {
    const Shown& s = first[k];
    CVideoPopupDlg& popup = emap.Popup(k);
    EXPECT_TRUE(popup.IsBusy()) << k;
    EXPECT_TRUE(popup.IsWindowVisible()) << k;
    ASSERT_NE(popup.OwnChannel(), nullptr);
    EXPECT_EQ(popup.OwnChannel()->GetID(), channel(s)->GetID()) << k;
    EXPECT_EQ(popup.OwnChannel()->GetPopupShown(), 1) << k;
    // Kept above the main window: a click on it never buries the alarm's video.
    EXPECT_EQ(ui::testing::TransientOwner(popup), frame_) << k;
    EXPECT_TRUE(StreamsBecome(s.camera, s.number, 1)) << k;
  }

  // A fifth alarm finds all four busy and opens nothing.
  CIDevice* fifth = Channel("Back", 2);
  EXPECT_EQ(frame_->PopupAlarmVideo(fifth->GetNodeUID()), 1);
  ui::testing::Pump(200);
  int index = -1;
  EXPECT_FALSE(frame_->FindPopupOfChannel(fifth->GetID(), index));
  EXPECT_EQ(Streams(1, 2), 0);

  // Closing one clears its flags and ends its own connection only.
  frame_->ClosePopup(3);
  CVideoPopupDlg& closed = emap.Popup(3);
  EXPECT_FALSE(closed.IsBusy());
  EXPECT_FALSE(closed.IsWindowVisible());
  EXPECT_EQ(closed.OwnChannel()->GetPopupShown(), 0);
  EXPECT_EQ(closed.OwnChannel()->GetPopupIndex(), -1);
  EXPECT_FALSE(frame_->FindPopupOfChannel(Channel("Back", 1)->GetID(), index));
  EXPECT_TRUE(StreamsBecome(1, 1, 0));
  EXPECT_EQ(Streams(0, 1), 1);
  EXPECT_EQ(frame_->FindFreePopup(), 3);

  // A channel shown already is never shown twice, even with a pop-up free;
  // its later alarm brings its pop-up up again, minimised or hidden.
  ASSERT_TRUE(frame_->FindPopupOfChannel(Channel("Front", 2)->GetID(), index));
  EXPECT_EQ(index, 1);
  for (const int away : {ui::SW_MINIMIZE, ui::SW_HIDE}) {
    SCOPED_TRACE(away);
    emap.Popup(1).ShowWindow(away);
    ui::testing::Pump(100);
    ASSERT_TRUE(away == ui::SW_MINIMIZE ? emap.Popup(1).IsIconic() : !emap.Popup(1).IsWindowVisible());
    EXPECT_EQ(frame_->PopupAlarmVideo(Channel("Front", 2)->GetNodeUID()), 1);
    ui::testing::Pump(200);
    EXPECT_TRUE(emap.Popup(1).IsWindowVisible());
    EXPECT_FALSE(emap.Popup(1).IsIconic());
  }
  EXPECT_EQ(frame_->FindFreePopup(), 3);
  EXPECT_EQ(Streams(0, 2), 1);
  // An uid no node has opens nothing.
  EXPECT_EQ(frame_->PopupAlarmVideo(987654), 1);
  EXPECT_EQ(frame_->FindFreePopup(), 3);

  // Now the fifth fits.
  EXPECT_EQ(frame_->PopupAlarmVideo(fifth->GetNodeUID()), 1);
  ASSERT_TRUE(frame_->FindPopupOfChannel(fifth->GetID(), index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(StreamsBecome(1, 2, 1));

  for (int k = 0; k < CVideoPopupSet::kCount; ++k) frame_->ClosePopup(k);
  EXPECT_EQ(frame_->FindFreePopup(), 0);
  for (const Shown& s : first) EXPECT_TRUE(StreamsBecome(s.camera, s.number, 0));
  EXPECT_TRUE(StreamsBecome(1, 2, 0));
}

}  // namespace
}  // namespace mainframe_test
