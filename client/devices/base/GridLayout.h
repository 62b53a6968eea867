#pragma once
// Cell rectangles of the live preview grid's split layouts.
#include "platform/sys/Geometry.h"

inline constexpr int kMaxPreviewCells = 64;

// Splits `area` into rows x columns cells, numbered row by row; the last
// column and the last row take the remainders of the integer division.
void SplitRectGrid(platform::sys::Rect* cells, const platform::sys::Rect& area, int rows, int columns);

// The rectangle from the top-left corner of cell `first` to the bottom-right
// corner of cell `last`.
void GetGridCell(platform::sys::Rect& out, int first, int last, const platform::sys::Rect* cells);

// Fills `count` cell rectangles for a split of 1, 4, 9, 10, 13, 16, 25, 36, 49
// or 64 windows over the given area, each shrunk by the margins (left, top,
// right, bottom). Any other count fills nothing and returns false.
bool LayoutPreviewGrid(int left, int top, int right, int bottom, int count, platform::sys::Rect* cells,
                       const int margins[4]);
