/*
 * Presents a Qt tree widget as a flat Win32-style report list: rows are top-level items, and
 * headings, cells and check states live in the tree itself. Data holds what Qt has no place for,
 * such as extended style, per-column formats and sort marks, and the delegate and header read it
 * back through the list while painting. User actions arrive as Qt signals, which the handlers
 * connected in OnCreate turn into notification records for the parent. Methods that change the
 * tree raise a shared counter so that the resulting signals stay silent. Methods that need the
 * widget return a failure or empty value until the window exists.
 */
#include "platform/ui/ListView.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>

#include "platform/ui/Dc.h"
#include "platform/ui/qt/DcImpl.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// Item data is kept under this role in column 0 of the item, so it travels with the row when rows
// are inserted, deleted or sorted.
constexpr int kDataRole = Qt::UserRole + 1;

// Grid lines, owner-drawn rows and the row height.
class ListDelegate : public QStyledItemDelegate {
 public:
  // Parented to the tree, so Qt deletes it with the widget; the reference requires the list object
  // to outlive its use as delegate.
  ListDelegate(ListView& list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  ListView& list_;
};

// The header: custom paint when asked, else the style's look with images.
class ListHeader : public QHeaderView {
 public:
  explicit ListHeader(ListView& list) : QHeaderView(Qt::Horizontal), list_(list) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ListView& list_;
};

}  // namespace

// State shared by the list, its delegate and its header. The three vectors have one entry per
// column and must grow and shrink together with the tree's column count.
struct ListView::Data {
  DWORD exStyle = 0;
  std::vector<int> formats;
  std::vector<int> sortMarks;
  // -1 stands for no image, as InsertColumn sets it.
  std::vector<int> headerImages;
  ImageList images;
  ImageList headerImageList;
  HeaderPaint headerPaint;
  // 0 means not measured yet: sizeHint then leaves Qt's own height, and the first WM_SIZE of an
  // owner-drawn list triggers the measurement.
  int rowHeight = 0;
  int headerHeight = 0;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  // A depth counter, not a flag, so that silent sections may nest. Above zero, the itemChanged and
  // currentItemChanged handlers return without telling the parent.
  int programmatic = 0;
  // Both pointers are borrowed: the tree owns the delegate and the header. They are null until
  // OnCreate has run.
  ListDelegate* delegate = nullptr;
  ListHeader* header = nullptr;
  // The context of this object's signal connections: they end with it, so a
  // list taken over by another object (Dialog::SubclassDlgItem) reaches only
  // the object that has it now.
  QObject connections;
};

namespace {

// The cast is unchecked, so the list's Qt widget has to be a QTreeWidget. Methods that may be
// called without a window test IsWindow before they come here.
QTreeWidget* Tree(const ListView& list) { return static_cast<QTreeWidget*>(list.impl().widget.data()); }

// The list's client coordinates cover the header and the rows; Qt places the
// rows in a viewport below the header.
QPoint ClientToRows(const ListView& list, Point p) { return ToQPoint(p) + ClientOrigin(list.impl()); }
// The exact inverse of ClientToRows: a position carried there and back is unchanged.
QRect RowsToClient(const ListView& list, const QRect& r) { return r.translated(-ClientOrigin(list.impl())); }

// A row's bounds in the rows' viewport: from the first column's left edge
// across all columns.
QRect RowBounds(const QTreeWidget* tree, int row) {
  // Top and height come from the item, left and width from the header, so the result follows
  // horizontal scrolling. With columns 300 pixels wide in total and scrolled by 30, the row starts
  // at -30 and is still 300 wide.
  const QRect cell = tree->visualItemRect(tree->topLevelItem(row));
  const int left = -tree->header()->offset();
  return QRect(left, cell.top(), tree->header()->length(), cell.height());
}

QSize ListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The measured height overrides the style's height but leaves the width alone. Because OnCreate
  // asks for uniform row heights, Qt takes one row's height for the whole list.
  if (list_.data().rowHeight > 0) size.setHeight(list_.data().rowHeight);
  return size;
}

void ListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool ownerDraw = list_.GetStyle() & LVS_OWNERDRAWFIXED;
  if (ownerDraw) {
    // Qt calls the delegate cell by cell, while an owner-drawn row is painted in one piece. The
    // call for column 0 does the whole row and the other columns add nothing.
    if (index.column() != 0) return;
    const QRect row = RowBounds(Tree(list_), index.row());  // in the rows' viewport
    if (row.isEmpty()) return;
    // The row is drawn off screen in client coordinates, then copied in.
    const QRect client = RowsToClient(list_, row);
    MemoryDc dc(Bitmap::Create(row.width(), row.height(), list_.GetBkColor()));
    // Moves the origin so that the row's client position falls on pixel (0, 0) of the bitmap. The
    // drawing code can then use rcItem in client coordinates although the bitmap is just one row
    // in size.
    dc.SetWindowOrg(client.left(), client.top());
    dc.SelectFont(list_.GetFont());
    DRAWITEMSTRUCT record;
    record.CtlType = ODT_LISTVIEW;
    record.CtlID = static_cast<UINT>(list_.GetDlgCtrlID());
    record.itemID = static_cast<UINT>(index.row());
    record.itemAction = ODA_DRAWENTIRE;
    if (option.state & QStyle::State_Selected) record.itemState |= ODS_SELECTED;
    if (option.state & QStyle::State_HasFocus) record.itemState |= ODS_FOCUS;
    if (!list_.IsWindowEnabled()) record.itemState |= ODS_DISABLED;
    record.hwndItem = list_.GetSafeHwnd();
    record.hDC = &dc;
    record.rcItem = FromQRect(client);
    record.itemData = list_.GetItemData(index.row());
    const_cast<ListView&>(list_).DrawItem(&record);
    // Drawing on the memory context has to be finished before its bitmap is read for the copy
    // below.
    dc.impl().End();
    painter->save();
    // The image spans the columns, so a clip set for the cell of column 0 would cut it off.
    painter->setClipping(false);
    painter->drawImage(row.topLeft(), BitmapImage(dc.GetSelectedBitmap()));
    painter->restore();
    return;
  }
  QStyledItemDelegate::paint(painter, option, index);
  if (list_.data().exStyle & LVS_EX_GRIDLINES) {
    painter->save();
    painter->setPen(QColor(192, 192, 192));
    // Each cell draws its own bottom and right edge; side by side these make up the grid without
    // doubled lines.
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
  }
}

void ListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // Without a custom paint the style draws the section, with its image
  // left of the heading (initStyleOptionForIndex).
  if (!list_.data().headerPaint) QHeaderView::paintSection(painter, rect, logicalIndex);
}

void ListHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  const ListView::Data& d = list_.data();
  // Guards against sections that have no entry in the per-column vector, and the next test against
  // image numbers outside the list, -1 included. Such sections keep the style's plain look.
  if (logicalIndex < 0 || logicalIndex >= static_cast<int>(d.headerImages.size())) return;
  const int image = d.headerImages[static_cast<std::size_t>(logicalIndex)];
  if (image < 0 || image >= d.headerImageList.GetImageCount()) return;
  option->icon = QIcon(QPixmap::fromImage(BitmapImage(d.headerImageList.GetImage(image))));
  option->iconAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

void ListHeader::paintEvent(QPaintEvent* event) {
  ListView::Data& d = list_.data();
  if (!d.headerPaint) {
    QHeaderView::paintEvent(event);
    return;
  }
  // With a custom paint, Qt's own section painting is bypassed altogether: the header is composed
  // off screen on the button face colour and copied to the viewport in one step, which avoids
  // flicker.
  QImage canvas(viewport()->size(), QImage::Format_RGB32);
  canvas.fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
  {
    MemoryDc dc(BitmapFromImage(canvas));
    // QImage shares its pixels and copies them on a write while another holder exists. Letting go
    // of this one leaves the bitmap one holder fewer.
    canvas = QImage();
    int right = 0;
    for (int i = 0; i < count(); ++i) {
      const int x = sectionViewportPosition(i);
      const Rect r{x, 0, x + sectionSize(i), height()};
      // Saving and restoring around the callback keeps fonts, colours or clipping chosen for one
      // section from reaching the next; -1 restores the state saved last.
      dc.SaveDC();
      d.headerPaint(dc, i, r);
      dc.RestoreDC(-1);
      right = std::max(right, r.right);
    }
    // The strip right of the last section is painted with index -1. With columns of 100 and 60
    // pixels in an unscrolled header 200 wide, the callback gets 160 to 200 here.
    if (right < width()) d.headerPaint(dc, -1, Rect{right, 0, width(), height()});
    dc.impl().End();
    QPainter painter(viewport());
    painter.drawImage(0, 0, BitmapImage(dc.GetSelectedBitmap()));
  }
}

}  // namespace

ListView::ListView() : data_(std::make_unique<Data>()) {}
ListView::~ListView() = default;

