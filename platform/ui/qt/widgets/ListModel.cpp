/*
 * Holds the rows and columns of a list control and offers them to Qt's views as a flat table. Rows
 * are either stored here or supplied on demand by a text source, and calls that change single
 * stored rows are refused while a source is set. Appended rows are held back and announced
 * together by Flush(), so shown_, the number of rows the views know, may lag behind the number
 * stored. Operations that insert, remove or reorder rows in the middle flush first, because Qt
 * must be told about positions it already knows. Each structural change has to stay between its
 * matching begin and end calls.
 */
#include "platform/ui/qt/widgets/ListModel.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <numeric>

#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"

namespace ui {
namespace {

// Formats other than right and centre are aligned left; the vertical centring is added in every
// case.
Qt::Alignment AlignmentOf(int format) {
  Qt::Alignment align = Qt::AlignLeft;
  if (format == LVCFMT_RIGHT) align = Qt::AlignRight;
  if (format == LVCFMT_CENTER) align = Qt::AlignHCenter;
  return align | Qt::AlignVCenter;
}

}  // namespace

ListModel::ListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Returns the new row's index, or -1 while a text source supplies the rows. An appended row can be
// used at once through that index, even though the views learn of it later.
int ListModel::InsertRow(int at, std::string text) {
  if (source_) return -1;
  Row row;
  // Room for every column at once: a row is mostly filled cell by cell.
  row.texts.reserve(static_cast<std::size_t>(std::max(1, ColumnCount())));
  row.texts.push_back(std::move(text));
  if (at < 0 || at >= ItemCount()) {
    // Appended: held back until the next flush.
    rows_.push_back(std::move(row));
    // One timer serves a whole batch: three rows appended to an empty list in one go are announced
    // as a single insertion of rows 0 to 2. With this as context, the timer does not fire once the
    // model is gone.
    if (!flushQueued_) {
      flushQueued_ = true;
      QTimer::singleShot(0, this, [this] { Flush(); });
    }
    return ItemCount() - 1;
  }
  // Inserted before existing rows: the rows held back come first, so that
  // the announced rows stay the first ones.
  Flush();
  beginInsertRows(QModelIndex(), at, at);
  rows_.insert(rows_.begin() + at, std::move(row));
  ++shown_;
  endInsertRows();
  return at;
}

bool ListModel::RemoveRow(int row) {
  if (!Stored(row)) return false;
  // The row may still be held back, and Qt cannot be told to remove a row it was never shown.
  Flush();
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  --shown_;
  endRemoveRows();
  return true;
}

void ListModel::Clear() {
  beginResetModel();
  // Swapped out first, so that the views see an empty model while the rows
  // are freed.
  std::vector<Row> gone;
  gone.swap(rows_);
  // The source is taken out the same way, so whatever it captured is released only after the reset
  // is complete. Columns and their headings stay.
  TextSource goneSource;
  goneSource.swap(source_);
  sourceCount_ = 0;
  shown_ = 0;
  endResetModel();
}

void ListModel::SetSource(int count, TextSource text) {
  beginResetModel();
  std::vector<Row> gone;
  gone.swap(rows_);
  source_ = std::move(text);
  // An empty function switches back to stored rows, starting with none, whatever count was passed.
  sourceCount_ = source_ ? std::max(0, count) : 0;
  // Rows of a source are never held back, so the views know all of them from the start.
  shown_ = sourceCount_;
  endResetModel();
}

bool ListModel::SetSourceCount(int count) {
  if (!source_) return false;
  count = std::max(0, count);
  // Rows come and go at the end only, which lets views keep selection and scroll position where a
  // reset would lose them. Going from 3 to 5 announces rows 3 and 4 as new, going back removes the
  // same two. An unchanged count announces nothing, even if the texts differ.
  if (count > sourceCount_) {
    beginInsertRows(QModelIndex(), sourceCount_, count - 1);
    sourceCount_ = shown_ = count;
    endInsertRows();
  } else if (count < sourceCount_) {
    beginRemoveRows(QModelIndex(), count, sourceCount_ - 1);
    sourceCount_ = shown_ = count;
    endRemoveRows();
  }
  return true;
}

bool ListModel::SetText(int row, int column, std::string text) {
  if (!Stored(row) || column < 0) return false;
  std::vector<std::string>& texts = rows_[static_cast<std::size_t>(row)].texts;
  // Rows hold only as many cells as were set, so the list grows up to this column and the gaps
  // become empty strings. Text() reads cells beyond the end as empty too.
  if (texts.size() <= static_cast<std::size_t>(column)) texts.resize(static_cast<std::size_t>(column) + 1);
  texts[static_cast<std::size_t>(column)] = std::move(text);
  CellChanged(row, column, Qt::DisplayRole);
  return true;
}

std::string ListModel::Text(int row, int column) const {
  if (!Valid(row) || column < 0) return {};
  // Asked again on each read; nothing the source returns is kept here.
  if (source_) return source_(row, column);
  const std::vector<std::string>& texts = rows_[static_cast<std::size_t>(row)].texts;
  return static_cast<std::size_t>(column) < texts.size() ? texts[static_cast<std::size_t>(column)] : std::string();
}

bool ListModel::SetItemData(int row, std::intptr_t value) {
  if (!Stored(row)) return false;
  rows_[static_cast<std::size_t>(row)].data = value;
  return true;
}

std::intptr_t ListModel::ItemData(int row) const { return Stored(row) ? rows_[static_cast<std::size_t>(row)].data : 0; }

bool ListModel::SetChecked(int row, bool checked) {
  if (!Stored(row)) return false;
  rows_[static_cast<std::size_t>(row)].checked = checked;
  CellChanged(row, 0, Qt::CheckStateRole);
  return true;
}

bool ListModel::Checked(int row) const { return Stored(row) && rows_[static_cast<std::size_t>(row)].checked; }

bool ListModel::SetImage(int row, int column, int image) {
  if (!Stored(row) || column < 0) return false;
  std::vector<int>& images = rows_[static_cast<std::size_t>(row)].images;
  // Cells skipped over get -1, the mark for a cell that was given no image.
  if (images.size() <= static_cast<std::size_t>(column)) images.resize(static_cast<std::size_t>(column) + 1, -1);
  images[static_cast<std::size_t>(column)] = image;
  CellChanged(row, column, Qt::DecorationRole);
  return true;
}

int ListModel::InsertColumn(int at, const std::string& heading, int format) {
  at = std::clamp(at, 0, ColumnCount());
  beginInsertColumns(QModelIndex(), at, at);
  columns_.insert(columns_.begin() + at, Column{heading, format});
  // Cells move right with their column.
  for (Row& row : rows_) {
    // Shorter rows need no change, as their missing cells read as empty anyway. Inserting at 1
    // turns {a, b} into {a, "", b}, while inserting at 2 leaves it alone. The loop covers rows
    // held back as well, so that their cells stay under the right headings.
    if (row.texts.size() > static_cast<std::size_t>(at)) row.texts.insert(row.texts.begin() + at, std::string());
    if (row.images.size() > static_cast<std::size_t>(at)) row.images.insert(row.images.begin() + at, -1);
  }
  endInsertColumns();
  return at;
}

bool ListModel::RemoveColumn(int column) {
  if (column < 0 || column >= ColumnCount()) return false;
  beginRemoveColumns(QModelIndex(), column, column);
  columns_.erase(columns_.begin() + column);
  for (Row& row : rows_) {
    // Only cells that exist can be erased; a row that ends before this column stays as it is.
    if (row.texts.size() > static_cast<std::size_t>(column)) row.texts.erase(row.texts.begin() + column);
    if (row.images.size() > static_cast<std::size_t>(column)) row.images.erase(row.images.begin() + column);
  }
  endRemoveColumns();
  return true;
}

std::string ListModel::Heading(int column) const {
  return column >= 0 && column < ColumnCount() ? columns_[static_cast<std::size_t>(column)].heading : std::string();
}

void ListModel::SetCheckBoxes(bool shown) {
  if (shown == checkBoxes_) return;
  checkBoxes_ = shown;
  // An empty list has no valid last index to announce, hence the test. Only column 0 carries check
  // boxes.
  if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, 0), {Qt::CheckStateRole});
}

