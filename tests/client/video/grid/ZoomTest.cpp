// The digital zoom's arithmetic: the visible size of each level, the centre
// where the mouse was pressed, the edges of the picture, the steps in and out.
#include <gtest/gtest.h>

#include "client/video/grid/DigitalZoom.h"

namespace {

using platform::sys::Point;

TEST(DigitalZoom, LevelsCentresAndEdges) {
  EXPECT_EQ(ZoomedSize(1280, 720, 3), (platform::sys::Size{960, 540}));
  EXPECT_EQ(ZoomedSize(1280, 720, 9), (platform::sys::Size{320, 180}));  // a quarter of each
  EXPECT_EQ(ZoomedSize(1280, 720, 0), (platform::sys::Size{1280, 720}));

  struct Case {
    int level;
    Point point;  // on a 640 x 360 client
    ZoomRegion expected;
  };
  const ZoomRegion whole = WholePicture(1280, 720);
  const Case cases[] = {
      {3, {320, 180}, {160, 1120, 90, 630}},   // the centre
      {3, {0, 180}, {0, 960, 90, 630}},        // the left edge keeps left at 0 and the width
      {3, {639, 359}, {320, 1280, 180, 720}},  // the far corner
      {9, {1, 1}, {0, 320, 0, 180}},
      {5, {320, 180}, {266.5, 1013.5, 150, 570}},  // an odd width: halves stay real numbers
  };
  for (const Case& c : cases) {
    const auto zoomed = ZoomAt(whole, c.level, 1280, 720, 640, 360, c.point);
    ASSERT_TRUE(zoomed.has_value());
    EXPECT_EQ(*zoomed, c.expected) << "level " << c.level << " at " << c.point.x << "," << c.point.y;
  }
  // From an already zoomed region the centre is taken in that region.
  const auto inner = ZoomAt(ZoomRegion{320, 960, 180, 540}, 6, 1280, 720, 640, 360, Point{0, 0});
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, (ZoomRegion{0, 640, 0, 360}));

  // Nothing to divide by: no region.
  EXPECT_FALSE(ZoomAt(whole, 3, 1280, 720, 0, 360, Point{}).has_value());
  EXPECT_FALSE(ZoomAt(whole, 3, 0, 0, 640, 360, Point{}).has_value());
  EXPECT_FALSE(PanBy(whole, 1280, 720, 640, 0, Point{}, Point{1, 1}).has_value());

  EXPECT_EQ(ZoomPixels(ZoomRegion{266.5, 1013.5, 150, 570}), (platform::sys::Rect{266, 150, 1013, 570}));
}

TEST(DigitalZoom, PanningMovesAgainstTheMouseAndStaysInThePicture) {
  const ZoomRegion region{320, 960, 180, 540};  // 640 x 360 of 1280 x 720
  // Dragging the picture right moves the view left: 64 client pixels are 64 video pixels here.
  auto moved = PanBy(region, 1280, 720, 640, 360, Point{300, 200}, Point{364, 200});
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, (ZoomRegion{256, 896, 180, 540}));
  // Far past the left and top edges: held at 0 with its size.
  moved = PanBy(region, 1280, 720, 640, 360, Point{0, 0}, Point{600, 300});
  EXPECT_EQ(*moved, (ZoomRegion{0, 640, 0, 360}));
  // Far past the right and bottom edges.
  moved = PanBy(region, 1280, 720, 640, 360, Point{600, 300}, Point{0, 0});
  EXPECT_EQ(*moved, (ZoomRegion{640, 1280, 360, 720}));
}

TEST(DigitalZoom, StepsInAndOut) {
  EXPECT_EQ(ZoomInLevel(0), 1);
  EXPECT_EQ(ZoomInLevel(9), 9);
  EXPECT_EQ(ZoomOutLevel(9), 8);
  EXPECT_EQ(ZoomOutLevel(0), 0);
}

}  // namespace