// Sets up the tree as a flat list, then installs the header, the delegate and the signal handlers.
// It also runs on a widget that another list object had before, so it replaces that object's
// header and delegate instead of assuming a fresh tree.
int ListView::OnCreate() {
  QTreeWidget* tree = Tree(*this);
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setItemsExpandable(false);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setSelectionMode((GetStyle() & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                       : QAbstractItemView::ExtendedSelection);
  tree->setAllColumnsShowFocus(true);
  // A new QTreeWidget starts with one column. Zero matches the empty per-column vectors, which
  // InsertColumn then fills in step with the tree.
  tree->setColumnCount(0);
  data_->header = new ListHeader(*this);
  // The tree takes ownership of the new header and deletes the one it had.
  tree->setHeader(data_->header);
  // A header view made by hand does not react to clicks until told to, and LVN_COLUMNCLICK depends
  // on its sectionClicked signal.
  data_->header->setSectionsClickable(true);
  data_->header->setStretchLastSection(false);
  data_->header->setVisible(!(GetStyle() & LVS_NOCOLUMNHEADER));
  // A list taken over by this object had its delegate made by the object
  // before, which is gone now.
  QAbstractItemDelegate* previous = tree->itemDelegate();
  data_->delegate = new ListDelegate(*this, tree);
  tree->setItemDelegate(data_->delegate);
  // setItemDelegate does not delete the delegate it replaces. This runs after the new one is in
  // place, so the view does not point at a deleted object, and the cast spares Qt's default
  // delegate, which the tree manages itself.
  if (dynamic_cast<ListDelegate*>(previous) != nullptr) delete previous;
  ListView* self = this;
  QObject* context = &data_->connections;
  QObject::connect(data_->header, &QHeaderView::sectionClicked, context, [self](int column) {
    NMLISTVIEW info;
    info.hdr.code = LVN_COLUMNCLICK;
    info.iItem = -1;
    info.iSubItem = column;
    SendNotifyToParent(*self, info.hdr);
  });
  QObject::connect(tree, &QTreeWidget::itemChanged, context, [self](QTreeWidgetItem* item, int column) {
    // itemChanged also fires for texts, icons and item data. What passes this test is a change in
    // column 0 of a list with check boxes, made outside the silent sections, which is how a user's
    // tick arrives.
    if (column != 0 || !(self->data().exStyle & LVS_EX_CHECKBOXES) || self->data().programmatic > 0) return;
    NMLISTVIEW info;
    info.hdr.code = LVN_ITEMCHANGED;
    info.iItem = Tree(*self)->indexOfTopLevelItem(item);
    info.uChanged = LVIF_STATE;
    const bool checked = item->checkState(0) == Qt::Checked;
    info.uNewState = checked ? kStateChecked : kStateUnchecked;
    // The signal carries just the new state; a box has two states, so the old one is taken as the
    // opposite.
    info.uOldState = checked ? kStateUnchecked : kStateChecked;
    info.lParam = self->GetItemData(info.iItem);
    SendNotifyToParent(*self, info.hdr);
  });
  QObject::connect(tree, &QTreeWidget::currentItemChanged, context, [self](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    if (self->data().programmatic > 0) return;
    // One move of the current row becomes two notifications, the row left first. Going from row 2
    // to row 5 reports row 2 with new state 0, then row 5 as selected and focused. Either item may
    // be null, for example when nothing was current before.
    for (auto [item, selected] : {std::pair{before, false}, std::pair{now, true}}) {
      if (item == nullptr) continue;
      NMLISTVIEW info;
      info.hdr.code = LVN_ITEMCHANGED;
      info.iItem = Tree(*self)->indexOfTopLevelItem(item);
      info.uChanged = LVIF_STATE;
      info.uNewState = selected ? (LVIS_SELECTED | LVIS_FOCUSED) : 0;
      info.uOldState = selected ? 0 : (LVIS_SELECTED | LVIS_FOCUSED);
      info.lParam = self->GetItemData(info.iItem);
      SendNotifyToParent(*self, info.hdr);
    }
  });
  return Window::OnCreate();
}

// Replaces the whole set of extended bits and returns the former one, so a caller that wants to
// add a bit has to combine it with GetExtendedStyle.
DWORD ListView::SetExtendedStyle(DWORD exStyle) {
  const DWORD old = data_->exStyle;
  data_->exStyle = exStyle;
  if (IsWindow()) {
    Tree(*this)->setSelectionBehavior(QAbstractItemView::SelectRows);
    if (exStyle & LVS_EX_CHECKBOXES) {
      ++data_->programmatic;
      for (int i = 0; i < GetItemCount(); ++i) {
        QTreeWidgetItem* item = Tree(*this)->topLevelItem(i);
        // A box appears once an item has a check state. Rows that already have one keep it, so
        // setting the style again does not clear ticks.
        if (item->data(0, Qt::CheckStateRole).isNull()) item->setCheckState(0, Qt::Unchecked);
      }
      --data_->programmatic;
    }
    data_->header->setSectionsMovable(exStyle & LVS_EX_HEADERDRAGDROP);
  }
  return old;
}

DWORD ListView::GetExtendedStyle() const { return data_->exStyle; }

// Returns the position actually used: the requested one is clamped, so column 9 in a list of three
// columns is appended as 3. A negative width becomes 100 pixels.
int ListView::InsertColumn(int column, const std::string& heading, int format, int width, int) {
  if (!IsWindow()) return -1;
  QTreeWidget* tree = Tree(*this);
  const int count = tree->columnCount();
  const int at = std::clamp(column, 0, count);
  QStringList labels;
  // Qt adds new columns at the right end, so the headings are collected, the new one is put in its
  // place and the whole row of labels is set again.
  for (int i = 0; i < count; ++i) labels << tree->headerItem()->text(i);
  labels.insert(at, ToQ(heading));
  tree->setColumnCount(count + 1);
  tree->setHeaderLabels(labels);
  data_->formats.insert(data_->formats.begin() + at, format);
  data_->sortMarks.insert(data_->sortMarks.begin() + at, 0);
  data_->headerImages.insert(data_->headerImages.begin() + at, -1);
  Qt::Alignment align = Qt::AlignLeft;
  if (format == LVCFMT_RIGHT) align = Qt::AlignRight;
  if (format == LVCFMT_CENTER) align = Qt::AlignHCenter;
  tree->headerItem()->setTextAlignment(at, align | Qt::AlignVCenter);
  if (at < count) {
    // Cells move right with their column.
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
      QTreeWidgetItem* item = tree->topLevelItem(r);
      // Runs from right to left so that no text is overwritten before it has moved. Inserting at 1
      // into three columns copies 2 to 3, then 1 to 2, and afterwards empties 1.
      for (int c = count; c > at; --c) item->setText(c, item->text(c - 1));
      item->setText(at, QString());
    }
  }
  tree->setColumnWidth(at, width < 0 ? 100 : width);
  return at;
}

