/*
 * Puts a Win32-style report list on top of a Qt tree view. Rows and columns live in a ListModel
 * owned by the view widget, while Data keeps what belongs to the ListView object: styles, colours,
 * header marks and images. Calls that ask the view where a row is go through ShownRowsView, which
 * first announces the rows the model holds back. Calls that change the rows raise a counter, so
 * the view's own signals are not passed to the parent as if the user had acted. Painting comes
 * back from Qt through the delegate and the header, which read Data and hand owner-drawn work to
 * DrawItem or the header paint. OnCreate ties these parts together, and the calls that need the
 * view test IsWindow first.
 */
#include "platform/ui/ListView.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QPointer>
#include <QTreeView>
#include <algorithm>

#include "platform/ui/Dc.h"
#include "platform/ui/qt/DcImpl.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/widgets/ListModel.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// Grid lines, owner-drawn rows and the row height.
class ListDelegate : public QStyledItemDelegate {
 public:
  ListDelegate(ListView& list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // Ties the delegate to one ListView object, so a widget that changes hands needs a new delegate;
  // OnCreate makes it.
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

// The list's state besides its rows and columns, which the model holds: the
// model belongs to the widget, so that a list taken over by another object
// keeps its rows.
struct ListView::Data {
  // Check boxes, grid lines and header dragging are the LVS_EX_ bits acted on here.
  DWORD exStyle = 0;
  // Indexed by logical column, 0 for no mark. InsertColumn and DeleteColumn shift the entries
  // along with the columns.
  std::vector<int> sortMarks;
  // Indexed like sortMarks; -1 means the heading has no image.
  std::vector<int> headerImages;
  ImageList images;
  ImageList headerImageList;
  HeaderPaint headerPaint;
  // 0 means not measured yet: sizeHint then leaves the style's height, and an owner-drawn list
  // measures itself at the next WM_SIZE.
  int rowHeight = 0;
  int headerHeight = 0;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  // Above zero while the program itself changes rows or the current row; the current-row handler
  // and NotifyUserCheck then stay silent. It is a count, not a flag, so nested calls cannot switch
  // the notifications back on too early.
  int programmatic = 0;
  // The tree is its parent and deletes it, unless a later OnCreate on the same widget replaces it
  // first.
  ListDelegate* delegate = nullptr;
  // Null until OnCreate, which is why the header setters test it before touching the widget.
  ListHeader* header = nullptr;
  // The tree owns the model, so this is a guarded pointer that turns null when the widget is
  // destroyed first.
  QPointer<ListModel> model;
  // The context of this object's signal connections: they end with it, so a
  // list taken over by another object (Dialog::SubclassDlgItem) reaches only
  // the object that has it now.
  QObject connections;
};

namespace {

// The Qt view that shows the list: its header and its rows.
QTreeView* RowsView(const ListView& list) { return static_cast<QTreeView*>(list.impl().widget.data()); }
// Dereferences the model without a test, so callers must have checked IsWindow.
ListModel& Model(const ListView& list) { return *list.data().model; }

// The view once it knows of every row, for what asks it where rows are.
QTreeView* ShownRowsView(const ListView& list) {
  Model(list).Flush();
  return RowsView(list);
}
// An index for a row not yet announced comes out invalid, because Qt checks it against rowCount.
// Flush first when the row may be new.
QModelIndex CellIndex(const ListView& list, int row, int column = 0) { return Model(list).index(row, column); }

// The list's client coordinates cover the header and the rows; Qt places the
// rows in a viewport below the header.
QPoint ClientToRows(const ListView& list, Point p) { return ToQPoint(p) + ClientOrigin(list.impl()); }
// The inverse of ClientToRows. If the origin is (0, -24) under a header 24 pixels high, a row at
// viewport y 0 has client y 24.
QRect RowsToClient(const ListView& list, const QRect& r) { return r.translated(-ClientOrigin(list.impl())); }

// A row's bounds in the rows' viewport: from the first column's left edge
// across all columns.
QRect RowBounds(const QTreeView* tree, int row) {
  // Column 0 supplies just the top and the height, as it may have been dragged away from the left
  // edge. The horizontal extent comes from the header.
  const QRect cell = tree->visualRect(tree->model()->index(row, 0));
  // The offset is how far the view is scrolled sideways. With columns of 100 and 150 pixels
  // scrolled by 50, the row runs from x -50 and is 250 wide.
  const int left = -tree->header()->offset();
  return QRect(left, cell.top(), tree->header()->length(), cell.height());
}

QSize ListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The measured height replaces the style's, but the width stays Qt's. As OnCreate asks for
  // uniform row heights, one row's answer serves for all of them.
  if (list_.data().rowHeight > 0) size.setHeight(list_.data().rowHeight);
  return size;
}

void ListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool ownerDraw = list_.GetStyle() & LVS_OWNERDRAWFIXED;
  if (ownerDraw) {
    // Qt calls paint once per cell, but an owner-drawn row is one picture. Column 0 draws the
    // whole row and the other columns add nothing.
    if (index.column() != 0) return;
    const QRect row = RowBounds(RowsView(list_), index.row());  // in the rows' viewport
    if (row.isEmpty()) return;
    // The row is drawn off screen in client coordinates, then copied in.
    const QRect client = RowsToClient(list_, row);
    MemoryDc dc(Bitmap::Create(row.width(), row.height(), list_.GetBkColor()));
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
    dc.impl().End();
    painter->save();
    // The picture spans all columns, so a clip set for a narrower area must not cut it. The save
    // and restore around it keep this change from the cells painted next.
    painter->setClipping(false);
    painter->drawImage(row.topLeft(), BitmapImage(dc.GetSelectedBitmap()));
    painter->restore();
    return;
  }
  QStyledItemDelegate::paint(painter, option, index);
  // Drawn after the cell so its background cannot cover them. Each cell adds its bottom and right
  // edge, which together make the grid without doubled lines.
  if (list_.data().exStyle & LVS_EX_GRIDLINES) {
    painter->save();
    painter->setPen(QColor(192, 192, 192));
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
  // The base fills the option from the model first; the icon set below would otherwise be
  // overwritten.
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  const ListView::Data& d = list_.data();
  if (logicalIndex < 0 || logicalIndex >= static_cast<int>(d.headerImages.size())) return;
  const int image = d.headerImages[static_cast<std::size_t>(logicalIndex)];
  // An image number the list does not have leaves the heading without an icon, so numbers may be
  // set before their image list.
  if (image < 0 || image >= d.headerImageList.GetImageCount()) return;
  option->icon = QIcon(QPixmap::fromImage(BitmapImage(d.headerImageList.GetImage(image))));
  option->iconAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

// With a custom header paint, the whole header is drawn into an off-screen image, section by
// section, and copied to the viewport in one step. Otherwise Qt's own painting runs.
void ListHeader::paintEvent(QPaintEvent* event) {
  ListView::Data& d = list_.data();
  if (!d.headerPaint) {
    QHeaderView::paintEvent(event);
    return;
  }
  QImage canvas(viewport()->size(), QImage::Format_RGB32);
  canvas.fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
  {
    MemoryDc dc(BitmapFromImage(canvas));
    // Lets go of this reference to the pixels. QImage shares its data, and a second holder would
    // force a copy at the next write.
    canvas = QImage();
    int right = 0;
    for (int i = 0; i < count(); ++i) {
      // Here i is a logical column, and its position already accounts for scrolling and for
      // columns the user dragged elsewhere.
      const int x = sectionViewportPosition(i);
      const Rect r{x, 0, x + sectionSize(i), height()};
      // Saved and restored around the callback, so a font or colour selected for one section does
      // not leak into the next.
      dc.SaveDC();
      d.headerPaint(dc, i, r);
      dc.RestoreDC(-1);
      // The last logical column need not be the rightmost. With widths 100, 80 and 60 and column 2
      // dragged to the front, the right edges are 160, 240 and 60, and 240 is kept.
      right = std::max(right, r.right);
    }
    // Column -1 stands for the empty space after the last section. In a header 300 wide whose
    // sections end at 240, it is painted from 240 to 300.
    if (right < width()) d.headerPaint(dc, -1, Rect{right, 0, width(), height()});
    dc.impl().End();
    QPainter painter(viewport());
    painter.drawImage(0, 0, BitmapImage(dc.GetSelectedBitmap()));
  }
}

// Tells the parent of a check box the user turned. The list is looked up from
// the widget, as the model outlives an object that hands its list on.
void NotifyUserCheck(QWidget* widget, int row) {
  auto* list = dynamic_cast<ListView*>(WindowOfWidget(widget));
  if (list == nullptr || !(list->data().exStyle & LVS_EX_CHECKBOXES) || list->data().programmatic > 0) return;
  NMLISTVIEW info;
  info.hdr.code = LVN_ITEMCHANGED;
  info.iItem = row;
  info.uChanged = LVIF_STATE;
  // The model must already hold the new state when this runs: it is read back here, and the old
  // state is taken to be its opposite.
  const bool checked = list->GetCheck(row);
  info.uNewState = checked ? kStateChecked : kStateUnchecked;
  info.uOldState = checked ? kStateUnchecked : kStateChecked;
  info.lParam = list->GetItemData(row);
  Window::SendNotifyToParent(*list, info.hdr);
}

}  // namespace

ListView::ListView() : data_(std::make_unique<Data>()) {}
ListView::~ListView() = default;

// Adopts the model already on the widget or makes one, then gives the view a header and a delegate
// bound to this object, and last connects the signals that become parent notifications.
int ListView::OnCreate() {
  QTreeView* tree = RowsView(*this);
  tree->setRootIsDecorated(false);
  // Lets the view measure one row instead of all of them, which matters for very long lists.
  tree->setUniformRowHeights(true);
  tree->setItemsExpandable(false);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setSelectionMode((GetStyle() & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                      : QAbstractItemView::ExtendedSelection);
  tree->setAllColumnsShowFocus(true);
  // A list taken over by this object keeps the rows of the object before.
  auto* model = dynamic_cast<ListModel*>(tree->model());
  // A model found on the widget keeps its check box setting and callback. The callback captures
  // the tree, not this object, so it still works after a change of owner.
  if (model == nullptr) {
    model = new ListModel(tree);
    model->SetCheckBoxes(data_->exStyle & LVS_EX_CHECKBOXES);
    model->onUserCheck = [tree](int row) { NotifyUserCheck(tree, row); };
    tree->setModel(model);
  }
  data_->model = model;
  data_->header = new ListHeader(*this);
  tree->setHeader(data_->header);
  data_->header->setSectionsClickable(true);
  data_->header->setStretchLastSection(false);
  data_->header->setVisible(!(GetStyle() & LVS_NOCOLUMNHEADER));
  // A list taken over by this object had its delegate made by the object
  // before, which is gone now.
  QAbstractItemDelegate* previous = tree->itemDelegate();
  data_->delegate = new ListDelegate(*this, tree);
  tree->setItemDelegate(data_->delegate);
  // Qt does not delete a replaced delegate. This is done after the new one is set, so the view
  // never points at a deleted object, and the cast leaves Qt's own default delegate alone.
  if (dynamic_cast<ListDelegate*>(previous) != nullptr) delete previous;
  ListView* self = this;
  QObject* context = &data_->connections;
  QObject::connect(data_->header, &QHeaderView::sectionClicked, context, [self](int column) {
    NMLISTVIEW info;
    info.hdr.code = LVN_COLUMNCLICK;
    // A column click belongs to no row.
    info.iItem = -1;
    info.iSubItem = column;
    SendNotifyToParent(*self, info.hdr);
  });
  // Must come after setModel, which gives the view a new selection model; a connection to the
  // earlier one would hear nothing.
  QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentRowChanged, context,
                   [self](const QModelIndex& now, const QModelIndex& before) {
                     if (self->data().programmatic > 0) return;
                     // The row losing its place is reported before the row gaining it. Moving from
                     // row 2 to row 5 sends row 2 with new state 0, then row 5 as selected and
                     // focused.
                     for (auto [index, selected] : {std::pair{before, false}, std::pair{now, true}}) {
                       // There is no row before the first one becomes current, and none after the
                       // current row is cleared; such an index is skipped.
                       if (!index.isValid() || index.row() >= self->GetItemCount()) continue;
                       NMLISTVIEW info;
                       info.hdr.code = LVN_ITEMCHANGED;
                       info.iItem = index.row();
                       info.uChanged = LVIF_STATE;
                       info.uNewState = selected ? (LVIS_SELECTED | LVIS_FOCUSED) : 0;
                       info.uOldState = selected ? 0 : (LVIS_SELECTED | LVIS_FOCUSED);
                       info.lParam = self->GetItemData(info.iItem);
                       SendNotifyToParent(*self, info.hdr);
                     }
                   });
  return Window::OnCreate();
}

// Replaces the whole set of bits, so a caller adding one must pass the others too. Before the
// window exists the bits are just stored, and OnCreate reads the check box bit from them.
DWORD ListView::SetExtendedStyle(DWORD exStyle) {
  const DWORD old = data_->exStyle;
  data_->exStyle = exStyle;
  if (IsWindow()) {
    RowsView(*this)->setSelectionBehavior(QAbstractItemView::SelectRows);
    Model(*this).SetCheckBoxes(exStyle & LVS_EX_CHECKBOXES);
    data_->header->setSectionsMovable(exStyle & LVS_EX_HEADERDRAGDROP);
  }
  return old;
}

DWORD ListView::GetExtendedStyle() const { return data_->exStyle; }

int ListView::InsertColumn(int column, const std::string& heading, int format, int width, int) {
  if (!IsWindow()) return -1;
  // The model answers where the column really went, and that position, not the requested one, is
  // used for the marks, the images and the width.
  const int at = Model(*this).InsertColumn(column, heading, format);
  data_->sortMarks.insert(data_->sortMarks.begin() + at, 0);
  data_->headerImages.insert(data_->headerImages.begin() + at, -1);
  // A negative width means none was given, and the column gets 100 pixels.
  RowsView(*this)->setColumnWidth(at, width < 0 ? 100 : width);
  return at;
}

bool ListView::DeleteColumn(int column) {
  // The marks and images are erased only after the model has accepted the column number, so a bad
  // number never reaches the erase calls.
  if (!IsWindow() || !Model(*this).RemoveColumn(column)) return false;
  data_->sortMarks.erase(data_->sortMarks.begin() + column);
  data_->headerImages.erase(data_->headerImages.begin() + column);
  return true;
}

int ListView::GetColumnCount() const { return IsWindow() ? Model(*this).ColumnCount() : 0; }

bool ListView::SetColumnWidth(int column, int width) {
  if (!IsWindow() || column < 0 || column >= GetColumnCount()) return false;
  RowsView(*this)->setColumnWidth(column, width);
  return true;
}

int ListView::GetColumnWidth(int column) const {
  if (!IsWindow() || column < 0 || column >= GetColumnCount()) return 0;
  return RowsView(*this)->columnWidth(column);
}

std::string ListView::GetColumnHeading(int column) const {
  if (!IsWindow()) return {};
  return Model(*this).Heading(column);
}

int ListView::InsertItem(int index, const std::string& text, int image) {
  if (!IsWindow()) return -1;
  ++data_->programmatic;
  const int at = Model(*this).InsertRow(index, text);
  --data_->programmatic;
  // Uses the row the model returned: inserting at 99 into a list of 3 rows appends row 3, and the
  // image must go there.
  if (image >= 0) SetItemImage(at, 0, image);
  return at;
}

bool ListView::SetItemText(int row, int column, const std::string& text) {
  // Column 0 can be filled even before a column exists: with no columns the limit is 1, so column
  // 0 passes and column 1 is refused.
  if (!IsWindow() || column >= std::max(1, GetColumnCount())) return false;
  return Model(*this).SetText(row, column, text);
}

std::string ListView::GetItemText(int row, int column) const {
  if (!IsWindow()) return {};
  return Model(*this).Text(row, column);
}

bool ListView::DeleteItem(int row) {
  if (!IsWindow()) return false;
  // Removing the current row makes Qt move the current index to a neighbour, which would otherwise
  // reach the parent as a change by the user.
  ++data_->programmatic;
  const bool removed = Model(*this).RemoveRow(row);
  --data_->programmatic;
  return removed;
}

bool ListView::DeleteAllItems() {
  if (!IsWindow()) return false;
  ++data_->programmatic;
  Model(*this).Clear();
  --data_->programmatic;
  return true;
}

// Counts rows still held back from the view, so a row can be addressed as soon as it is inserted.
int ListView::GetItemCount() const { return IsWindow() ? Model(*this).ItemCount() : 0; }

bool ListView::SetItemData(int row, std::intptr_t value) { return IsWindow() && Model(*this).SetItemData(row, value); }

std::intptr_t ListView::GetItemData(int row) const { return IsWindow() ? Model(*this).ItemData(row) : 0; }

bool ListView::SetItemImage(int row, int column, int image) {
  return IsWindow() && Model(*this).SetImage(row, column, image);
}

bool ListView::SetCheck(int row, bool checked) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  const bool was = GetCheck(row);
  Model(*this).SetChecked(row, checked);
  // The model does not call onUserCheck for SetChecked, so the parent is told here. Setting the
  // state a row already has sends nothing, which also stops a handler that sets the same value
  // again from looping.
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

bool ListView::GetCheck(int row) const { return IsWindow() && Model(*this).Checked(row); }

// Row -1 addresses all rows. The selection is added to or taken from the rows named, and the
// others keep theirs.
bool ListView::SetItemState(int row, UINT state, UINT mask) {
  if (!IsWindow() || row < -1 || row >= GetItemCount()) return false;
  QTreeView* tree = ShownRowsView(*this);
  // With no rows there is no last index to build a range from, and nothing to change counts as
  // success.
  if (row == -1 && GetItemCount() == 0) return true;
  const int first = row == -1 ? 0 : row;
  const int last = row == -1 ? GetItemCount() - 1 : row;
  if (mask & LVIS_SELECTED) {
    const QItemSelection rows(CellIndex(*this, first), CellIndex(*this, last));
    tree->selectionModel()->select(
        rows, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                  QItemSelectionModel::Rows);
  }
  // Focus can be given here but not taken away: a mask with LVIS_FOCUSED and a state without it
  // does nothing. For row -1 the last row becomes current, and NoUpdate leaves the selection as
  // set above.
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) {
    ++data_->programmatic;
    tree->selectionModel()->setCurrentIndex(CellIndex(*this, last), QItemSelectionModel::NoUpdate);
    --data_->programmatic;
  }
  return true;
}

UINT ListView::GetItemState(int row, UINT mask) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return 0;
  // Rows the view does not know of yet are neither selected nor current.
  const QItemSelectionModel* selection = RowsView(*this)->selectionModel();
  UINT state = 0;
  if (selection->isRowSelected(row, QModelIndex())) state |= LVIS_SELECTED;
  if (selection->currentIndex().isValid() && selection->currentIndex().row() == row) state |= LVIS_FOCUSED;
  if (data_->exStyle & LVS_EX_CHECKBOXES) state |= GetCheck(row) ? kStateChecked : kStateUnchecked;
  return state & mask;
}