void ListModel::SetImages(const ImageList& images) {
  images_ = images;
  if (shown_ > 0 && ColumnCount() > 0) {
    emit dataChanged(index(0, 0), index(shown_ - 1, ColumnCount() - 1), {Qt::DecorationRole});
  }
}

// Orders the rows by their item data, not by their texts. The callback must be a strict ordering,
// false for equal values, as std::stable_sort requires; rows that compare equal keep their order.
void ListModel::Sort(const std::function<bool(std::intptr_t a, std::intptr_t b)>& before) {
  if (source_) return;  // the source's order is its own
  // Afterwards every stored row is known to the views, so the new order covers exactly the rows
  // they show.
  Flush();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return before(rows_[static_cast<std::size_t>(a)].data, rows_[static_cast<std::size_t>(b)].data);
  });
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  // The reverse of order: it gives the new position for an old row. Data of 30, 10, 20 gives order
  // {1, 2, 0} and moved {2, 0, 1}, so the row with 30 goes from 0 to 2.
  std::vector<int> moved(rows_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
    moved[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
  }
  rows_.swap(sorted);
  // Views remember the selection and the current row as persistent indexes. They are remapped
  // before layoutChanged, so that they follow their rows instead of staying at the old positions.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& old : from) to.push_back(index(moved[static_cast<std::size_t>(old.row())], old.column()));
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListModel::Flush() {
  // Cleared even when the call did not come from the timer. A timer still pending then finds
  // nothing to do, or announces newer rows a little earlier.
  flushQueued_ = false;
  if (shown_ == ItemCount()) return;
  beginInsertRows(QModelIndex(), shown_, ItemCount() - 1);
  // Raised only between the begin and end calls, because rowCount() reports shown_ and must still
  // give the old number when the insertion is announced.
  shown_ = ItemCount();
  endInsertRows();
}

void ListModel::CellChanged(int row, int column, int role) {
  // A row held back is painted first when it is announced.
  if (!Shown(row) || column >= ColumnCount()) return;
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell, {role});
}