// Qt can drop columns at the right end, so the texts and widths right of the deleted column move
// one place left and the last column goes. Widths 100, 50, 80 without column 1 become 100, 80.
bool ListView::DeleteColumn(int column) {
  if (!IsWindow() || column < 0 || column >= GetColumnCount()) return false;
  QTreeWidget* tree = Tree(*this);
  QStringList labels;
  std::vector<int> widths;
  for (int i = 0; i < tree->columnCount(); ++i) {
    if (i == column) continue;
    labels << tree->headerItem()->text(i);
    widths.push_back(tree->columnWidth(i));
  }
  for (int r = 0; r < tree->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = tree->topLevelItem(r);
    // Must come before the column count shrinks, while the last column's text can still be read.
    for (int c = column; c + 1 < tree->columnCount(); ++c) item->setText(c, item->text(c + 1));
  }
  tree->setColumnCount(tree->columnCount() - 1);
  tree->setHeaderLabels(labels);
  for (std::size_t i = 0; i < widths.size(); ++i) tree->setColumnWidth(static_cast<int>(i), widths[i]);
  data_->formats.erase(data_->formats.begin() + column);
  data_->sortMarks.erase(data_->sortMarks.begin() + column);
  data_->headerImages.erase(data_->headerImages.begin() + column);
  return true;
}

int ListView::GetColumnCount() const { return IsWindow() ? Tree(*this)->columnCount() : 0; }

bool ListView::SetColumnWidth(int column, int width) {
  if (!IsWindow() || column < 0 || column >= GetColumnCount()) return false;
  Tree(*this)->setColumnWidth(column, width);
  return true;
}

int ListView::GetColumnWidth(int column) const {
  if (!IsWindow() || column < 0 || column >= GetColumnCount()) return 0;
  return Tree(*this)->columnWidth(column);
}