// Searches after start, so -1 begins at row 0. With rows 1 and 4 selected, starting from -1 gives
// 1, from 1 gives 4, and from 4 gives -1. Flags other than LVNI_ALL look for a selected row.
int ListView::GetNextItem(int start, int flags) const {
  for (int r = start + 1; r < GetItemCount(); ++r) {
    if (flags == LVNI_ALL || (GetItemState(r, LVIS_SELECTED) & LVIS_SELECTED)) return r;
  }
  return -1;
}

// Answers with the view's current row, whether or not it is selected.
int ListView::GetSelectionMark() const {
  if (!IsWindow()) return -1;
  const QModelIndex current = RowsView(*this)->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

bool ListView::EnsureVisible(int row) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  // The flush inside ShownRowsView has to happen before CellIndex, or a new row would give an
  // invalid index. C++17 evaluates the object expression before the arguments, so this order
  // holds.
  ShownRowsView(*this)->scrollTo(CellIndex(*this, row));
  return true;
}

void ListView::SetTextColor(COLORREF color) {
  data_->textColor = color;
  if (!IsWindow()) return;
  QPalette p = RowsView(*this)->palette();
  p.setColor(QPalette::Text, ToQColor(color));
  RowsView(*this)->setPalette(p);
}

void ListView::SetBkColor(COLORREF color) {
  // Also kept because the bitmap of an owner-drawn row is created with this colour.
  data_->bkColor = color;
  if (!IsWindow()) return;
  QPalette p = RowsView(*this)->palette();
  p.setColor(QPalette::Base, ToQColor(color));
  RowsView(*this)->setPalette(p);
}