// Reports the announced rows, not the stored ones. A valid parent has no children, since the table
// is flat.
int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_ || index.column() >= ColumnCount()) return {};
  const int row = index.row();
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return ToQ(Text(row, column));
    case Qt::TextAlignmentRole:
      return static_cast<int>(AlignmentOf(columns_[static_cast<std::size_t>(column)].format));
    case Qt::CheckStateRole:
      if (column != 0 || !checkBoxes_) return {};
      return Checked(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole: {
      // With a source set rows_ is empty, so this must come before the row is looked up.
      if (source_) return {};
      const std::vector<int>& images = rows_[static_cast<std::size_t>(row)].images;
      if (static_cast<std::size_t>(column) >= images.size()) return {};
      const Bitmap picture = images_.GetImage(images[static_cast<std::size_t>(column)]);
      if (picture.IsNull()) return {};
      return QIcon(QPixmap::fromImage(BitmapImage(picture)));
    }
    default:
      return {};
  }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount()) return {};
  if (role == Qt::DisplayRole) return ToQ(columns_[static_cast<std::size_t>(section)].heading);
  if (role == Qt::TextAlignmentRole) {
    return static_cast<int>(AlignmentOf(columns_[static_cast<std::size_t>(section)].format));
  }
  return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (checkBoxes_ && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// Returns false for anything it does not take, which tells the view that nothing changed.
bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the user's check box reaches here: the view edits nothing else.
  if (role != Qt::CheckStateRole || !checkBoxes_ || !index.isValid() || index.column() != 0 || index.row() >= shown_) {
    return false;
  }
  const int row = index.row();
  // SetChecked() stores the state and announces the cell before the callback runs, so onUserCheck
  // already sees the new value. Code that calls SetChecked() directly does not trigger the
  // callback.
  if (!SetChecked(row, value.toInt() == Qt::Checked)) return false;
  if (onUserCheck) onUserCheck(row);
  return true;
}

}  // namespace ui