std::string ListView::GetColumnHeading(int column) const {
  if (!IsWindow() || column < 0 || column >= GetColumnCount()) return {};
  return FromQ(Tree(*this)->headerItem()->text(column));
}

// A negative index, or one past the end, appends. The return value is the row really used, which
// callers need for SetItemData and the like.
int ListView::InsertItem(int index, const std::string& text, int image) {
  if (!IsWindow()) return -1;
  QTreeWidget* tree = Tree(*this);
  const int at = index < 0 || index > tree->topLevelItemCount() ? tree->topLevelItemCount() : index;
  auto* item = new QTreeWidgetItem();
  // Being checkable lets the user toggle a box but does not show one; that takes the check state
  // set below.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setText(0, ToQ(text));
  ++data_->programmatic;
  if (data_->exStyle & LVS_EX_CHECKBOXES) item->setCheckState(0, Qt::Unchecked);
  // Alignment is a property of the item's cells in Qt, so the column formats known at this moment
  // are copied into the new row.
  for (int c = 0; c < static_cast<int>(data_->formats.size()); ++c) {
    Qt::Alignment align = Qt::AlignLeft;
    if (data_->formats[static_cast<std::size_t>(c)] == LVCFMT_RIGHT) align = Qt::AlignRight;
    if (data_->formats[static_cast<std::size_t>(c)] == LVCFMT_CENTER) align = Qt::AlignHCenter;
    item->setTextAlignment(c, align | Qt::AlignVCenter);
  }
  tree->insertTopLevelItem(at, item);
  --data_->programmatic;
  // Done after the insertion because SetItemImage finds the item by its row.
  if (image >= 0) SetItemImage(at, 0, image);
  return at;
}

bool ListView::SetItemText(int row, int column, const std::string& text) {
  // Column 0 is accepted even before a column exists, matching InsertItem, which stores its text
  // there.
  if (!IsWindow() || row < 0 || row >= GetItemCount() || column < 0 || column >= std::max(1, GetColumnCount())) {
    return false;
  }
  ++data_->programmatic;
  Tree(*this)->topLevelItem(row)->setText(column, ToQ(text));
  --data_->programmatic;
  return true;
}

// The column is not tested here: Qt gives an empty text for a column the item has no data for.
std::string ListView::GetItemText(int row, int column) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return {};
  return FromQ(Tree(*this)->topLevelItem(row)->text(column));
}

bool ListView::DeleteItem(int row) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  ++data_->programmatic;
  // Taking the item out hands its ownership to the caller, hence the delete. Removing the current
  // row makes Qt choose another one, and the counter keeps that move from the parent.
  delete Tree(*this)->takeTopLevelItem(row);
  --data_->programmatic;
  return true;
}

bool ListView::DeleteAllItems() {
  if (!IsWindow()) return false;
  ++data_->programmatic;
  // Removes the rows and leaves the columns, so the per-column vectors stay valid.
  Tree(*this)->clear();
  --data_->programmatic;
  return true;
}

int ListView::GetItemCount() const { return IsWindow() ? Tree(*this)->topLevelItemCount() : 0; }

bool ListView::SetItemData(int row, std::intptr_t value) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  ++data_->programmatic;
  // Stored as a 64-bit integer, wide enough for a pointer cast to intptr_t to come back unchanged.
  Tree(*this)->topLevelItem(row)->setData(0, kDataRole, QVariant::fromValue<qlonglong>(value));
  --data_->programmatic;
  return true;
}

// A row without stored data gives 0, the same answer as an invalid row.
std::intptr_t ListView::GetItemData(int row) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return 0;
  return static_cast<std::intptr_t>(Tree(*this)->topLevelItem(row)->data(0, kDataRole).toLongLong());
}

bool ListView::SetItemImage(int row, int column, int image) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  ++data_->programmatic;
  const Bitmap picture = data_->images.GetImage(image);
  // The icon is a copy of the picture made now, so changing the image list later does not alter
  // this row. A null picture removes the icon.
  Tree(*this)->topLevelItem(row)->setIcon(column, picture.IsNull() ? QIcon() : QIcon(QPixmap::fromImage(BitmapImage(picture))));
  --data_->programmatic;
  return true;
}

