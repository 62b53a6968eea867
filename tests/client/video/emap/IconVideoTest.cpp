/*
 * Places channel icons on e-map pictures through the scene's page and checks what an icon sets off
 * elsewhere: live video in a pop-up, and cleaning up when its device is deleted. Both tests go the
 * same way: write pictures, add them as maps, unlock, drag channels onto the map, then act on the
 * result. Checks are made against the view's icons as well as the camera logs, in the first test,
 * or the MapIconMng rows, in the second.
 */
#include <gtest/gtest.h>

#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/video/popup/VideoPopupDlg.h"
#include "tests/client/video/emap/EmapScene.h"

namespace {

using namespace std::chrono_literals;
using emap_test::EmapScene;
using emap_test::Fleet;

class EmapIconVideoTest : public emap_test::EmapTest {};

// Searches only the icons of the map now shown, so a channel placed on another map gives nullptr.
// The view keeps ownership; the pointer must not be used once the view drops that icon.
CMapIcon* IconOf(CElectronicMapView& view, const CIDevice& channel) {
  for (const auto& icon : view.Icons()) {
    if (icon->GetChannelID() == channel.GetID()) return icon.get();
  }
  return nullptr;
}

TEST_F(EmapIconVideoTest, ALockedDoubleClickShowsTheChannelInAPopupOverAConnectionOfItsOwn) {
  EmapScene s;
  emap_test::WritePicture(s.files.path() / "site.jpg", 1000, 800);
  s.AddMap(s.files.path() / "site.jpg");
  s.ToggleLock();
  // The five drops run from (250, 300) to (810, 540), all inside the picture. The map must be
  // unlocked here, as a locked one refuses drops.
  for (int k = 0; k < 5; ++k) s.DragChannel(*s.Channel(k), {250 + 140 * k, 300 + 60 * k});
  ASSERT_EQ(s.View().Icons().size(), 5u);
  s.ToggleLock();

  // The grid shows camera 1 already.
  video_test::GridScene grid(1, 320, 180);
  grid.OpenIn(0, s.Channel(0));
  ASSERT_TRUE(grid.WaitForPictures(0));
  // Read after the grid is playing, so the grid's own login is already counted and any growth
  // comes from the pop-up.
  const std::size_t logins = Fleet().LogSize(0);

  CMapIcon* icon = IconOf(s.View(), *s.Channel(0));
  ASSERT_NE(icon, nullptr);
  ui::testing::DoubleClickAt(*icon, {6, 6});
  ui::testing::Pump();
  int index = -1;
  ASSERT_TRUE(s.Page().Popups().FindPopupOfChannel(s.Channel(0)->GetID(), index));
  CVideoPopupDlg& popup = s.Page().Popup(index);
  EXPECT_TRUE(popup.IsWindowVisible());
  // Kept above the window the page stands in: a click there never buries it.
  EXPECT_EQ(ui::testing::TransientOwner(popup), &s.Host());
  // Two sessions on camera 1 are the grid's and the pop-up's; a pop-up sharing the grid's
  // connection would leave the count at 1.
  ASSERT_TRUE(Fleet().Camera(0).sim->WaitUntil([&] { return Fleet().RunningSessions(0, 0) == 2; }, 10s));
  // camsim's picture in the camera's colour, not black.
  const ui::Rect client = popup.GetClientRect();
  // The middle half in each axis, such as 80 to 240 of a width of 320, so the edges don't sway the
  // mean colour.
  const ui::Rect middle{client.Width() / 4, client.Height() / 4, client.Width() * 3 / 4, client.Height() * 3 / 4};
  EXPECT_TRUE(ui::testing::WaitUntil(
      [&] {
        const ui::Bitmap shown = ui::testing::Render(popup);
        return popup.VideoArea().HasFrame() &&
               video_test::Near(video_test::MeanColour(shown, middle), Fleet().Camera(0).colour, 60);
      },
      20s));

  // Again: the same pop-up comes up, hidden or minimised, with no new login.
  for (const int away : {ui::SW_HIDE, ui::SW_MINIMIZE}) {
    popup.ShowWindow(away);
    ui::testing::Pump(100);
    ui::testing::DoubleClickAt(*icon, {6, 6});
    ui::testing::Pump(300);
    EXPECT_TRUE(popup.IsWindowVisible());
    EXPECT_FALSE(popup.IsIconic());
  }
  // One login for all three double-clicks: the first made it, and the two after hiding and
  // minimising reused it.
  EXPECT_EQ(Fleet().LogSize(0), logins + 1);

  // Four busy: the fifth channel opens nothing.
  for (int k = 1; k < 4; ++k) ui::testing::DoubleClickAt(*IconOf(s.View(), *s.Channel(k)), {6, 6});
  ui::testing::Pump();
  // Channels 1 to 3 joined the still open pop-up of channel 0, so all four are taken and -1 says
  // none is free.
  EXPECT_EQ(s.Page().Popups().FindFreePopup(), -1);
  // Taken before the double-click, to show that it not only opens no window but also makes no
  // login.
  const std::size_t fifth = Fleet().LogSize(4);
  ui::testing::DoubleClickAt(*IconOf(s.View(), *s.Channel(4)), {6, 6});
  ui::testing::Pump(300);
  EXPECT_FALSE(s.Page().Popups().FindPopupOfChannel(s.Channel(4)->GetID(), index));
  EXPECT_EQ(Fleet().LogSize(4), fifth);
  for (int k = 0; k < 4; ++k) s.Page().Popups().ClosePopup(k);
}

TEST_F(EmapIconVideoTest, TheDeviceTreesDeleteLeavesNoIconRowOnAnyMap) {
  // A camera of its own, never connected: the tree deletes it.
  const int devId = DbInsertAndGetKey(
      "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
      "LoginPsw) VALUES (1, 'porch', '127.0.0.1', '1', '2', 4, 2, 'camsim', 'u', '')");
  ASSERT_GT(devId, 0);
  for (int ch = 1; ch <= 2; ++ch) {
    ASSERT_TRUE(DbExecute("INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) "
                          "VALUES (?, ?, ?, 0, '1', '1')",
                          {devId, ch, "CH" + std::to_string(ch)}));
  }
  // Built after the rows are inserted, since the lookups below expect g_pDeviceMng to know both
  // new channels.
  EmapScene s;
  emap_test::WritePicture(s.files.path() / "a.jpg", 1000, 800);
  emap_test::WritePicture(s.files.path() / "b.jpg", 1000, 800);
  s.AddMap(s.files.path() / "a.jpg");
  s.AddMap(s.files.path() / "b.jpg");
  const std::vector<emap::MapRecord> maps = Maps();
  CIDevice* porch1 = nullptr;
  CIDevice* porch2 = nullptr;
  // Sorted by ChNo, so the first row is channel 1 and the one after MoveNext is channel 2.
  DbRecordset rows = DbOpenRecordset("SELECT ChannelID FROM ChannelMng WHERE DevID = ? ORDER BY ChNo", {devId});
  porch1 = g_pDeviceMng->FindChannelByID(DbGetInt(rows.Field("ChannelID")));
  rows.MoveNext();
  porch2 = g_pDeviceMng->FindChannelByID(DbGetInt(rows.Field("ChannelID")));
  ASSERT_NE(porch1, nullptr);
  ASSERT_NE(porch2, nullptr);
  s.ToggleLock();
  s.DragChannel(*porch2, {500, 400});        // on map b, shown
  s.DragChannel(*s.Channel(0), {700, 400});  // another camera's, stays
  s.ClickMap(s.Page().FindMapItem(maps[0].mapId));
  s.DragChannel(*porch1, {500, 400});        // on map a
  // Back to map b, so that the delete has one icon on the shown map and one on a map not shown.
  s.ClickMap(s.Page().FindMapItem(maps[1].mapId));
  ASSERT_EQ(static_cast<int>(DbOpenRecordset("SELECT * FROM MapIconMng WHERE DevID = ?", {devId}).RowCount()), 2);
  ASSERT_EQ(s.View().Icons().size(), 2u);

  // The parent of porch1 is the device, so both channels go with it; neither porch pointer is used
  // from here on.
  s.Tree().OnTreeCommand(ID_DEVTREE_DELDEVICE, porch1->GetParent());
  ui::testing::Pump();
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM MapIconMng WHERE DevID = ?", {devId}).RowCount(), 0u);
  ASSERT_EQ(s.View().Icons().size(), 1u);
  EXPECT_EQ(s.View().Icons()[0]->GetChannelID(), s.Channel(0)->GetID());
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM MapIconMng").RowCount(), 1u);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
