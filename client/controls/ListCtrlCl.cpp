/*
 * Draws the cells of a report list and its header, both with the same alignment codes.
 * InsertColumn records heading and code in header_, the setters change its look, and ApplyHeader
 * hands the look to the framework's header. The header is then painted through a callback into
 * CHeaderCtrlCl::Paint, the rows through DrawItem. Settings made before the window exists are kept
 * and take effect in OnCreate.
 */
#include "client/controls/ListCtrlCl.h"

#include <algorithm>

#include "platform/sys/TextLimit.h"

namespace {

// Serves the headings and the cells. The font is built anew at each use, so a changed size needs
// no cached font replaced.
ui::Font HeadingFont(int height, int width) {
  ui::LogFont log;
  log.height = height;
  log.width = width;
  log.weight = ui::FW_DONTCARE;
  log.charSet = ui::ANSI_CHARSET;
  log.faceName = "宋体";
  return ui::Font(log);
}

}  // namespace

// --- CHeaderCtrlCl -------------------------------------------------------------------

char CHeaderCtrlCl::AlignmentOf(int column) const {
  // The 0 returned here is not the character '0' for left; AlignText finds no case for it and
  // centres the text.
  if (column < 0 || column >= static_cast<int>(alignments.size())) return 0;
  return alignments[static_cast<std::size_t>(column)];
}

ui::UINT CHeaderCtrlCl::AlignText(char code, ui::Rect& rect) {
  switch (code) {
    case kLeft:
      rect.left += 3;
      return ui::DT_LEFT;
    case kRight:
      rect.right -= 3;
      return ui::DT_RIGHT;
    default:
      return ui::DT_CENTER;
  }
}

void CHeaderCtrlCl::Paint(ui::Dc& dc, int column, const ui::Rect& rect) const {
  // One pixel row at a time from the start colour down, each channel
  // dropping by the step and stopping at 0; every item starts again.
  int r = red;
  int g = green;
  int b = blue;
  for (int y = rect.top; y < rect.bottom; ++y) {
    // Starting at left + 1 leaves the item's first column unpainted by the gradient. With the
    // default red of 171 and step 8, the 22nd row has 3 and the next ones 0, while green and blue
    // go on falling.
    dc.FillSolidRect(ui::Rect{rect.left + 1, y, rect.right, y + 1}, ui::RGB(r, g, b));
    r = std::max(0, r - step);
    g = std::max(0, g - step);
    b = std::max(0, b - step);
  }
  // The part right of the last item comes as -1 and gets the gradient only.
  if (column < 0 || column >= static_cast<int>(headings.size())) return;
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(textColor);
  dc.SelectFont(HeadingFont(fontHeight, fontWidth));
  ui::Rect text = rect;
  const ui::UINT format = AlignText(AlignmentOf(column), text);
  // Both edges move by the same amount, so the text rectangle keeps its height: an item 25 high
  // with font height 15 moves it down by 5.
  const int down = (rect.Height() - fontHeight) / 2;
  text.top += down;
  text.bottom += down;
  dc.DrawText(headings[static_cast<std::size_t>(column)], text, format);
}

// --- CListCtrlCl -----------------------------------------------------------------------

CListCtrlCl::CListCtrlCl() = default;
CListCtrlCl::~CListCtrlCl() = default;

int CListCtrlCl::OnCreate() {
  const int result = ui::ListView::OnCreate();
  if (result == -1) return result;
  // Without this style the list would draw its rows itself instead of calling DrawItem.
  ModifyStyle(0, ui::LVS_OWNERDRAWFIXED);
  ApplyHeader();
  return result;
}

void CListCtrlCl::ApplyHeader() {
  if (!IsWindow()) return;
  // The callback reads header_ at paint time, so it shows later changes without being installed
  // again. It holds this list's address and is valid only as long as the list.
  SetHeaderPaint([this](ui::Dc& dc, int column, const ui::Rect& rect) { header_.Paint(dc, column, rect); });
  // The factor is applied to the framework's default height, not to the present one, so repeated
  // calls do not add up: 20 with factor 1.5 gives 30 each time.
  ui::ListView::SetHeaderHeight(header_.LayoutHeight(GetHeaderDefaultHeight()));
}

