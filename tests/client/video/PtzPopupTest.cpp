// The PTZ panel by real presses, as the camera's PTZ log sees them; the four
// video pop-ups over connections of their own.
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "client/devices/model/DeviceNodes.h"
#include "client/devices/base/UserRights.h"
#include "client/video/popup/VideoPopupDlg.h"
#include "client/video/popup/VideoPopupSet.h"
#include "client/video/ptz/PTZBar.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"

namespace video_test {
namespace {

// (channel, command, value 1, value 2) of a PTZ record.
using Ptz = std::tuple<int, int, int, int>;
// Makes a record comparable as a whole, so one EXPECT_EQ covers all four values.
Ptz Of(const camsim::PtzRecord& r) { return {r.channel, r.command, r.value1, r.value2}; }

// A PTZ panel tied to a grid of four windows and to one camera whose log shows what arrived.
// Members are destroyed in reverse order, so the panel and its pane go before the grid, and the
// grid before the fleet that owns the channels.
struct PtzScene {
  explicit PtzScene(int rights = RIGHT_ALL) {
    // Set before the panel is created, so that it comes up under these rights.
    App().SetRights(rights);
    fleet.Start(1);
    fleet.LoadRegistry();
    EXPECT_TRUE(pane.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {660, 0, 870, 380}, nullptr));
    EXPECT_TRUE(bar.Create(&pane));
    bar.SetPreviewGrid(&scene.grid);
    bar.MoveWindow(0, 0, 210, 370);
    bar.ShowWindow(ui::SW_SHOW);
  }
  // The rights belong to the services shared by all tests, so they are put back for the next one.
  ~PtzScene() { App().SetRights(RIGHT_ALL); }
  std::vector<camsim::PtzRecord> Log() { return fleet.Camera(0).sim->PtzLog(); }
  // Commands reach the camera some time after the press. This waits for at least n records, at
  // most 5 seconds; it does not notice extra ones.
  bool WaitLog(std::size_t n) {
    return fleet.Camera(0).sim->WaitUntil([&] { return Log().size() >= n; }, 5s);
  }
  // Button down and button up are sent apart because each has its own effect: the first starts a
  // movement, the second stops it, which makes two records.
  void Press(ui::Window& button) {
    const ui::Point middle{button.GetClientRect().Width() / 2, button.GetClientRect().Height() / 2};
    ui::testing::Mouse(button, ui::WM_LBUTTONDOWN, middle);
    ui::testing::Mouse(button, ui::WM_LBUTTONUP, middle);
  }
  CameraFleet fleet;
  GridScene scene{4, 640, 360};
  ui::Window pane;
  CPTZBar bar;
};

TEST(Ptz, HoldingAButtonMovesTheCameraUntilItIsLetGo) {
  PtzScene s;
  // OpenIn also selects window 1, and the panel sends its commands to the selected window's
  // channel.
  s.scene.OpenIn(1, s.fleet.Channel(0));
  ASSERT_TRUE(s.scene.WaitForPictures(1));
  s.bar.Item<ui::ComboBox>(IDC_PTZ_SPEED)->SetCurSel(9);  // speed 10
  s.Press(*s.bar.GetDlgItem(IDC_PTZ_UP));
  ASSERT_TRUE(s.WaitLog(2));
  // Channel 1, command 1 with the speed as value 1; letting go then sends command 0 with both
  // values 0.
  EXPECT_EQ(Of(s.Log()[0]), Ptz(1, 1, 10, 0));
  EXPECT_EQ(Of(s.Log()[1]), Ptz(1, 0, 0, 0));

  // Preset 255 set; cruise route 2 waiting "5 s".
  s.bar.Item<ui::ComboBox>(IDC_PTZ_PRESET)->SetCurSel(254);
  ui::testing::Click(s.bar, IDC_PTZ_PRESET_SET);
  s.bar.Item<ui::ComboBox>(IDC_PTZ_ROUTE)->SetCurSel(1);
  s.bar.Item<ui::ComboBox>(IDC_PTZ_WAIT)->SetCurSel(5);
  ui::testing::Click(s.bar, IDC_PTZ_CRUISE_START);
  ASSERT_TRUE(s.WaitLog(4));
  // The items count from 0 but are sent differently: preset item 254 goes out as 255, while route
  // item 1 goes out as 1 and wait item 5 as 5.
  EXPECT_EQ(Of(s.Log()[2]), Ptz(1, 17, 0, 255));
  EXPECT_EQ(Of(s.Log()[3]), Ptz(1, 26, 5, 1));
  // The lens: zoom tele at the speed chosen; the centre of the pad sends nothing.
  s.Press(*s.bar.GetDlgItem(IDC_PTZ_CENTRE));
  s.Press(*s.bar.GetDlgItem(IDC_PTZ_ZOOM_TELE));
  ASSERT_TRUE(s.WaitLog(6));
  // Had the centre sent anything, it would stand here in place of the zoom.
  EXPECT_EQ(Of(s.Log()[4]), Ptz(1, 9, 10, 0));
  EXPECT_EQ(Of(s.Log()[5]), Ptz(1, 0, 0, 0));

  // An idle selected window: nothing goes anywhere.
  s.scene.grid.SelectWindow(0);
  s.Press(*s.bar.GetDlgItem(IDC_PTZ_DOWN));
  ui::testing::Click(s.bar, IDC_PTZ_PRESET_GOTO);
  s.scene.grid.SelectWindow(1);
  ui::testing::Click(s.bar, IDC_PTZ_PRESET_DELETE);
  // The delete also serves as a marker: it is record 7 only if the two actions on the idle window
  // sent nothing before it.
  ASSERT_TRUE(s.WaitLog(7));
  EXPECT_EQ(s.Log().size(), 7u);
  EXPECT_EQ(Of(s.Log()[6]), Ptz(1, 16, 0, 255));
  // Esc and Enter never close the panel.
  ui::testing::Key(*s.bar.GetDlgItem(IDC_PTZ_UP), ui::VK_ESCAPE);
  ui::testing::Key(*s.bar.GetDlgItem(IDC_PTZ_UP), ui::VK_RETURN);
  EXPECT_TRUE(s.bar.IsWindowVisible());
}

TEST(Ptz, WithoutThePtzRightThePanelIsDisabledAndSendsNothing) {
  PtzScene s(RIGHT_ALL & ~RIGHT_PTZ);
  s.scene.OpenIn(0, s.fleet.Channel(0));
  ASSERT_TRUE(s.scene.WaitForPictures(0));
  EXPECT_FALSE(s.bar.IsWindowEnabled());
  s.Press(*s.bar.GetDlgItem(IDC_PTZ_UP));
  // There is no record to wait for, so a stray command gets 300 ms to arrive before the log is
  // checked.
  ui::testing::Pump(300);
  EXPECT_TRUE(s.Log().empty());
}

// Four pop-ups, each attached to the set under its array index. The set holds plain pointers, so
// it is declared after the pop-ups and destroyed before them.
struct PopupScene {
  PopupScene() {
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(popups[static_cast<std::size_t>(i)].Create(nullptr));
      set.Attach(i, &popups[static_cast<std::size_t>(i)]);
    }
  }
  std::array<CVideoPopupDlg, 4> popups;
  CVideoPopupSet set;
};

