#pragma once
// CSortListCtrl: a sortable report list that keeps its own copy of every
// row's texts. A click on a column heading sorts by that column (column 2
// compared as IPv4 addresses, the others as texts) and numbers the rows in
// column 0; with InitSortImages, the heading of column 0 is a check-all box.
// Column widths come from the application profile, section "ListCtrls",
// value named by the control id (never written by the program). The
// add-device dialog's list of cameras found on the network uses it.
// User-interface thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Gdi.h"
#include "platform/ui/ListView.h"

// The sort state of the list's header and its check-all mode.
class CSortHeaderCtrl {
 public:
  int sortColumn = -1;
  bool ascending = true;
  bool checkAll = false;
};

class CSortListCtrl : public ui::ListView {
 public:
  static constexpr int kIpColumn = 2;
  static constexpr int kImageNotAllChecked = 1;
  static constexpr int kImageAllChecked = 2;

  using RowTexts = std::vector<std::string>;

  CSortListCtrl();
  ~CSortListCtrl() override;

  // "heading,width;heading,width..." (a final ';' may be left out): one
  // left-aligned column per entry at the end; parsing stops at the first
  // entry without ','. 0 when a column cannot be inserted, else 1.
  int SetHeadings(std::string_view headings);
  // Sets the column count, then the column widths kept in the profile when
  // their count matches the columns.
  void LoadColumnInfo(int columnCount);
  // Once: the check-all images (bitmap 248, three 16-pixel images, magenta
  // clear) on the header, image 1 on column 0, check-all mode on. 1.
  int InitSortImages();
  // Appends a row with one text per column (missing ones empty, extra ones
  // ignored), keeping copies of them; the new row's index.
  int AddItem(const std::vector<std::string>& texts);
  template <class... Texts>
  int AddItem(const Texts&... texts) {
    return AddItem(std::vector<std::string>{std::string(texts)...});
  }
  // Sets the cell and, when the list takes it, its kept copy; 1, or 0 when
  // the list refuses (the copy stays).
  int SetItemText(int row, int column, const std::string& text);
  // The row's kept texts; null for no such row.
  const RowTexts* GetRowTexts(int row) const;
  // Rows go with their kept texts.
  bool DeleteItem(int row);
  bool DeleteAllItems();

  // Sorts by a column as a click on its heading does.
  void SortColumn(int column);
  // The compare rule on two rows' kept texts: negative when A comes first,
  // positive when B does, 0 when they tie.
  static int CompareRows(const RowTexts& a, const RowTexts& b, int column, bool ascending);

  int GetColumnCountKept() const { return columnCount_; }
  const CSortHeaderCtrl& Header() const { return header_; }
  int SortColumnIndex() const { return sortColumn_; }
  bool SortAscending() const { return ascending_; }

 protected:
  int OnCreate() override;
  void OnDestroy() override;

 private:
  void OnColumnClick(int column);
  void ToggleCheckAll();
  void UpdateCheckAllImage();
  RowTexts* RecordOf(int row) const;
  void FreeRecords();

  bool imagesInstalled_ = false;
  ui::ImageList headerImages_;
  CSortHeaderCtrl header_;
  int columnCount_ = 0;
  int sortColumn_ = -1;
  bool ascending_ = true;
  // The rows' records: each row's item data is the address of one of these.
  std::vector<std::unique_ptr<RowTexts>> records_;
};
