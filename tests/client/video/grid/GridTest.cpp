// The grid: its layouts against LayoutPreviewGrid, and sixteen cameras live
// at once, told apart by their colours.
#include <gtest/gtest.h>

#include "client/devices/base/GridLayout.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"

namespace video_test {
namespace {

// Compares window positions with the layout function, then checks live video in a split of 16.
// InGrid turns a window's screen rectangle into the grid's client coordinates, the space the
// expected cells are in. The live test opens all sixteen channels before it waits for any, then
// renders the grid twice: the first shot tells the cameras apart by mean colour, the second shows
// that each picture moves.
ui::Rect InGrid(CPlayFrame& grid, ui::Window& window) {
  ui::Rect r = window.GetWindowRect();
  grid.ScreenToClient(r);
  return r;
}

TEST(Grid, EverySplitLaysItsWindowsOutAsTheLayoutFunctionDoes) {
  GridScene scene(10, 1000, 500);
  CPlayFrame& grid = scene.grid;
  // Worked by hand: a fifth of 1000 by 500 is 200 by 100, the large window takes 4 by 4 of these,
  // 800 by 400, and a margin of 2 comes off each side.
  EXPECT_EQ(InGrid(grid, *grid.GetPlayWindow(0)), (ui::Rect{2, 2, 798, 398}));
  EXPECT_EQ(InGrid(grid, *grid.GetPlayWindow(9)), (ui::Rect{802, 402, 998, 498}));
  for (int split : {1, 4, 9, 10, 13, 16, 25, 36, 49, 64}) {
    grid.SetSplitCount(split);
    ui::testing::Pump();
    ui::Rect cells[64];
    const int margins[4] = {2, 2, 2, 2};
    ASSERT_TRUE(LayoutPreviewGrid(0, 0, 1000, 500, split, cells, margins));
    // All 64 windows exist at every split; those past the count must be hidden.
    for (int i = 0; i < 64; ++i) {
      CPlayWindow& window = *grid.GetPlayWindow(i);
      if (i < split) {
        EXPECT_EQ(InGrid(grid, window), cells[i]) << "split " << split << " window " << i;
        EXPECT_TRUE(window.IsWindowVisible());
      } else {
        EXPECT_FALSE(window.IsWindowVisible()) << "split " << split << " window " << i;
      }
    }
    EXPECT_EQ(grid.GetSelectedIndex(), 0);
  }
  // A count that is none of the ten changes nothing.
  grid.SetSplitCount(12);
  EXPECT_EQ(grid.GetSplitCount(), 64);
  // The constructor takes its split from the config; 7 is none of the ten, so it falls back to 4.
  GetAppServices().Config().PreviewWndSpliter = 7;
  CPlayFrame fresh;
  EXPECT_EQ(fresh.GetSplitCount(), 4);
}

TEST(Grid, SixteenCamerasShowSixteenLivePictures) {
  CameraFleet fleet;
  fleet.Start(16);
  fleet.LoadRegistry();
  GridScene scene(16, 640, 360);
  for (int k = 0; k < 16; ++k) scene.OpenIn(k, fleet.Channel(k));
  for (int k = 0; k < 16; ++k) {
    ASSERT_TRUE(scene.WaitForPictures(k)) << "window " << k;
    EXPECT_EQ(fleet.RunningSessions(k, 1), 1) << "16 windows play the sub stream";
  }
  const ui::Bitmap first = scene.RenderGrid();
  SaveShot(first, "liveview-grid16-en");
  std::vector<ui::Rect> areas;
  for (int k = 0; k < 16; ++k) {
    ui::Rect area = scene.VideoRectInGrid(k);
    area = {area.left + 6, area.top + 6, area.right - 6, area.bottom - 6};
    areas.push_back(area);
    EXPECT_TRUE(Near(MeanColour(first, area), fleet.Camera(k).colour))
        << "window " << k << " shows " << std::hex << MeanColour(first, area);
  }
  // New pictures must arrive in between, or both shots could hold the same frames.
  for (int k = 0; k < 16; ++k) ASSERT_TRUE(scene.WaitForPictures(k));
  const ui::Bitmap second = scene.RenderGrid();
  for (int k = 0; k < 16; ++k) {
    int changed = 0;
    for (int y = areas[k].top; y < areas[k].bottom; ++y) {
      for (int x = areas[k].left; x < areas[k].right; ++x) changed += first.GetPixel(x, y) != second.GetPixel(x, y);
    }
    EXPECT_GT(changed, 0) << "window " << k << " did not move";
  }
}

}  // namespace
}  // namespace video_test