// Follows the set from empty to full and back, reading the cameras' session logs to see which
// calls really opened a connection.
TEST(Popups, FourOpenAFifthDoesNotAndEachHasAConnectionOfItsOwn) {
  CameraFleet fleet;
  fleet.Start(5, 1, false, "pop");
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  PopupScene p;
  EXPECT_EQ(p.set.FindFreePopup(), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p.set.PopupChannelVideo(fleet.Channel(k), 1), 1);
  EXPECT_EQ(p.set.FindFreePopup(), -1);
  // The result is 1 here as well, so it does not tell whether a pop-up opened; the empty log of
  // camera 4, checked below, does.
  EXPECT_EQ(p.set.PopupChannelVideo(fleet.Channel(4), 1), 1);  // all four busy: no pop-up
  for (int k = 0; k < 4; ++k) {
    CVideoPopupDlg& popup = p.popups[static_cast<std::size_t>(k)];
    EXPECT_TRUE(popup.IsBusy());
    EXPECT_TRUE(popup.IsWindowVisible());
    EXPECT_EQ(popup.GetWindowText(), "pop" + std::to_string(k + 1) + " CH1");
    // The pop-up works on a channel object of its own, marked with the pop-up's index and with
    // node UID 0, not on the registry's node.
    EXPECT_EQ(popup.OwnChannel()->GetPopupIndex(), k);
    EXPECT_EQ(popup.OwnChannel()->GetNodeUID(), 0);
    // The window is up before the connection is, so the session is waited for.
    ASSERT_TRUE(fleet.Camera(k).sim->WaitUntil([&] { return fleet.RunningSessions(k, 0) == 1; }, 10s));
  }
  EXPECT_EQ(fleet.LogSize(4), 0u);
  // The same channel again opens nothing more.
  int index = -1;
  ASSERT_TRUE(p.set.FindPopupOfChannel(fleet.Channel(2)->GetID(), index));
  EXPECT_EQ(index, 2);
  p.set.PopupChannelVideo(fleet.Channel(2), 1);
  // Gives a second connection time to appear; the log staying at one entry shows that none was
  // made.
  ui::testing::Pump(200);
  EXPECT_EQ(fleet.LogSize(2), 1u);

  // The grid and a pop-up show one channel over two connections.
  scene.OpenIn(0, fleet.Channel(1));
  ASSERT_TRUE(scene.WaitForPictures(0));
  EXPECT_EQ(fleet.RunningSessions(1, 0), 2);
  ASSERT_TRUE(ui::testing::WaitUntil(
      [&] {
        // Painted at each poll, since nothing else draws the pop-up while the test waits.
        ui::testing::Render(p.popups[1]);
        return p.popups[1].VideoArea().HasFrame();
      },
      10s));

  // The close box frees its pop-up and ends its connection.
  ui::testing::CloseBox(p.popups[3]);
  // Closing hides the window but does not destroy it, so the same pop-up can be handed out again.
  EXPECT_FALSE(p.popups[3].IsBusy());
  EXPECT_FALSE(p.popups[3].IsWindowVisible());
  EXPECT_TRUE(p.popups[3].IsWindow());
  EXPECT_EQ(p.popups[3].GetWindowText(), "");
  EXPECT_EQ(p.set.FindFreePopup(), 3);
  EXPECT_FALSE(p.set.FindPopupOfChannel(fleet.Channel(3)->GetID(), index));
  ASSERT_TRUE(fleet.Camera(3).sim->WaitUntil([&] { return fleet.RunningSessions(3, 0) == 0; }, 10s));
  p.set.ClosePopup(0);
  p.set.ClosePopup(7);  // no such pop-up
  EXPECT_FALSE(p.popups[0].IsBusy());
  // Pop-ups 0 and 3 are both free now, and the lowest index is given.
  EXPECT_EQ(p.set.FindFreePopup(), 0);
  // Esc and Enter do not close one.
  ui::testing::Key(p.popups[1], ui::VK_ESCAPE);
  ui::testing::Key(p.popups[1], ui::VK_RETURN);
  EXPECT_TRUE(p.popups[1].IsBusy());
  EXPECT_TRUE(p.popups[1].IsWindowVisible());
}

