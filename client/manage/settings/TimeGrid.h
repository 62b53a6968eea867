#pragma once
// The week-hour grid: 7 day rows of 24 hour cells under a header row of hours
// and beside a header column of day names. The user drags a rectangle with
// the left button (the mouse captured meanwhile); `CAlarmTimeGrid` toggles
// the hours of its schedule when the button comes up. Painted double-buffered
// in the system's colours of the grid. User-interface thread only.
#include <array>
#include <string>

#include "client/manage/settings/Schedule.h"
#include "platform/ui/Window.h"

class CTimeGrid : public ui::Window, public IWeekGridView {
 public:
  // The header texts follow the application's language.
  CTimeGrid();

  // One cell's colour (row 1..7, column 1..24; others are ignored); no repaint.
  void SetCellColor(int row, int column, ui::COLORREF color) override;
  ui::COLORREF GetCellColor(int row, int column) const;
  void SetHeaderWidth(int pixels) { headerWidth_ = pixels; }
  int GetHeaderWidth() const { return headerWidth_; }
  int GetHeaderHeight() const { return headerHeight_; }
  void SetSelectColor(ui::COLORREF color) { selectColor_ = color; }
  ui::COLORREF GetSelectColor() const { return selectColor_; }

  // The drag's start cell, at least 1.
  int GetSelStartCol() const;
  int GetSelStartRow() const;
  // The last column: all of them when the drag began in the header column,
  // else the current cell's, at least 1; the last row likewise.
  int GetSelEndCol() const;
  int GetSelEndRow() const;
  // The rectangle of those four, in order.
  GridSelection GetSelection() const override;
  void RepaintCells() override;
  bool IsDragging() const { return dragging_ != 0; }

  // The cell under a point of the client area.
  GridCell HitTest(int x, int y) const;
  GridGeometry Geometry() const;

  // The header texts: entry 0 of each is never drawn.
  const std::string& ColumnHeader(int index) const { return columnHeaders_[static_cast<std::size_t>(index)]; }
  const std::string& RowHeader(int index) const { return rowHeaders_[static_cast<std::size_t>(index)]; }

  static constexpr ui::COLORREF kHeaderColor = ui::RGB(184, 185, 188);
  static constexpr ui::COLORREF kHeaderTextColor = ui::RGB(0, 0, 0);
  static constexpr ui::COLORREF kGridLineColor = ui::RGB(192, 128, 0);
  static constexpr ui::COLORREF kDefaultSelectColor = ui::RGB(128, 0, 0);

 protected:
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  // The grid's window class takes no double clicks: a quick second press is
  // a press like the first.
  void OnLButtonDblClk(ui::UINT flags, ui::Point point) override { OnLButtonDown(flags, point); }

 private:
  void PaintHeader(ui::Dc& dc, const ui::Rect& cell, const std::string& text, bool withText) const;

  int rows_ = kGridRows;
  int columns_ = kGridColumns;
  std::array<std::string, kGridColumns + 1> columnHeaders_;
  std::array<std::string, kGridRows + 1> rowHeaders_;
  int headerWidth_ = 60;
  int headerHeight_ = 20;
  std::array<ui::COLORREF, kWeekHours> cellColors_;
  ui::COLORREF selectColor_ = kDefaultSelectColor;
  GridCell dragStart_;
  GridCell dragCurrent_;
  int dragging_ = 0;
};

// The grid of a schedule: releasing the button toggles the selected hours of
// its model.
class CAlarmTimeGrid : public CTimeGrid {
 public:
  void SetSchedule(CSchedule* schedule) { schedule_ = schedule; }

 protected:
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;

 private:
  CSchedule* schedule_ = nullptr;  // not owned
};
