/*
 * Turns pixels into grid cells, drags into cell ranges, and ranges into flipped characters of the
 * week text. CSchedule owns that text and colours the attached grid from it, so the text decides
 * and the grid only mirrors it. With no grid attached, loading still works, while toggling and
 * refreshing do nothing.
 */
#include "client/manage/settings/Schedule.h"

#include <algorithm>

// A width of 800 with a 60-pixel header gives 740 / 24 = 30 and leaves 20 pixels over at the
// right. The inner max prevents a division by zero when there are no columns.
int GridGeometry::CellWidth() const { return std::max(1, (width - headerWidth) / std::max(1, columns)); }

int GridGeometry::CellHeight() const { return std::max(1, (height - headerHeight) / std::max(1, rows)); }

// With those sizes column 3 spans 60 + 2 * 30 = 120 to 150.
ui::Rect GridGeometry::CellRect(int column, int row) const {
  const int left = column == 0 ? 0 : headerWidth + (column - 1) * CellWidth();
  const int right = column == 0 ? headerWidth : left + CellWidth();
  const int top = row == 0 ? 0 : headerHeight + (row - 1) * CellHeight();
  const int bottom = row == 0 ? headerHeight : top + CellHeight();
  return ui::Rect{left, top, right, bottom};
}

GridCell GridHitTest(const GridGeometry& geometry, ui::Point point) {
  GridCell cell;
  // The inverse of CellRect: x = 125 gives 65 / 30 + 1 = 3. In the leftover strip x = 795 gives
  // 25, which the clamp turns into 24.
  cell.column = point.x < geometry.headerWidth
                    ? 0
                    : std::clamp((point.x - geometry.headerWidth) / geometry.CellWidth() + 1, 0, geometry.columns);
  cell.row = point.y < geometry.headerHeight
                 ? 0
                 : std::clamp((point.y - geometry.headerHeight) / geometry.CellHeight() + 1, 0, geometry.rows);
  return cell;
}

GridSelection GridSelectionOf(GridCell start, GridCell current, int columns, int rows) {
  const int startColumn = std::max(start.column, 1);
  const int startRow = std::max(start.row, 1);
  // A drag from column 0, row 3 to column 5, row 4 selects columns 1 to 24 of rows 3 and 4; one
  // from the corner selects the whole week. An unset start cell of -1 acts like a header.
  const int endColumn = start.column <= 0 ? columns : std::max(current.column, 1);
  const int endRow = start.row <= 0 ? rows : std::max(current.row, 1);
  GridSelection selection;
  // Sorting the ends lets a drag run leftwards or upwards.
  selection.firstColumn = std::min(startColumn, endColumn);
  selection.lastColumn = std::max(startColumn, endColumn);
  selection.firstRow = std::min(startRow, endRow);
  selection.lastRow = std::max(startRow, endRow);
  return selection;
}

std::string WeekFromStored(std::string_view stored) {
  std::string week(kWeekHours, '0');
  const std::size_t n = std::min<std::size_t>(stored.size(), kWeekHours);
  for (std::size_t i = 0; i < n; ++i) {
    if (stored[i] == '1') week[i] = '1';
  }
  return week;
}

namespace {

bool InWeek(int column, int row) { return column >= 1 && column <= kGridColumns && row >= 1 && row <= kGridRows; }

// Column 24 of row 1 is index 23 and column 1 of row 2 is 24. Check InWeek first: column 0 of row
// 1 would wrap to a huge index.
std::size_t WeekIndex(int column, int row) { return static_cast<std::size_t>((row - 1) * kGridColumns + column - 1); }

}  // namespace

void ToggleWeekHours(std::string& week, const GridSelection& selection) {
  // Brings the text to full length first, so every index that passes InWeek lies inside it.
  if (week.size() != static_cast<std::size_t>(kWeekHours)) week = WeekFromStored(week);
  for (int row = selection.firstRow; row <= selection.lastRow; ++row) {
    for (int column = selection.firstColumn; column <= selection.lastColumn; ++column) {
      if (!InWeek(column, row)) continue;
      char& hour = week[WeekIndex(column, row)];
      hour = hour == '1' ? '0' : '1';
    }
  }
}

bool WeekHourOn(const std::string& week, int column, int row) {
  return InWeek(column, row) && WeekIndex(column, row) < week.size() && week[WeekIndex(column, row)] == '1';
}

CSchedule::CSchedule() : week_(kWeekHours, '0') {}

// Does not repaint; the caller follows with Refresh.
void CSchedule::LoadWeek(std::string_view stored) { week_ = WeekFromStored(stored); }

void CSchedule::ToggleSelection() {
  if (grid_ == nullptr) return;
  const GridSelection selection = grid_->GetSelection();
  ToggleWeekHours(week_, selection);
  for (int row = selection.firstRow; row <= selection.lastRow; ++row) {
    for (int column = selection.firstColumn; column <= selection.lastColumn; ++column) {
      // The colour is read back from the week just toggled. Mind the argument order: the grid
      // takes row first, WeekHourOn column first.
      grid_->SetCellColor(row, column, WeekHourOn(week_, column, row) ? kHourOnColor : kHourOffColor);
    }
  }
  grid_->RepaintCells();
}

void CSchedule::Refresh() {
  if (grid_ == nullptr) return;
  for (int row = 1; row <= kGridRows; ++row) {
    for (int column = 1; column <= kGridColumns; ++column) {
      grid_->SetCellColor(row, column, WeekHourOn(week_, column, row) ? kHourOnColor : kHourOffColor);
    }
  }
  grid_->RepaintCells();
}