TEST(Popups, TheVideoAreaKeepsItsOnePixelInsetWhenResized) {
  PopupScene p;
  CVideoPopupDlg& popup = p.popups[0];
  popup.ShowWindow(ui::SW_SHOW);
  // Two sizes, so that the second shows the area shrinking along with its window.
  for (const ui::Rect size : {ui::Rect{0, 0, 500, 300}, ui::Rect{0, 0, 233, 177}}) {
    popup.MoveWindow(100, 100, size.right, size.bottom);
    const ui::Rect client = popup.GetClientRect();
    ui::Rect area = popup.VideoArea().GetWindowRect();
    popup.ScreenToClient(area);
    // Measured against the client and not the window, whose frame takes room: a client of 400 by
    // 200 gives {1, 1, 399, 199}.
    EXPECT_EQ(area, (ui::Rect{1, 1, client.right - 1, client.bottom - 1}));
  }
  EXPECT_TRUE(popup.GetStyle() & ui::WS_THICKFRAME);
  // Opening fails (no camera): the pop-up shows all the same, empty.
  TDeviceRecord record;
  record.Type = NODE_TYPE_CHANNEL;
  record.ID = 4242;
  // Made by hand with no camera as its parent, so there is nothing to connect to.
  CChannel lonely(record);
  EXPECT_EQ(p.set.PopupChannelVideo(&lonely, 1), 1);
  EXPECT_TRUE(popup.IsBusy());
  EXPECT_TRUE(popup.IsWindowVisible());
  EXPECT_FALSE(popup.OwnChannel()->IsOpen());
  // Although its channel never opened, the pop-up counts as busy and has to be closed to be free
  // again.
  p.set.ClosePopup(0);
  EXPECT_FALSE(popup.IsBusy());
}

}  // namespace
}  // namespace video_test
