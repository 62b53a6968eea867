/*
 * Draws the week as a grid of hour cells and turns mouse drags into a selection of them. The
 * button handlers and the mouse move record a start cell and a current cell, from which
 * GetSelection derives the rectangle; painting shows it in the selection colour only while the
 * drag lasts. Cell colours are set from outside through SetCellColor and stay until set again.
 * CAlarmTimeGrid adds the step that hands the finished drag to its schedule.
 */
#include "client/manage/settings/TimeGrid.h"

#include <algorithm>

#include "client/controls/MemDC.h"
#include "client/devices/app/AppServices.h"
#include "platform/ui/Dc.h"

namespace {

// Moves each channel halfway to 255: the header's 184 becomes (184 + 255) / 2 = 219. Darker halves
// it to 92.
ui::COLORREF Lighter(ui::COLORREF c) {
  return ui::RGB((ui::GetRValue(c) + 255) / 2, (ui::GetGValue(c) + 255) / 2, (ui::GetBValue(c) + 255) / 2);
}

ui::COLORREF Darker(ui::COLORREF c) { return ui::RGB(ui::GetRValue(c) / 2, ui::GetGValue(c) / 2, ui::GetBValue(c) / 2); }

ui::Font HeaderFont() {
  ui::LogFont log;
  log.height = 14;
  log.width = 7;
  log.charSet = ui::ANSI_CHARSET;
  log.faceName = "宋体";
  return ui::Font(log);
}

}  // namespace

CTimeGrid::CTimeGrid() {
  const AppServices& app = GetAppServices();
  columnHeaders_[0] = app.BuiltInText("小时", "Hour", "Hora");
  // Entry 0 belongs to the corner, so hour 0 sits at index 1 and hour 23 at index 24, matching the
  // grid's column numbers.
  for (int hour = 0; hour < kGridColumns; ++hour) columnHeaders_[static_cast<std::size_t>(hour + 1)] = std::to_string(hour);
  static const char* const kChineseDays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  static const char* const kEnglishDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kPortugueseDays[] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"};
  rowHeaders_[0] = app.BuiltInText("星期", "Week", "Semana");
  for (int day = 0; day < kGridRows; ++day) {
    rowHeaders_[static_cast<std::size_t>(day + 1)] =
        app.BuiltInText(kChineseDays[day], kEnglishDays[day], kPortugueseDays[day]);
  }
  cellColors_.fill(ui::RGB(255, 255, 255));
}

void CTimeGrid::SetCellColor(int row, int column, ui::COLORREF color) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return;
  // Cells are stored row by row and numbered from 1: row 2, column 3 is (2 - 1) * 24 + 3 - 1 = 26.
  // The check above keeps header cells and outside positions from reaching the array.
  cellColors_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)] = color;
}

ui::COLORREF CTimeGrid::GetCellColor(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return ui::CLR_INVALID;
  return cellColors_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
}

int CTimeGrid::GetSelStartCol() const { return std::max(dragStart_.column, 1); }
int CTimeGrid::GetSelStartRow() const { return std::max(dragStart_.row, 1); }
// A drag that starts in the header column takes whole rows: pressing on the header of row 3
// selects columns 1 to 24 of that row. The end may lie before the start when the user drags
// backwards.
int CTimeGrid::GetSelEndCol() const { return dragStart_.column <= 0 ? columns_ : std::max(dragCurrent_.column, 1); }
int CTimeGrid::GetSelEndRow() const { return dragStart_.row <= 0 ? rows_ : std::max(dragCurrent_.row, 1); }

GridSelection CTimeGrid::GetSelection() const { return GridSelectionOf(dragStart_, dragCurrent_, columns_, rows_); }

void CTimeGrid::RepaintCells() {
  // Colours can be set before the window exists; there is nothing to invalidate then.
  if (IsWindow()) Invalidate(false);
}

GridGeometry CTimeGrid::Geometry() const {
  const ui::Rect client = GetClientRect();
  GridGeometry geometry;
  geometry.width = client.Width();
  geometry.height = client.Height();
  geometry.headerWidth = headerWidth_;
  geometry.headerHeight = headerHeight_;
  geometry.columns = columns_;
  geometry.rows = rows_;
  return geometry;
}

GridCell CTimeGrid::HitTest(int x, int y) const { return GridHitTest(Geometry(), ui::Point{x, y}); }

void CTimeGrid::OnLButtonDown(ui::UINT, ui::Point point) {
  // With the capture, moves and the release reach the grid even when the pointer has left it, so
  // the drag gets its end.
  SetCapture();
  dragging_ = 1;
  // Both ends start on the pressed cell, so a plain click selects that one cell, or a whole row or
  // column when it lands on a header.
  dragStart_ = dragCurrent_ = HitTest(point.x, point.y);
  Invalidate(false);
}

void CTimeGrid::OnMouseMove(ui::UINT flags, ui::Point point) {
  // The flags must be exactly the left button: while Ctrl, Shift or another button is also down,
  // the rectangle stays as it was.
  if (dragging_ == 0 || flags != ui::MK_LBUTTON) return;
  dragCurrent_ = HitTest(point.x, point.y);
  Invalidate(false);
}

