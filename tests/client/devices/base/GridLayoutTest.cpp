/*
 * Checks how an area is divided into preview cells for the supported split counts. The helper
 * Layout runs the function on a full-size buffer and cuts the result to the count. One test proves
 * the tiling for each count in its list through general properties, and the others fix exact
 * rectangles, margins and refused counts.
 */
#include "client/devices/base/GridLayout.h"

#include <gtest/gtest.h>

#include <vector>

using platform::sys::Rect;

namespace {

const int kNoMargins[4] = {0, 0, 0, 0};
const int kGridMargins[4] = {2, 2, 2, 2};

std::vector<Rect> Layout(int count, const Rect& area, const int margins[4] = kNoMargins) {
  // The buffer has room for the largest split whatever the count, and is cut to the cells in use
  // afterwards.
  std::vector<Rect> cells(kMaxPreviewCells);
  EXPECT_TRUE(LayoutPreviewGrid(area.left, area.top, area.right, area.bottom, count, cells.data(), margins));
  cells.resize(count);
  return cells;
}

long Area(const Rect& r) { return static_cast<long>(r.Width()) * r.Height(); }

bool Overlap(const Rect& a, const Rect& b) {
  // Right and bottom edges are exclusive, so cells that only share an edge do not overlap.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Every split count tiles the area exactly: no gaps, no overlaps, nothing
// outside, whatever the remainders of the integer division.
TEST(LayoutPreviewGrid, EverySplitTilesTheAreaExactly) {
  // One plain area, one that is offset and has the odd size 1003 x 711, and one so small that 64
  // cells get just 8 x 8 pixels each.
  const Rect areas[] = {{0, 0, 1000, 700}, {10, 20, 1013, 731}, {0, 0, 64, 64}};
  for (int count : {1, 4, 9, 10, 13, 16, 25, 36, 49, 64}) {
    for (const Rect& area : areas) {
      const std::vector<Rect> cells = Layout(count, area);
      long total = 0;
      for (int i = 0; i < count; ++i) {
        EXPECT_GE(cells[i].left, area.left);
        EXPECT_GE(cells[i].top, area.top);
        EXPECT_LE(cells[i].right, area.right);
        EXPECT_LE(cells[i].bottom, area.bottom);
        EXPECT_FALSE(cells[i].IsEmpty()) << count << " cell " << i;
        total += Area(cells[i]);
        for (int j = i + 1; j < count; ++j) EXPECT_FALSE(Overlap(cells[i], cells[j])) << count << ": " << i << "/" << j;
      }
      // The cells lie inside the area and do not overlap, so a sum equal to the whole area leaves
      // no room for a gap.
      EXPECT_EQ(total, Area(area)) << "split " << count;
    }
  }
}

TEST(LayoutPreviewGrid, SquareSplitsGiveRemaindersToTheLastRowAndColumn) {
  const std::vector<Rect> cells = Layout(9, {0, 0, 100, 50});
  // 100 / 3 is 33 and 50 / 3 is 16, so the last column runs from 66 to 100 (34 wide) and the last
  // row from 32 to 50 (18 high).
  EXPECT_EQ(cells[0], (Rect{0, 0, 33, 16}));
  EXPECT_EQ(cells[2], (Rect{66, 0, 100, 16}));
  EXPECT_EQ(cells[6], (Rect{0, 32, 33, 50}));
  EXPECT_EQ(cells[8], (Rect{66, 32, 100, 50}));
}

TEST(LayoutPreviewGrid, TenAndThirteenUseSpansOfTheFiveByFiveGrid) {
  const Rect area{0, 0, 500, 500};  // cells of 100 x 100
  const std::vector<Rect> ten = Layout(10, area);
  // The large cell spans 4 x 4 of the 25 grid cells. The other nine fill the right column
  // downwards and then the bottom row from left to right.
  EXPECT_EQ(ten[0], (Rect{0, 0, 400, 400}));
  EXPECT_EQ(ten[1], (Rect{400, 0, 500, 100}));
  EXPECT_EQ(ten[3], (Rect{400, 200, 500, 300}));
  EXPECT_EQ(ten[4], (Rect{400, 300, 500, 400}));
  EXPECT_EQ(ten[5], (Rect{0, 400, 100, 500}));
  EXPECT_EQ(ten[9], (Rect{400, 400, 500, 500}));

  const std::vector<Rect> thirteen = Layout(13, area);
  // Four cells of 2 x 2 and nine single ones make up the 25 grid cells.
  EXPECT_EQ(thirteen[0], (Rect{0, 0, 200, 200}));
  EXPECT_EQ(thirteen[1], (Rect{200, 0, 400, 200}));
  EXPECT_EQ(thirteen[2], (Rect{400, 0, 500, 100}));
  EXPECT_EQ(thirteen[4], (Rect{0, 200, 200, 400}));
  EXPECT_EQ(thirteen[5], (Rect{200, 200, 400, 400}));
  EXPECT_EQ(thirteen[7], (Rect{400, 300, 500, 400}));
  EXPECT_EQ(thirteen[12], (Rect{400, 400, 500, 500}));
}

TEST(LayoutPreviewGrid, MarginsShrinkEveryCell) {
  const std::vector<Rect> cells = Layout(4, {0, 0, 200, 100}, kGridMargins);
  // The cell without margins is 100 x 50, and each side moves in by 2.
  EXPECT_EQ(cells[0], (Rect{2, 2, 98, 48}));
  EXPECT_EQ(cells[3], (Rect{102, 52, 198, 98}));
}

TEST(LayoutPreviewGrid, RefusesCountsWithoutALayout) {
  Rect cells[kMaxPreviewCells];
  for (int count : {0, 2, 7, 65, -1}) {
    EXPECT_FALSE(LayoutPreviewGrid(0, 0, 100, 100, count, cells, kNoMargins)) << count;
  }
}

}  // namespace