// Ticks silently and then sends the notification itself, once and just when the state changed in a
// list with check boxes. Setting the same state again is successful but tells the parent nothing.
bool ListView::SetCheck(int row, bool checked) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  QTreeWidgetItem* item = Tree(*this)->topLevelItem(row);
  const bool was = item->checkState(0) == Qt::Checked;
  ++data_->programmatic;
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  --data_->programmatic;
  if (was != checked && (data_->exStyle & LVS_EX_CHECKBOXES)) {
    NMLISTVIEW info;
    info.hdr.code = LVN_ITEMCHANGED;
    info.iItem = row;
    info.uChanged = LVIF_STATE;
    info.uNewState = checked ? kStateChecked : kStateUnchecked;
    info.uOldState = checked ? kStateUnchecked : kStateChecked;
    info.lParam = GetItemData(row);
    SendNotifyToParent(*this, info.hdr);
  }
  return true;
}

bool ListView::GetCheck(int row) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  return Tree(*this)->topLevelItem(row)->checkState(0) == Qt::Checked;
}

// The mask chooses which bits to touch and the state gives their values: state 0 with mask
// LVIS_SELECTED deselects. Row -1 addresses the whole list and succeeds even when it is empty.
bool ListView::SetItemState(int row, UINT state, UINT mask) {
  if (!IsWindow()) return false;
  QTreeWidget* tree = Tree(*this);
  auto apply = [&](int r) {
    QTreeWidgetItem* item = tree->topLevelItem(r);
    if (mask & LVIS_SELECTED) item->setSelected(state & LVIS_SELECTED);
    // Focus can be given to a row but not taken away, so a cleared bit is passed over. NoUpdate
    // moves the current item without disturbing the selection.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) {
      ++data_->programmatic;
      tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
      --data_->programmatic;
    }
  };
  if (row == -1) {
    for (int r = 0; r < GetItemCount(); ++r) apply(r);
    return true;
  }
  if (row < 0 || row >= GetItemCount()) return false;
  apply(row);
  return true;
}

UINT ListView::GetItemState(int row, UINT mask) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return 0;
  QTreeWidget* tree = Tree(*this);
  QTreeWidgetItem* item = tree->topLevelItem(row);
  UINT state = 0;
  if (item->isSelected()) state |= LVIS_SELECTED;
  if (tree->currentItem() == item) state |= LVIS_FOCUSED;
  if (data_->exStyle & LVS_EX_CHECKBOXES) state |= GetCheck(row) ? kStateChecked : kStateUnchecked;
  return state & mask;
}

// The search begins after the start row, so -1 begins at the top. With rows 2 and 5 selected, the
// calls with -1, 2 and 5 return 2, 5 and -1. A flag other than LVNI_ALL asks for selected rows.
int ListView::GetNextItem(int start, int flags) const {
  for (int r = start + 1; r < GetItemCount(); ++r) {
    if (flags == LVNI_ALL || (GetItemState(r, LVIS_SELECTED) & LVIS_SELECTED)) return r;
  }
  return -1;
}

// The mark is Qt's current row, which need not be selected.
int ListView::GetSelectionMark() const {
  if (!IsWindow() || Tree(*this)->currentItem() == nullptr) return -1;
  return Tree(*this)->indexOfTopLevelItem(Tree(*this)->currentItem());
}

bool ListView::EnsureVisible(int row) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  Tree(*this)->scrollToItem(Tree(*this)->topLevelItem(row));
  return true;
}

void ListView::SetTextColor(COLORREF color) {
  data_->textColor = color;
  if (!IsWindow()) return;
  QPalette p = Tree(*this)->palette();
  p.setColor(QPalette::Text, ToQColor(color));
  Tree(*this)->setPalette(p);
}

void ListView::SetBkColor(COLORREF color) {
  data_->bkColor = color;
  if (!IsWindow()) return;
  QPalette p = Tree(*this)->palette();
  p.setColor(QPalette::Base, ToQColor(color));
  Tree(*this)->setPalette(p);
}

COLORREF ListView::GetBkColor() const { return data_->bkColor; }

// Rows keep the icons they were given before; the new list serves later SetItemImage calls.
void ListView::SetImageList(const ImageList& images) {
  data_->images = images;
  if (IsWindow() && !images.IsNull()) {
    Tree(*this)->setIconSize(QSize(images.GetImageSize().cx, images.GetImageSize().cy));
  }
}

