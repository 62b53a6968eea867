#pragma once
// The week of a record schedule and the arithmetic of the week-hour grid that
// shows it: which cell a point hits, which cells a drag selects, and how the
// selected hours toggle. The grid window calls these plain functions; they
// need no window.
//
// The week is 168 characters '0' (off) or '1' (on), index day * 24 + hour,
// day 0 Sunday. Grid cells are 1-based: column 1..24 is hour 0..23 and row
// 1..7 is Sunday..Saturday; column 0 is the header column (the day names) and
// row 0 the header row (the hours).
#include <string>
#include <string_view>

#include "platform/ui/Gdi.h"
#include "platform/ui/WinDefs.h"

inline constexpr int kGridColumns = 24;
inline constexpr int kGridRows = 7;
inline constexpr int kWeekHours = kGridColumns * kGridRows;

struct GridCell {
  int column = -1;
  int row = -1;
  bool operator==(const GridCell&) const = default;
};

// The client area of the grid and its header sizes, in pixels.
struct GridGeometry {
  int width = 0;
  int height = 0;
  int headerWidth = 60;
  int headerHeight = 20;
  int columns = kGridColumns;
  int rows = kGridRows;

  // (width - header) / count, at least 1 so that a grid squeezed below its
  // headers still hit-tests.
  int CellWidth() const;
  int CellHeight() const;
  // The pixels of a cell (column and row 1-based), of a header cell (one of
  // them 0) or of the corner (both 0).
  ui::Rect CellRect(int column, int row) const;
};

// The cell under a point: column 0 left of the header width, else
// (x - header) / cell width + 1 kept within 0..columns; the row likewise.
GridCell GridHitTest(const GridGeometry& geometry, ui::Point point);

// The cells a drag covers, both ends included, in order.
struct GridSelection {
  int firstColumn = 1;
  int firstRow = 1;
  int lastColumn = 1;
  int lastRow = 1;
  bool Contains(int column, int row) const {
    return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
  }
  int CellCount() const { return (lastColumn - firstColumn + 1) * (lastRow - firstRow + 1); }
  bool operator==(const GridSelection&) const = default;
};

// From the drag's start and current cells: the start counts from 1 at least;
// a drag that began in the header column reaches the last column, one that
// began in the header row the last row; otherwise the current cell ends it,
// also at least 1 (a drag that ends in a header stops at the first hour or
// day).
GridSelection GridSelectionOf(GridCell start, GridCell current, int columns = kGridColumns, int rows = kGridRows);

// The week of a stored schedule text: 168 '0', then '1' wherever the text
// holds '1' within its length and the first 168 characters; any other
// character is an hour off.
std::string WeekFromStored(std::string_view stored);

// Toggles every hour of the selection in the week (a '1' becomes '0', anything
// else '1'); cells outside 1..24 x 1..7 are left alone.
void ToggleWeekHours(std::string& week, const GridSelection& selection);

// Whether the week records at that cell.
bool WeekHourOn(const std::string& week, int column, int row);

// The cell colours of the grid.
inline constexpr ui::COLORREF kHourOnColor = ui::RGB(0, 0, 125);
inline constexpr ui::COLORREF kHourOffColor = ui::RGB(255, 255, 255);

// The window that shows a week, as the week's model needs it: the drag's
// selection to read, each cell's colour to set, and a repaint. The time grid
// (TimeGrid.h) is that window.
class IWeekGridView {
 public:
  virtual GridSelection GetSelection() const = 0;
  // One cell's colour (row 1..7, column 1..24); no repaint.
  virtual void SetCellColor(int row, int column, ui::COLORREF color) = 0;
  // Repaints the cells once the window exists.
  virtual void RepaintCells() = 0;

 protected:
  ~IWeekGridView() = default;
};

// The model of one week, painted by its grid window.
class CSchedule {
 public:
  CSchedule();
  virtual ~CSchedule() = default;

  void SetGridWindow(IWeekGridView* grid) { grid_ = grid; }
  IWeekGridView* GridWindow() const { return grid_; }

  const std::string& Week() const { return week_; }
  // Every hour off, then the stored text as WeekFromStored reads it.
  void LoadWeek(std::string_view stored);

  // Toggles every cell of the grid's current selection in the model and in
  // the grid, then repaints the grid.
  void ToggleSelection();
  // Every grid cell takes its colour from the model; repaints.
  void Refresh();

 private:
  IWeekGridView* grid_ = nullptr;  // not owned
  std::string week_;
};