COLORREF ListView::GetBkColor() const { return data_->bkColor; }

void ListView::SetImageList(const ImageList& images) {
  // Kept beside the model's copy, as GetSubItemRect needs the image width to find where a label
  // starts.
  data_->images = images;
  if (!IsWindow()) return;
  Model(*this).SetImages(images);
  if (!images.IsNull()) RowsView(*this)->setIconSize(QSize(images.GetImageSize().cx, images.GetImageSize().cy));
}

bool ListView::SetItemSource(int count, ItemTextSource text) {
  if (!IsWindow()) return false;
  ++data_->programmatic;
  Model(*this).SetSource(count, std::move(text));
  --data_->programmatic;
  return true;
}

bool ListView::SetItemCountEx(int count) {
  if (!IsWindow()) return false;
  ++data_->programmatic;
  const bool set = Model(*this).SetSourceCount(count);
  --data_->programmatic;
  return set;
}

bool ListView::SortItems(const ListCompare& compare, std::intptr_t param) {
  if (!IsWindow() || !compare) return false;
  ++data_->programmatic;
  // a first when b compares after it
  Model(*this).Sort([&](std::intptr_t a, std::intptr_t b) { return compare(b, a, param) > 0; });
  --data_->programmatic;
  return true;
}

int ListView::GetHeaderHeight() const {
  if (!IsWindow() || data_->header == nullptr || data_->header->isHidden()) return 0;
  return data_->header->height();
}

