// Selection, maximise, full screen and swaps; drops from the device tree's
// drag, and drops the grid must refuse.
#include <gtest/gtest.h>

#include <thread>

#include "client/controls/BaseTree.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/grid/RecordMark.h"
#include "client/video/grid/SelectedPlayWindow.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"

namespace video_test {
namespace {

constexpr ui::COLORREF kShownSelection = ui::RGB(4, 153, 211);  // 0xD39904 as it shows
constexpr ui::COLORREF kShownGround = ui::RGB(27, 27, 27);

// The middle of a window's video area, in the window's client coordinates.
ui::Point AreaMiddle(CPlayWindow& window) {
  ui::Rect area = window.VideoArea().GetWindowRect();
  window.ScreenToClient(area);
  return ui::Point{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
}

// A point of `to`'s video area in `from`'s client coordinates.
ui::Point AreaMiddleSeenFrom(CPlayWindow& from, CPlayWindow& to) {
  ui::Point p = AreaMiddle(to);
  to.ClientToScreen(p);
  from.ScreenToClient(p);
  return p;
}

// The pixel just outside the left edge of a cell, half way down.
ui::COLORREF LeftFrame(const ui::Bitmap& shot, const ui::Rect& cell) {
  return shot.GetPixel(cell.left - 1, (cell.top + cell.bottom) / 2);
}

TEST(Selection, ClickSelectsDoubleClickMaximisesAndFullScreenKeepsTheGrid) {
  GridScene scene(4, 640, 360);
  CPlayFrame& grid = scene.grid;
  CPlayWindow& third = *grid.GetPlayWindow(2);
  ui::testing::ClickAt(third, AreaMiddle(third));
  EXPECT_EQ(grid.GetSelectedIndex(), 2);
  EXPECT_EQ(GetSelectedPlayWindow(), &third);
  ui::Bitmap shot = scene.RenderGrid();
  EXPECT_EQ(LeftFrame(shot, third.CellRect()), kShownSelection);
  EXPECT_EQ(LeftFrame(shot, grid.GetPlayWindow(0)->CellRect()), kShownGround);
  // An index the split does not show selects nothing.
  grid.SelectWindow(4);
  grid.SelectWindow(-1);
  EXPECT_EQ(grid.GetSelectedIndex(), 2);

  ui::testing::DoubleClickAt(third, AreaMiddle(third));
  EXPECT_TRUE(grid.IsMaximised());
  ui::Rect placed = third.GetWindowRect();
  grid.ScreenToClient(placed);
  EXPECT_EQ(placed, (ui::Rect{2, 4, 636, 358}));
  for (int i : {0, 1, 3}) EXPECT_FALSE(grid.GetPlayWindow(i)->IsWindowVisible());
  ui::Point anywhere{10, 300};
  grid.ClientToScreen(anywhere);
  EXPECT_EQ(grid.WindowIndexFromPoint(anywhere), 2);
  ui::testing::DoubleClickAt(third, AreaMiddle(third));
  EXPECT_FALSE(grid.IsMaximised());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(grid.GetPlayWindow(i)->IsWindowVisible());

  grid.SetFullScreen(true);
  ASSERT_TRUE(grid.IsFullScreen());
  EXPECT_EQ(grid.GetParent(), &grid.FullScreenHost());
  const ui::Rect screen = ui::GetScreenRect();
  EXPECT_EQ(grid.GetClientRect(), (ui::Rect{0, 0, screen.Width(), screen.Height()}));
  grid.SetFullScreen(true);  // already: nothing
  EXPECT_EQ(grid.GetParent(), &grid.FullScreenHost());
  // Esc in the host leaves full screen first: the grid goes back, the host
  // goes away empty.
  ui::testing::Key(third, ui::VK_ESCAPE);
  ui::testing::Pump();
  EXPECT_FALSE(grid.IsFullScreen());
  EXPECT_FALSE(grid.FullScreenHost().IsWindow());
  ASSERT_TRUE(grid.IsWindow());
  EXPECT_EQ(grid.GetParent(), &scene.host);
  EXPECT_EQ(grid.GetClientRect(), (ui::Rect{0, 0, 640, 360}));
  EXPECT_TRUE(third.IsWindow());
  // And again, through the main window's toggle (the play bar's button).
  ui::testing::Click(scene.playbar, IDC_BTN_FULLSCREEN);
  EXPECT_TRUE(grid.IsFullScreen());
  ui::testing::Click(scene.playbar, IDC_BTN_FULLSCREEN);
  EXPECT_FALSE(grid.IsFullScreen());
  EXPECT_EQ(scene.hostLinks.fullScreenToggles, 2);
}

TEST(Selection, ADragOntoAnotherWindowSwapsThemWithTheirTalkSoundAndMark) {
  CameraFleet fleet;
  fleet.Start(2, 1, true);
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  CPlayFrame& grid = scene.grid;
  scene.OpenIn(0, fleet.Channel(0));
  scene.OpenIn(1, fleet.Channel(1));
  ASSERT_TRUE(scene.WaitForPictures(0));
  ASSERT_TRUE(scene.WaitForPictures(1));
  grid.GetPlayWindow(0)->RequestToggleSound();
  grid.GetPlayWindow(1)->RequestToggleTalk();
  ui::testing::Pump();
  ASSERT_EQ(grid.SoundIndex(), 0);
  ASSERT_EQ(grid.TalkIndex(), 1);
  grid.GetPlayWindow(1)->ToggleRecord();
  ASSERT_TRUE(fleet.Channel(1)->IsRecording());

  CPlayWindow& a = *grid.GetPlayWindow(0);
  CPlayWindow& b = *grid.GetPlayWindow(1);
  const ui::Rect cellA = a.CellRect();
  ui::testing::Mouse(b.VideoArea(), ui::WM_LBUTTONDOWN, ui::Point{20, 20});
  ui::testing::Mouse(b, ui::WM_MOUSEMOVE, AreaMiddleSeenFrom(b, a), ui::MK_LBUTTON);
  ui::testing::Mouse(b, ui::WM_LBUTTONUP, AreaMiddleSeenFrom(b, a));
  ui::testing::Pump();

  EXPECT_EQ(grid.GetPlayWindow(0), &b);
  EXPECT_EQ(grid.GetPlayWindow(1), &a);
  EXPECT_EQ(b.GetIndex(), 0);
  EXPECT_EQ(b.CellRect(), cellA);
  EXPECT_EQ(fleet.Channel(1)->GetPlayWndIndex(), 0);
  EXPECT_EQ(fleet.Channel(0)->GetPlayWndIndex(), 1);
  EXPECT_EQ(grid.TalkIndex(), 0);
  EXPECT_EQ(grid.SoundIndex(), 1);
  EXPECT_EQ(grid.GetSelectedIndex(), 0);

  // The mark follows the recording channel into window 0, and only there.
  ASSERT_TRUE(scene.WaitForPictures(0));
  ASSERT_TRUE(scene.WaitForPictures(1));
  const ui::Bitmap shot = scene.RenderGrid();
  auto markArea = [&](int index) {
    const ui::Rect cell = grid.GetPlayWindow(index)->CellRect();
    const ui::Rect mark = RecordMarkRect(cell.Width(), cell.Height());
    return ui::Rect{cell.left + mark.left, cell.top + mark.top, cell.left + mark.right, cell.top + mark.bottom};
  };
  EXPECT_GT(RedPixels(shot, markArea(0)), 10);
  EXPECT_EQ(RedPixels(shot, markArea(1)), 0);

  // A drag onto itself, or off every window, changes nothing.
  ui::testing::Mouse(b.VideoArea(), ui::WM_LBUTTONDOWN, ui::Point{20, 20});
  ui::testing::Mouse(b, ui::WM_LBUTTONUP, ui::Point{30, 30});
  ui::testing::Mouse(b.VideoArea(), ui::WM_LBUTTONDOWN, ui::Point{20, 20});
  ui::testing::Mouse(b, ui::WM_LBUTTONUP, ui::Point{-500, -500});
  EXPECT_EQ(grid.GetPlayWindow(0), &b);
  b.ToggleRecord();
}

// The device tree's drag, with a real mouse, onto window 3.
TEST(Selection, AChannelDraggedFromTheTreeOpensInTheWindowItIsDroppedOn) {
  CameraFleet fleet;
  fleet.Start(1);
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  BuildTreeImageList();
  ui::Window pane;
  ASSERT_TRUE(pane.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {660, 0, 800, 300}, nullptr));
  TBaseTree tree;
  ASSERT_EQ(tree.CreateTree(252, &pane), 1);
  tree.MoveWindow(0, 0, 140, 300);
  tree.SetImageList(g_TreeImageList);
  tree.SetDropTarget(&scene.grid);
  const ui::TreeItem item = tree.InsertItem("CH1", 4, 5, ui::TVI_ROOT);
  tree.SetItemData(item, reinterpret_cast<std::intptr_t>(fleet.Channel(0)));
  ui::Rect label;
  ASSERT_TRUE(tree.GetItemRect(item, label, true));
  const ui::Point start{label.left + 3, (label.top + label.bottom) / 2};

  ui::Point target = AreaMiddle(*scene.grid.GetPlayWindow(3));
  scene.grid.GetPlayWindow(3)->ClientToScreen(target);
  ui::testing::Mouse(tree, ui::WM_LBUTTONDOWN, start);
  std::this_thread::sleep_for(20ms);  // a drag starts only after the button rested
  ui::testing::Mouse(tree, ui::WM_MOUSEMOVE, ui::Point{start.x + 12, start.y + 6}, ui::MK_LBUTTON);
  ASSERT_TRUE(tree.IsDragging());
  ui::Point inTree = target;
  tree.ScreenToClient(inTree);
  ui::testing::Mouse(tree, ui::WM_MOUSEMOVE, inTree, ui::MK_LBUTTON);
  ui::testing::Mouse(tree, ui::WM_LBUTTONUP, inTree);
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.GetSelectedIndex(), 3);
  EXPECT_EQ(scene.grid.GetPlayWindow(3)->GetChannel(), fleet.Channel(0));
  EXPECT_TRUE(scene.WaitForPictures(3));
  EXPECT_EQ(fleet.RunningSessions(0, 0), 1) << "a split of 4 plays the main stream";
}

TEST(Selection, DropsOutsideTheWindowsOrOfNodesThatAreNoChannelChangeNothing) {
  CameraFleet fleet;
  fleet.Start(1);
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  CIDevice* channel = fleet.Channel(0);
  // A channel registered and removed again before the drop arrives: its
  // address is compared, never followed.
  TDeviceRecord record;
  record.Type = NODE_TYPE_CHANNEL;
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  auto doomed = std::make_unique<CChannel>(record);
  CIDevice* gone = doomed.get();
  ASSERT_EQ(fleet.Registry().AddDevice(std::move(doomed)), 1);
  scene.grid.PostMessage(WM_DROP_CHANNEL, reinterpret_cast<ui::WPARAM>(gone), 1);
  fleet.Registry().RemoveDevice(gone);
  const int unregistered = 0;
  struct Drop {
    const void* node;
    ui::LPARAM index;
  };
  const Drop drops[] = {
      {channel, 4},                                                                   // not shown in a split of 4
      {channel, 63},      {channel, -1}, {channel, 1000}, {channel->GetParent(), 1},  // a camera
      {&unregistered, 1}, {nullptr, 1},
  };
  for (const Drop& drop : drops) {
    scene.grid.PostMessage(WM_DROP_CHANNEL, reinterpret_cast<ui::WPARAM>(drop.node), drop.index);
  }
  ui::testing::Pump(200);
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(scene.grid.GetPlayWindow(i)->Plays()) << "window " << i;
  EXPECT_EQ(scene.grid.GetSelectedIndex(), 0);
  EXPECT_EQ(fleet.LogSize(0), 0u);
  // The cloud device's drop is not served here: nothing either.
  scene.grid.PostMessage(WM_DROP_P2PDEVICE, reinterpret_cast<ui::WPARAM>(&unregistered), 2);
  scene.grid.SendMessage(WM_OPEN_IN_SELECTED, reinterpret_cast<ui::WPARAM>(&unregistered), 1);
  ui::testing::Pump(50);
  EXPECT_EQ(scene.grid.GetSelectedIndex(), 0);
  EXPECT_EQ(scene.grid.GetPlayWindow(0)->GetChannel(), nullptr);
  EXPECT_EQ(scene.grid.GetPlayWindow(64), nullptr);
  EXPECT_EQ(scene.grid.GetPlayWindow(-1), nullptr);
  // A good drop does open.
  scene.grid.PostMessage(WM_DROP_CHANNEL, reinterpret_cast<ui::WPARAM>(channel), 2);
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.GetPlayWindow(2)->GetChannel(), channel);
}

}  // namespace
}  // namespace video_test
