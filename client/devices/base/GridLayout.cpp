#include "client/devices/base/GridLayout.h"

using platform::sys::Rect;

void SplitRectGrid(Rect* cells, const Rect& area, int rows, int columns) {
  const int width = area.Width() / columns;
  const int height = area.Height() / rows;
  for (int i = 0; i < rows * columns; ++i) {
    const int row = i / columns;
    const int column = i % columns;
    Rect& cell = cells[i];
    cell.left = area.left + column * width;
    cell.top = area.top + row * height;
    cell.right = column == columns - 1 ? area.right : cell.left + width;
    cell.bottom = row == rows - 1 ? area.bottom : cell.top + height;
  }
}

void GetGridCell(Rect& out, int first, int last, const Rect* cells) {
  out.left = cells[first].left;
  out.top = cells[first].top;
  out.right = cells[last].right;
  out.bottom = cells[last].bottom;
}

namespace {

// A window's place in the 5 x 5 grid of the irregular layouts: the span
// from cell `first` to cell `last`.
struct Span {
  int first;
  int last;
};

// Ten windows: one large window over 4 x 4 cells, a right column of three
// and a bottom row of six.
constexpr Span kTenLayout[10] = {{0, 18}, {4, 4}, {9, 9}, {14, 14}, {19, 19},
                                 {20, 20}, {21, 21}, {22, 22}, {23, 23}, {24, 24}};

// Thirteen windows: four 2 x 2 blocks, a right column and a bottom row.
constexpr Span kThirteenLayout[13] = {{0, 6},   {2, 8},   {4, 4},   {9, 9},   {10, 16}, {12, 18}, {14, 14},
                                      {19, 19}, {20, 20}, {21, 21}, {22, 22}, {23, 23}, {24, 24}};

int SquareSide(int count) {
  for (int side = 1; side <= 8; ++side) {
    if (side * side == count) return side;
  }
  return 0;
}

}  // namespace

bool LayoutPreviewGrid(int left, int top, int right, int bottom, int count, Rect* cells, const int margins[4]) {
  const Rect area{left, top, right, bottom};
  if (count == 10 || count == 13) {
    Rect grid[25];
    SplitRectGrid(grid, area, 5, 5);
    const Span* spans = count == 10 ? kTenLayout : kThirteenLayout;
    for (int i = 0; i < count; ++i) GetGridCell(cells[i], spans[i].first, spans[i].last, grid);
  } else {
    const int side = SquareSide(count);
    if (side == 0) return false;
    SplitRectGrid(cells, area, side, side);
  }
  for (int i = 0; i < count; ++i) {
    cells[i].left += margins[0];
    cells[i].top += margins[1];
    cells[i].right -= margins[2];
    cells[i].bottom -= margins[3];
  }
  return true;
}