// The height the style would choose, answered even while the header is hidden or has a fixed
// height.
int ListView::GetHeaderDefaultHeight() const {
  if (!IsWindow() || data_->header == nullptr) return 0;
  return data_->header->sizeHint().height();
}

void ListView::SetHeaderHeight(int height) {
  data_->headerHeight = height;
  if (data_->header) data_->header->setFixedHeight(height);
}

int ListView::HitTest(Point point, UINT* flags, int* subItem) const {
  // Set before the first return, so a miss of whatever kind reports LVHT_NOWHERE. The subitem is
  // left untouched on a miss.
  if (flags) *flags = LVHT_NOWHERE;
  if (!IsWindow()) return -1;
  QTreeView* tree = ShownRowsView(*this);
  const QPoint p = ClientToRows(*this, point);
  if (!tree->viewport()->rect().contains(p)) return -1;  // on the header or outside the rows
  const QModelIndex cell = tree->indexAt(p);
  if (!cell.isValid()) return -1;
  const int column = tree->columnAt(p.x());
  if (subItem) *subItem = column;
  // With check boxes shown, a hit in column 0 within the first 20 viewport pixels counts as the
  // box. Other hits count as the label, those on an image included.
  if (flags)
    *flags =
        (column == 0 && (data_->exStyle & LVS_EX_CHECKBOXES) && p.x() < 20) ? LVHT_ONITEMSTATEICON : LVHT_ONITEMLABEL;
  return cell.row();
}

