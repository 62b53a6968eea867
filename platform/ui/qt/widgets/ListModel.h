#pragma once
// The rows and columns of a report list view, held in plain vectors and shown
// by a Qt item view. Texts stay as the program gave them and become Qt
// strings only for the cells a view paints, so a list of a hundred thousand
// rows costs what its vectors cost.
//
// Rows appended at the end are held back from the views until Flush: rowCount
// answers only the rows announced, so a view never sees a row it was not told
// of, and a fill of many rows is announced once instead of once per row. The
// owner flushes before anything that asks the view about rows; a zero-delay
// timer flushes what is left once the event loop runs.
//
// Instead of stored rows the model can stand over a source that gives each
// cell's text when asked (the list's owner-data form): it then holds nothing
// per row, and only the cells painted or read are made.
//
// Used on the UI thread only, as every widget.
#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Gdi.h"

namespace ui {

class ListModel final : public QAbstractTableModel {
 public:
  explicit ListModel(QObject* parent);

  // Rows. A row index is that of ItemCount's rows, held back or not.
  int ItemCount() const { return source_ ? sourceCount_ : static_cast<int>(rows_.size()); }
  int InsertRow(int at, std::string text);  // at out of range appends
  bool RemoveRow(int row);
  void Clear();
  bool SetText(int row, int column, std::string text);
  std::string Text(int row, int column) const;
  bool SetItemData(int row, std::intptr_t value);
  std::intptr_t ItemData(int row) const;
  bool SetChecked(int row, bool checked);
  bool Checked(int row) const;
  bool SetImage(int row, int column, int image);

  // Rows given by a source instead of stored: count rows, each cell's text
  // from text(row, column). Stored rows go; Clear ends the source. While it
  // stands, InsertRow fails and the row setters change nothing.
  using TextSource = std::function<std::string(int row, int column)>;
  void SetSource(int count, TextSource text);
  // The source's row count from now on, the rows before it kept (the
  // views keep their place and selection on them); false without a source.
  bool SetSourceCount(int count);

  // Columns: a heading and an LVCFMT_ format each.
  int InsertColumn(int at, const std::string& heading, int format);
  bool RemoveColumn(int column);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  std::string Heading(int column) const;

  // Check boxes shown in column 0; images of rows from this list.
  void SetCheckBoxes(bool shown);
  void SetImages(const ImageList& images);

  // A stable sort by the rows' item data; selection and the current row
  // follow their rows.
  void Sort(const std::function<bool(std::intptr_t a, std::intptr_t b)>& before);

  // Announces the rows held back.
  void Flush();

  // The user turned row's check box (not called for SetChecked).
  std::function<void(int row)> onUserCheck;

  // QAbstractItemModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  struct Row {
    std::vector<std::string> texts;  // missing columns are empty
    std::vector<int> images;         // per column, -1 for none; empty when none was set
    std::intptr_t data = 0;
    bool checked = false;
  };
  struct Column {
    std::string heading;
    int format = 0;
  };

  bool Valid(int row) const { return row >= 0 && row < ItemCount(); }
  bool Stored(int row) const { return !source_ && Valid(row); }
  bool Shown(int row) const { return row < shown_; }
  void CellChanged(int row, int column, int role);

  std::vector<Row> rows_;
  std::vector<Column> columns_;
  TextSource source_;
  int sourceCount_ = 0;
  int shown_ = 0;  // rows announced to the views: the first shown_ of rows_
  bool flushQueued_ = false;
  bool checkBoxes_ = false;
  ImageList images_;
};

}  // namespace ui