void CTimeGrid::OnLButtonUp(ui::UINT, ui::Point) {
  ReleaseCapture();
  // Only the flag is cleared. The start and current cells stay, so GetSelection still gives the
  // finished rectangle after the release.
  dragging_ = 0;
  Invalidate(false);
}

bool CTimeGrid::OnEraseBkgnd(ui::Dc&) { return true; }  // the paint covers every pixel

void CTimeGrid::PaintHeader(ui::Dc& dc, const ui::Rect& cell, const std::string& text, bool withText) const {
  dc.FillSolidRect(cell, kHeaderColor);
  const ui::Pen light(ui::PS_SOLID, 1, Lighter(kHeaderColor));
  const ui::Pen dark(ui::PS_SOLID, 1, Darker(kHeaderColor));
  // Light left and top edges with dark right and bottom ones make the header look raised.
  ui::Pen old = dc.SelectPen(light);
  dc.MoveTo(cell.left, cell.bottom - 1);
  dc.LineTo(cell.left, cell.top);
  dc.LineTo(cell.right, cell.top);
  dc.SelectPen(dark);
  dc.MoveTo(cell.right - 1, cell.top);
  dc.LineTo(cell.right - 1, cell.bottom - 1);
  // LineTo leaves out its end point, so the line aims one pixel past the left edge to cover the
  // corner.
  dc.LineTo(cell.left - 1, cell.bottom - 1);
  dc.SelectPen(old);
  if (!withText) return;
  dc.SetTextColor(kHeaderTextColor);
  dc.SetBkColor(kHeaderColor);
  dc.SetBkMode(ui::OPAQUE);
  // The text starts 4 pixels in and must end before the dark edge. In a cell from 60 to 80, a text
  // 14 wide ends at 78 and fits; one 16 wide would end at 80 and goes the narrow way.
  if (cell.left + 4 + dc.GetTextExtent(text).cx <= cell.right - 1) {
    dc.TextOut(cell.left + 4, cell.top + 2, text);
    return;
  }
  // Too wide for its cell (two-digit hours in narrow columns, with the
  // desktop's font): centred in a font narrowed to fit, never over the
  // next cell's header.
  ui::Rect box{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
  ui::LogFont log = HeaderFont().Describe();
  ui::Font narrow = HeaderFont();
  const ui::Font before = dc.SelectFont(narrow);
  // Each round takes one off the font width, starting at 7, and selects the new font before
  // measuring again. The loop ends at width 1 even if the text is still too wide.
  while (log.width > 1 && dc.GetTextExtent(text).cx > box.Width()) {
    --log.width;
    narrow = ui::Font(log);
    dc.SelectFont(narrow);
  }
  dc.DrawText(text, box, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
  dc.SelectFont(before);
}

void CTimeGrid::OnPaint() {
  // Constructed before the empty check, so the paint request is answered even when there is
  // nothing to draw.
  ui::PaintDc paint(*this);
  const ui::Rect client = GetClientRect();
  if (client.IsEmpty()) return;
  CMemDC dc(paint, &client);
  const GridGeometry geometry = Geometry();
  dc.FillSolidRect(client, ui::RGB(255, 255, 255));

  const ui::Font font = HeaderFont();
  // PaintHeader measures and draws with the font selected here, so this must come before the
  // header loops.
  const ui::Font oldFont = dc.SelectFont(font);
  PaintHeader(dc, geometry.CellRect(0, 0), "", false);
  for (int row = 1; row <= rows_; ++row) {
    PaintHeader(dc, geometry.CellRect(0, row), rowHeaders_[static_cast<std::size_t>(row)], true);
  }
  for (int column = 1; column <= columns_; ++column) {
    PaintHeader(dc, geometry.CellRect(column, 0), columnHeaders_[static_cast<std::size_t>(column)], true);
  }
  dc.SelectFont(oldFont);

  const GridSelection selection = GetSelection();
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column) {
      const ui::Rect cell = geometry.CellRect(column, row);
      // Leaves out the cell's left and top pixel lines, which the grid lines drawn afterwards
      // occupy.
      const ui::Rect inner{cell.left + 1, cell.top + 1, cell.right, cell.bottom};
      const bool selected = dragging_ != 0 && selection.Contains(column, row);
      dc.FillSolidRect(inner, selected ? selectColor_ : GetCellColor(row, column));
    }
  }

  const ui::Pen line(ui::PS_SOLID, 1, kGridLineColor);
  const ui::Pen oldPen = dc.SelectPen(line);
  // Lines run along the top of each row and the left of each column, starting at the headers' edge
  // so that they do not cross them.
  for (int row = 1; row <= rows_; ++row) {
    const int y = geometry.CellRect(1, row).top;
    dc.MoveTo(headerWidth_, y);
    dc.LineTo(client.right, y);
  }
  for (int column = 1; column <= columns_; ++column) {
    const int x = geometry.CellRect(column, 1).left;
    dc.MoveTo(x, headerHeight_);
    dc.LineTo(x, client.bottom);
  }
  dc.SelectPen(oldPen);
}

void CAlarmTimeGrid::OnLButtonUp(ui::UINT flags, ui::Point point) {
  // The base class goes first: it ends the drag, so later paints show the cells' own colours,
  // while the selection remains readable for the toggle. Without a schedule the drag has no
  // further effect.
  CTimeGrid::OnLButtonUp(flags, point);
  if (schedule_ != nullptr) schedule_->ToggleSelection();
}