bool ListView::GetItemRect(int row, Rect& rect, int code) const {
  // Column -1 asks for the whole row; the other codes are answered from column 0.
  return GetSubItemRect(row, code == LVIR_BOUNDS ? -1 : 0, code, rect);
}

bool ListView::GetSubItemRect(int row, int column, int code, Rect& rect) const {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return false;
  QTreeView* tree = ShownRowsView(*this);
  QRect r = RowBounds(tree, row);
  if (column >= 0) {
    const int x = tree->header()->sectionViewportPosition(column);
    r = QRect(x, r.top(), tree->columnWidth(column), r.height());
    // Moves just the left edge past the image. A first column from 0 to 100 with images 16 wide
    // gives a label from 16 to 100.
    if (code == LVIR_LABEL && column == 0 && !data_->images.IsNull())
      r.setLeft(r.left() + data_->images.GetImageSize().cx);
  }
  rect = FromQRect(RowsToClient(*this, r));
  return true;
}

void ListView::SetHeaderSortMark(int column, int flags) {
  if (column < 0 || column >= static_cast<int>(data_->sortMarks.size())) return;
  // Other format bits are dropped, so 0 clears the column's mark.
  data_->sortMarks[static_cast<std::size_t>(column)] = flags & (HDF_SORTUP | HDF_SORTDOWN);
  if (!data_->header) return;
  bool any = false;
  // Qt's header shows one arrow at a time, so all marks are gone through after a change. If
  // several columns are marked the last one gets the arrow, and with none the arrow is hidden.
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

void ListView::SetHeaderPaint(HeaderPaint paint) {
  // An empty function brings back the style's look, as paintEvent and paintSection test for it.
  data_->headerPaint = std::move(paint);
  if (data_->header) data_->header->viewport()->update();
}

void ListView::MeasureItem(MEASUREITEMSTRUCT* record) {
  // The parent answers by writing into the record itself. Without a parent the caller's values
  // stand.
  if (Window* parent = GetParent()) {
    parent->SendMessage(WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(record));
  }
}

void ListView::DrawItem(DRAWITEMSTRUCT* record) {
  if (Window* parent = GetParent()) {
    parent->SendMessage(WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(record));
  }
}

void ListView::RemeasureRows() {
  if (!(GetStyle() & LVS_OWNERDRAWFIXED)) return;
  MEASUREITEMSTRUCT record;
  record.CtlType = ODT_LISTVIEW;
  record.CtlID = static_cast<UINT>(GetDlgCtrlID());
  // A starting height that stays if nobody changes it: a font height of 13 gives 15. The lower
  // bound of 1 keeps it from being zero.
  record.itemHeight = static_cast<UINT>(std::max(1, GetFont().Metrics().height + 2));
  MeasureItem(&record);
  data_->rowHeight = static_cast<int>(record.itemHeight);
  // Makes the view lay its rows out again, and so ask sizeHint for the new height.
  if (IsWindow()) RowsView(*this)->doItemsLayout();
}

void ListView::ClickColumn(int column) {
  // Raises the same signal as a real click, so the parent gets LVN_COLUMNCLICK through the
  // connection made in OnCreate.
  if (data_->header) emit data_->header->sectionClicked(column);
}

void ListView::ToggleCheckByUser(int row) {
  if (!IsWindow() || row < 0 || row >= GetItemCount()) return;
  // Goes through setData, the path of a real click, so the model reports it through onUserCheck;
  // SetCheck takes the other path.
  ShownRowsView(*this)->model()->setData(CellIndex(*this, row), GetCheck(row) ? Qt::Unchecked : Qt::Checked,
                                         Qt::CheckStateRole);
}

LRESULT ListView::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Reads lParam as client coordinates, so it suits mouse messages only. A point off the rows is
  // still reported, with item -1.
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
  // The parent's handler for the right click can have destroyed the window, so this is tested
  // again before the view is used.
  if (!IsWindow()) return 0;
  // Whatever reaches the view (a paint, a click, a key) finds every row.
  if (data_->model) data_->model->Flush();
  // Runs before the click is reported, so the parent finds the selection and current row already
  // updated in its NM_CLICK handler.
  const LRESULT result = Window::DefWindowProc(message, wParam, lParam);
  int code = 0;
  if (message == WM_LBUTTONDOWN) code = NM_CLICK;
  if (message == WM_LBUTTONDBLCLK) code = NM_DBLCLK;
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