int CListCtrlCl::InsertColumn(int column, const std::string& heading, int format, int width, int subItem) {
  // Heading and code are appended, whatever `column` says, but looked up by column index when
  // painting. Columns are therefore inserted from left to right.
  header_.headings.push_back(heading);
  header_.alignments.push_back(format == ui::LVCFMT_LEFT    ? CHeaderCtrlCl::kLeft
                               : format == ui::LVCFMT_RIGHT ? CHeaderCtrlCl::kRight
                                                            : CHeaderCtrlCl::kCentre);
  const int index = ui::ListView::InsertColumn(column, heading, format, width, subItem);
  // The header's height follows its items, as the system's layout measures
  // it every time: a list made before its first column would keep none.
  ApplyHeader();
  return index;
}

void CListCtrlCl::SetRowHeight(int height) {
  rowHeight_ = height;
  // As the system's list, the rows are measured again when the list hears
  // that its position changed.
  if (IsWindow()) SendMessage(ui::WM_WINDOWPOSCHANGED, 0, 0);
}

void CListCtrlCl::SetHeaderBkColor(int red, int green, int blue, int step) {
  header_.red = red;
  header_.green = green;
  header_.blue = blue;
  header_.step = step;
  ApplyHeader();
}

void CListCtrlCl::SetHeaderHeight(float factor) {
  header_.heightFactor_ = factor;
  ApplyHeader();
}

void CListCtrlCl::SetHeaderFontHW(int height, int width) {
  header_.fontHeight = height;
  header_.fontWidth = width;
  ApplyHeader();
}

void CListCtrlCl::SetHeaderTextColor(ui::COLORREF color) {
  header_.textColor = color;
  ApplyHeader();
}

void CListCtrlCl::SetTextColor(ui::COLORREF color) {
  // DrawItem uses this copy for the rows that are not selected.
  textColor_ = color;
  ui::ListView::SetTextColor(color);
}

void CListCtrlCl::SetFontHW(int height, int width) {
  fontHeight_ = height;
  fontWidth_ = width;
  if (IsWindow()) Invalidate();
}

void CListCtrlCl::MeasureItem(ui::MEASUREITEMSTRUCT* record) {
  // Until SetRowHeight gives a height above 0, the record keeps the height it came with.
  if (record != nullptr && rowHeight_ > 0) record->itemHeight = static_cast<ui::UINT>(rowHeight_);
}

ui::COLORREF CListCtrlCl::RowBkColor(int) const { return GetBkColor(); }

void CListCtrlCl::DrawItem(ui::DRAWITEMSTRUCT* record) {
  if (record == nullptr || record->hDC == nullptr) return;
  ui::Dc& dc = *record->hDC;
  const int row = static_cast<int>(record->itemID);
  const int guiFontHeight = ui::Font().Metrics().height;
  const ui::Font cellFont = HeadingFont(fontHeight_, fontWidth_);
  for (int column = 0; column < GetColumnCount(); ++column) {
    ui::Rect label;
    if (!GetSubItemRect(row, column, ui::LVIR_LABEL, label)) break;
    const std::string cell = GetItemText(row, column);
    const std::string text(platform::sys::CutUtf8(cell, 255));  // the system's list gives at most 255
    ui::Rect fill = label;
    // Only the fill is widened, to cover the two pixels left of the first label; the text is
    // placed from the label itself.
    if (column == 0) fill.left -= 2;
    const bool selected = (record->itemState & ui::ODS_SELECTED) != 0;
    // Each cell is filled before its text is drawn, so nothing of an earlier text or selection
    // shows through.
    dc.FillSolidRect(fill, selected ? ui::GetSysColor(ui::COLOR_HIGHLIGHT) : RowBkColor(row));
    ui::Rect place = label;
    const ui::UINT format = CHeaderCtrlCl::AlignText(header_.AlignmentOf(column), place);
    const int down = (label.Height() - guiFontHeight) / 2;
    place.top += down;
    place.bottom += down;
    dc.SetBkMode(ui::TRANSPARENT);
    // On the selection's colour the row's own text colour (navy in the
    // playlist) would not be read.
    dc.SetTextColor(selected ? ui::GetSysColor(ui::COLOR_HIGHLIGHTTEXT) : textColor_);
    dc.SelectFont(cellFont);
    dc.DrawText(text, place, format);
  }
}
