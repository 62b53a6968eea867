#include "client/video/emap/MapGeometry.h"

#include <gtest/gtest.h>

namespace {

using emap::kLoadZoom;
using emap::kToggledZoom;

TEST(MapGeometry, FactorsAndScaledSizesByLevel) {
  struct Case {
    int zoom;
    double factor;
    ui::Size scaled;  // of 1000 x 801
  };
  const Case cases[] = {
      {0, 0.0, {0, 0}},    {1, 0.1, {100, 80}},  {2, 0.2, {200, 160}},
      {3, 0.6, {600, 480}}, {4, 0.8, {800, 640}}, {5, 1.0, {1000, 801}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    EXPECT_DOUBLE_EQ(emap::ZoomFactor(c.zoom), c.factor);
    EXPECT_EQ(emap::ScaledSize({1000, 801}, c.zoom), c.scaled);
  }
}

TEST(MapGeometry, PictureCentredOrAtTheOriginWhenLarger) {
  struct Case {
    ui::Size client;
    ui::Size scaled;
    ui::Rect picture;
  };
  const Case cases[] = {
      {{1200, 900}, {800, 640}, {200, 130, 1000, 770}},   // level 4 of 1000 x 800
      {{1200, 900}, {1000, 800}, {100, 50, 1100, 850}},   // level 5
      {{1201, 901}, {800, 640}, {200, 130, 1000, 770}},   // odd remainders drop
      {{600, 400}, {1000, 800}, {0, 0, 1000, 800}},       // larger: at (0, 0)
      {{1200, 400}, {1000, 800}, {100, 0, 1100, 800}},    // larger in one axis only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emap::CentredPictureRect(c.client, c.scaled), c.picture);
  }
}

TEST(MapGeometry, IconCornersAndDropsBothWays) {
  // Level 4 with the picture at (200, 130): Pin (100, 50) stands at (280, 170).
  EXPECT_EQ(emap::IconCorner({200, 130}, {100, 50}, kLoadZoom), (ui::Point{280, 170}));
  // Level 5 at (100, 50): the same icon at x 200.
  EXPECT_EQ(emap::IconCorner({100, 50}, {100, 50}, kToggledZoom), (ui::Point{200, 100}));
  // A drop at (300, 200) makes the corner (288, 188), stored as (110, 72).
  const ui::Point corner{300 - emap::kDropOffset, 200 - emap::kDropOffset};
  EXPECT_EQ(corner, (ui::Point{288, 188}));
  EXPECT_EQ(emap::MapFromView(corner, {0, 0}, {200, 130}, kLoadZoom), (ui::Point{110, 72}));
  // Scrolled views add the scroll position before mapping back.
  EXPECT_EQ(emap::MapFromView({100, 20}, {300, 40}, {0, 0}, kToggledZoom), (ui::Point{400, 60}));
  // Level 0 maps nothing (no division by zero).
  EXPECT_EQ(emap::MapFromView({100, 20}, {0, 0}, {0, 0}, 0), (ui::Point{0, 0}));
}

TEST(MapGeometry, VisiblePictureRectPerAxis) {
  // Fits: the picture's own extent.
  EXPECT_EQ(emap::VisiblePictureRect({1200, 900}, {200, 130, 1000, 770}, {800, 640}),
            (ui::Rect{200, 130, 1000, 770}));
  // Larger in both: the client area.
  EXPECT_EQ(emap::VisiblePictureRect({600, 400}, {0, 0, 1000, 800}, {1000, 800}), (ui::Rect{0, 0, 600, 400}));
  // Wider only: the client's width, the picture's height.
  EXPECT_EQ(emap::VisiblePictureRect({600, 900}, {0, 50, 1000, 850}, {1000, 800}), (ui::Rect{0, 50, 600, 850}));
}

TEST(MapGeometry, DragStepsKeepThePicturePartOnTheMap) {
  const ui::Rect visible{200, 130, 1000, 770};
  const int frame = 24;  // one of the three frames of the icon picture
  struct Case {
    ui::Rect step;
    bool accepted;
  };
  const Case cases[] = {
      {{200, 130, 400, 170}, true},    // at the top-left corner
      {{199, 130, 399, 170}, false},   // one pixel off on the left
      {{200, 129, 400, 169}, false},   // one off at the top
      {{975, 300, 1175, 340}, true},   // the label may stick out to the right
      {{976, 300, 1176, 340}, false},  // the picture part may not
      {{500, 729, 700, 769}, true},    // bottom just inside
      {{500, 730, 700, 770}, false},   // bottom on the edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emap::AcceptsDragStep(c.step, visible, frame), c.accepted) << c.step.left << "," << c.step.top;
  }
}

TEST(MapGeometry, ScrollToAnIconPastTheEdgeOnlyWhenThePictureIsLarger) {
  const ui::Rect client{0, 0, 600, 400};
  // Beyond the right edge: it comes to the middle.
  EXPECT_EQ(emap::ScrollToIcon({900, 100}, client, {1000, 800}), (ui::Point{600, 0}));
  // Beyond both edges.
  EXPECT_EQ(emap::ScrollToIcon({900, 700}, client, {1000, 800}), (ui::Point{600, 500}));
  // Inside: back to the origin.
  EXPECT_EQ(emap::ScrollToIcon({100, 100}, client, {1000, 800}), (ui::Point{0, 0}));
  // A picture that fits: no scrolling at all.
  EXPECT_FALSE(emap::ScrollToIcon({900, 100}, client, {500, 300}).has_value());
}

}  // namespace
