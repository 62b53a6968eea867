// Painting through a filter: the window's painting over its own background
// is changed off screen, and its clear colour shows what lies behind.
#include <gtest/gtest.h>

#include "platform/ui/Dc.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/testing/UiTesting.h"

namespace {
namespace paint_filter_test_cpp {

constexpr ui::COLORREF kGround = ui::RGB(0, 128, 0);
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);

struct Host : ui::Window {
  Host() { SetClassBackground(ui::Brush::Solid(kGround)); }
};

// Paints white with a blue square.
struct Painter : ui::Window {
  void OnPaint() override {
    ui::PaintDc dc(*this);
    dc.FillSolidRect(GetClientRect(), kWhite);
    dc.FillSolidRect(ui::Rect{10, 10, 20, 20}, ui::RGB(0, 0, 255));
  }
};

TEST(PaintFilter, TheFilterChangesThePaintingAndItsClearColourShowsTheParent) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 200, 100}, nullptr));
  Painter child;
  ASSERT_TRUE(child.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {50, 20, 150, 80}, &host, 1));
  EXPECT_EQ(ui::testing::Render(host).GetPixel(52, 22), kWhite);
  int filtered = 0;
  ui::Size seen;
  child.SetPaintFilter(
      [&](ui::Bitmap& picture) {
        ++filtered;
        seen = picture.GetSize();
        ui::MemoryDc dc(picture);
        dc.FillSolidRect(ui::Rect{0, 0, 5, 5}, ui::RGB(255, 0, 0));
      },
      kWhite);
  const ui::Bitmap shown = ui::testing::Render(host);
  EXPECT_GT(filtered, 0);
  EXPECT_EQ(seen, (ui::Size{100, 60}));
  EXPECT_EQ(shown.GetPixel(52, 22), ui::RGB(255, 0, 0));  // drawn by the filter
  EXPECT_EQ(shown.GetPixel(65, 35), ui::RGB(0, 0, 255));  // the window's own painting
  EXPECT_EQ(shown.GetPixel(120, 60), kGround);            // its white: what lies behind
  child.SetPaintFilter(nullptr, ui::CLR_NONE);
  EXPECT_EQ(ui::testing::Render(host).GetPixel(120, 60), kWhite);
}

// A tree fills its background itself; through a filter that background is
// part of the picture, and left out it shows the parent.
TEST(PaintFilter, ATreesOwnBackgroundGoesThroughTheFilter) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 200, 200}, nullptr));
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 200, 200}, &host, 2));
  tree.InsertItem("Device List");
  EXPECT_EQ(ui::testing::Render(host).GetPixel(100, 150), kWhite);
  tree.SetPaintFilter([](ui::Bitmap&) {}, kWhite);
  const ui::Bitmap shown = ui::testing::Render(host);
  EXPECT_EQ(shown.GetPixel(100, 150), kGround);
  int ink = 0;  // the item's text still shows
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ink += ui::GetGValue(shown.GetPixel(x, y)) < 100;
  EXPECT_GT(ink, 10);
}

}  // namespace paint_filter_test_cpp
}  // namespace