// Sorts by the rows' item data, not by their texts or positions, so SetItemData has to be called
// on the rows first.
bool ListView::SortItems(const ListCompare& compare, std::intptr_t param) {
  if (!IsWindow() || !compare) return false;
  QTreeWidget* tree = Tree(*this);
  ++data_->programmatic;
  // Remembered before the rows are taken out, since Qt picks other current rows while the tree
  // empties. The pointer stays valid because taking an item out does not delete it.
  QTreeWidgetItem* current = tree->currentItem();
  QList<QTreeWidgetItem*> items;
  while (tree->topLevelItemCount() > 0) items.push_back(tree->takeTopLevelItem(0));
  auto key = [](QTreeWidgetItem* item) { return static_cast<std::intptr_t>(item->data(0, kDataRole).toLongLong()); };
  // With a comparison that returns x - y and data 7 and 3, compare(7, 3) is 4, so 3 goes first.
  // Equal rows give 0 both ways and keep their order.
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return compare(key(b), key(a), param) > 0;  // a first when b compares after it
  });
  tree->addTopLevelItems(items);
  if (current) tree->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  --data_->programmatic;
  return true;
}

int ListView::GetHeaderHeight() const {
  if (!IsWindow() || data_->header == nullptr || data_->header->isHidden()) return 0;
  return data_->header->height();
}

// The height the header would ask for by itself, whatever SetHeaderHeight has fixed.
int ListView::GetHeaderDefaultHeight() const {
  if (!IsWindow() || data_->header == nullptr) return 0;
  return data_->header->sizeHint().height();
}

void ListView::SetHeaderHeight(int height) {
  data_->headerHeight = height;
  if (data_->header) data_->header->setFixedHeight(height);
}

// Returns the row under a client point, or -1. On a miss the flags are LVHT_NOWHERE and subItem is
// left as the caller set it.
int ListView::HitTest(Point point, UINT* flags, int* subItem) const {
  if (flags) *flags = LVHT_NOWHERE;
  if (!IsWindow()) return -1;
  QTreeWidget* tree = Tree(*this);
  const QPoint p = ClientToRows(*this, point);
  if (!tree->viewport()->rect().contains(p)) return -1;  // on the header or outside the rows
  QTreeWidgetItem* item = tree->itemAt(p);
  if (item == nullptr) return -1;
  const int column = tree->columnAt(p.x());
  if (subItem) *subItem = column;
  // In a list with check boxes, the first 20 pixels of the viewport count as the box when they lie
  // in column 0: x 12 is the state icon, x 25 the label.
  if (flags) *flags = (column == 0 && (data_->exStyle & LVS_EX_CHECKBOXES) && p.x() < 20) ? LVHT_ONITEMSTATEICON : LVHT_ONITEMLABEL;
  return tree->indexOfTopLevelItem(item);
}

bool ListView::GetItemRect(int row, Rect& rect, int code) const {
  // Column -1 is GetSubItemRect's sign for the whole row; the other codes refer to the first
  // column.
  return GetSubItemRect(row, code == LVIR_BOUNDS ? -1 : 0, code, rect);
}

bool ListView::GetSubItemRect(int row, int column, int code, Rect& rect) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  QTreeWidget* tree = Tree(*this);
  QRect r = RowBounds(tree, row);
  if (column >= 0) {
    const int x = tree->header()->sectionViewportPosition(column);
    r = QRect(x, r.top(), tree->columnWidth(column), r.height());
    // Just the left edge moves, past the image. A first column from 0 to 120 with images 16 wide
    // gives a label from 16 to 120.
    if (code == LVIR_LABEL && column == 0 && !data_->images.IsNull()) r.setLeft(r.left() + data_->images.GetImageSize().cx);
  }
  rect = FromQRect(RowsToClient(*this, r));
  return true;
}

// Marks are kept for each column, but a Qt header shows a single arrow. When several columns are
// marked, the loop leaves it on the last one: marks on 0 and 2 show the arrow on 2. Flags without
// a sort bit clear the mark.
void ListView::SetHeaderSortMark(int column, int flags) {
  if (column < 0 || column >= static_cast<int>(data_->sortMarks.size())) return;
  data_->sortMarks[static_cast<std::size_t>(column)] = flags & (HDF_SORTUP | HDF_SORTDOWN);
  if (!data_->header) return;
  bool any = false;
  for (std::size_t i = 0; i < data_->sortMarks.size(); ++i) {
    if (data_->sortMarks[i] != 0) {
      data_->header->setSortIndicatorShown(true);
      // The system's header points its arrow up for HDF_SORTUP; Qt's style
      // draws the arrow of its ascending order pointing down.
      data_->header->setSortIndicator(static_cast<int>(i),
                                      data_->sortMarks[i] == HDF_SORTUP ? Qt::DescendingOrder : Qt::AscendingOrder);
      any = true;
    }
  }
  data_->header->setSortIndicatorShown(any);
}

