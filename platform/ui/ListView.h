#pragma once
// The report list view: columns, rows with sub-items, item data, check boxes,
// full-row select, grid lines, owner-drawn fixed rows with a row height, a
// header with custom paint, images and sort marks, hit tests, comparator
// sort and redraw off and on. Notifications to the parent: NM_CLICK,
// NM_DBLCLK, NM_RCLICK (NMITEMACTIVATE; NM_RCLICK when the right button
// comes up, before WM_CONTEXTMENU, which a nonzero answer suppresses),
// LVN_ITEMCHANGED (NMLISTVIEW, also for check boxes), LVN_COLUMNCLICK.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Window.h"

namespace ui {

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  Point ptAction;
  std::intptr_t lParam = 0;
};

struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  Point ptAction;
};

// The state-image bits of a check box (LVN_ITEMCHANGED uNewState & LVIS_STATEIMAGEMASK).
inline constexpr UINT kStateUnchecked = 0x1000;
inline constexpr UINT kStateChecked = 0x2000;
inline constexpr int LVNI_ALL = 0;
inline constexpr int LVNI_SELECTED = 2;

// Negative when A comes first, as the system's comparator; a comparator that
// answers only 0 and 1 (1: A after B) sorts as well.
using ListCompare = std::function<int(std::intptr_t a, std::intptr_t b, std::intptr_t param)>;

class ListView : public Window {
 public:
  ListView();
  ~ListView() override;
  WidgetKind Kind() const override { return WidgetKind::ListView; }

  DWORD SetExtendedStyle(DWORD exStyle);
  DWORD GetExtendedStyle() const;

  // Columns.
  int InsertColumn(int column, const std::string& heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  bool DeleteColumn(int column);
  int GetColumnCount() const;
  bool SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;
  std::string GetColumnHeading(int column) const;

  // Rows.
  int InsertItem(int index, const std::string& text, int image = -1);
  bool SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  bool DeleteItem(int row);
  bool DeleteAllItems();
  int GetItemCount() const;
  bool SetItemData(int row, std::intptr_t data);
  std::intptr_t GetItemData(int row) const;
  bool SetItemImage(int row, int column, int image);
  bool SetCheck(int row, bool checked = true);
  bool GetCheck(int row) const;
  bool SetItemState(int row, UINT state, UINT mask);
  UINT GetItemState(int row, UINT mask) const;
  int GetNextItem(int start, int flags) const;
  int GetSelectionMark() const;
  bool EnsureVisible(int row);
  void SetTextColor(COLORREF color);
  void SetBkColor(COLORREF color);
  COLORREF GetBkColor() const;
  void SetImageList(const ImageList& images);  // small images of rows

  // Rows given on demand instead of stored, as the system's owner-data list:
  // the list has `count` rows and asks `text` for each cell it paints or is
  // asked for (GetItemText), holding nothing per row. The stored rows go;
  // DeleteAllItems or the next call ends the source. While it stands,
  // InsertItem fails and the row setters (texts, data, checks, images) change
  // nothing; selection, hit tests and geometry work as on stored rows.
  using ItemTextSource = std::function<std::string(int row, int column)>;
  bool SetItemSource(int count, ItemTextSource text);
  // The source's row count from now on, as the owner-data list's
  // SetItemCountEx: the rows before it stay where they are, with the scroll
  // position and the selection on them. False without a source.
  bool SetItemCountEx(int count);

  // Sorting with a comparator over the rows' item data.
  bool SortItems(const ListCompare& compare, std::intptr_t param);

  // Geometry in client coordinates. As with the system's list, the client
  // area holds the header at its top and the rows below it: the first row's
  // rectangle starts at the header's height, and hit tests on the header find
  // no row.
  int HitTest(Point point, UINT* flags = nullptr, int* subItem = nullptr) const;
  bool GetItemRect(int row, Rect& rect, int code) const;
  bool GetSubItemRect(int row, int column, int code, Rect& rect) const;
  int GetHeaderHeight() const;
  void SetHeaderHeight(int height);
  // The height the header takes by its own layout, whatever SetHeaderHeight set.
  int GetHeaderDefaultHeight() const;

  // Header: sort marks (HDF_SORTUP, HDF_SORTDOWN or 0), images from an image list.
  void SetHeaderSortMark(int column, int flags);
  int GetHeaderSortMark(int column) const;
  void SetHeaderImageList(const ImageList& images);
  void SetHeaderImage(int column, int image);  // -1 removes it
  int GetHeaderImage(int column) const;
  // Paints each header item instead of the system look (and the part right of the last one, column -1).
  using HeaderPaint = std::function<void(Dc& dc, int column, const Rect& rect)>;
  void SetHeaderPaint(HeaderPaint paint);

  // Owner-drawn fixed rows (LVS_OWNERDRAWFIXED): the row height comes from
  // MeasureItem, each row is drawn by DrawItem (defaults ask the parent).
  virtual void MeasureItem(MEASUREITEMSTRUCT* record);
  virtual void DrawItem(DRAWITEMSTRUCT* record);
  void RemeasureRows();

  // User actions, as tests and keyboard code need them.
  void ClickColumn(int column);
  void ToggleCheckByUser(int row);

  struct Data;
  Data& data() const { return *data_; }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  int OnCreate() override;

 private:
  std::unique_ptr<Data> data_;
};

}  // namespace ui