int ListView::GetHeaderSortMark(int column) const {
  if (column < 0 || column >= static_cast<int>(data_->sortMarks.size())) return 0;
  return data_->sortMarks[static_cast<std::size_t>(column)];
}

void ListView::SetHeaderImageList(const ImageList& images) { data_->headerImageList = images; }

void ListView::SetHeaderImage(int column, int image) {
  if (column < 0 || column >= static_cast<int>(data_->headerImages.size())) return;
  data_->headerImages[static_cast<std::size_t>(column)] = image;
  if (data_->header) data_->header->viewport()->update();
}

int ListView::GetHeaderImage(int column) const {
  if (column < 0 || column >= static_cast<int>(data_->headerImages.size())) return -1;
  return data_->headerImages[static_cast<std::size_t>(column)];
}

// An empty function gives the header back to the style. The repaint is scheduled, not done within
// this call.
void ListView::SetHeaderPaint(HeaderPaint paint) {
  data_->headerPaint = std::move(paint);
  if (data_->header) data_->header->viewport()->update();
}

// Passes the request to the parent, which answers by writing itemHeight into the caller's record.
// SendMessage returns after the parent has handled it, so a record on the stack is enough. Without
// a parent the record keeps its preset height.
void ListView::MeasureItem(MEASUREITEMSTRUCT* record) {
  if (Window* parent = GetParent()) {
    parent->SendMessage(WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(record));
  }
}

void ListView::DrawItem(DRAWITEMSTRUCT* record) {
  if (Window* parent = GetParent()) {
    parent->SendMessage(WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(record));
  }
}

// Asks for the row height of an owner-drawn list and lays the rows out anew, which makes Qt call
// the delegate's sizeHint again.
void ListView::RemeasureRows() {
  if (!(GetStyle() & LVS_OWNERDRAWFIXED)) return;
  MEASUREITEMSTRUCT record;
  record.CtlType = ODT_LISTVIEW;
  record.CtlID = static_cast<UINT>(GetDlgCtrlID());
  // The proposal if nobody answers: the font's height plus 2, so 14 pixels for a font 12 high.
  record.itemHeight = static_cast<UINT>(std::max(1, GetFont().Metrics().height + 2));
  MeasureItem(&record);
  data_->rowHeight = static_cast<int>(record.itemHeight);
  if (IsWindow()) Tree(*this)->doItemsLayout();
}

// Emits the header's own signal, so the parent is told along the same path as for a mouse click.
void ListView::ClickColumn(int column) {
  if (data_->header) emit data_->header->sectionClicked(column);
}

void ListView::ToggleCheckByUser(int row) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return;
  QTreeWidgetItem* item = Tree(*this)->topLevelItem(row);
  // Leaves the counter alone on purpose: the itemChanged handler then reports the change like a
  // tick made with the mouse, unlike SetCheck, which sends its own notification.
  item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

LRESULT ListView::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Builds the notification from the mouse position in lParam and returns the parent's answer. A
  // click outside the rows is reported too, with item -1.
  auto notify = [&](int code) {
    NMITEMACTIVATE info;
    info.hdr.code = code;
    info.ptAction = Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    info.iItem = HitTest(info.ptAction, nullptr, &info.iSubItem);
    return SendNotifyToParent(*this, info.hdr);
  };
  // The right click is reported when the button comes up, before the context
  // menu message; a nonzero answer keeps that message from being sent.
  if (message == WM_RBUTTONUP && notify(NM_RCLICK) != 0) return 0;
  // The parent may have destroyed the list while handling the right click, so the window is tested
  // again before Qt's widget is used.
  if (!IsWindow()) return 0;
  const LRESULT result = Window::DefWindowProc(message, wParam, lParam);
  int code = 0;
  if (message == WM_LBUTTONDOWN) code = NM_CLICK;
  if (message == WM_LBUTTONDBLCLK) code = NM_DBLCLK;
  // Clicks are reported after the default handling, so the parent finds the selection already
  // updated. That handling can also end the window, hence the second test.
  if (code != 0 && IsWindow()) notify(code);
  // Owner-drawn rows are measured when the list first gets its size, and
  // again when it is told its position changed (how a row height is changed).
  if ((message == WM_WINDOWPOSCHANGED || (message == WM_SIZE && data_->rowHeight == 0)) &&
      (GetStyle() & LVS_OWNERDRAWFIXED)) {
    RemeasureRows();
  }
  return result;
}

}  // namespace ui
