/*
 * Presents a Qt tree widget through window messages and numeric item ids. A map in Data leads from
 * each id to its Qt item, which carries the id in a data role, so calls go from id to item and Qt
 * signals from item to id. Selection, expansion, deletion, clicks, drags and label edits reach the
 * owner as notifications to the parent; a handler may destroy the tree, which is what the tests of
 * alive_ are for. DefWindowProc tells click, drag and label edit apart. DragImage keeps the
 * picture of a drag in one process-wide state.
 */
#include "platform/ui/TreeView.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Dc.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kIdRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kSelectedImageRole = Qt::UserRole + 4;
constexpr int kIconMargin = 3;
constexpr int kLabelGap = 3;
constexpr int kLabelPadding = 4;

// The cast is unchecked, so the widget must be a QTreeWidget. Apart from OnCreate, callers first
// test IsWindow() or find the item in the map, which is emptied on WM_DESTROY.
QTreeWidget* TreeWidget(const TreeView& tree) { return static_cast<QTreeWidget*>(tree.impl().widget.data()); }

// The in-place editor of a label: Enter takes the text, Esc cancels, losing
// the focus takes it. It keeps Enter and Esc from the dialog around the tree.
class LabelEdit : public Edit {
 public:
  explicit LabelEdit(std::function<void(bool)> finish) : finish_(std::move(finish)) {}
  // Runs the callback once. The callback moves the focus and destroys the window, which can bring
  // OnKillFocus and a second call with true; done_ is set first so that an Esc is not followed by
  // an accept.
  void Finish(bool accept) {
    if (done_) return;
    done_ = true;
    // Copied to the stack because the callback may lead to the end of this editor, and of finish_
    // with it, while it runs; no member is used after the call.
    auto finish = finish_;
    finish(accept);
  }

 protected:
  int OnCreate() override {
    impl().widget->setProperty("uiWantsAllKeys", true);
    return Edit::OnCreate();
  }
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override {
    if (key == static_cast<UINT>(VK_RETURN) || key == static_cast<UINT>(VK_ESCAPE)) {
      Finish(key == static_cast<UINT>(VK_RETURN));
      return;
    }
    Edit::OnKeyDown(key, repeat, flags);
  }
  void OnKillFocus(Window* newFocus) override {
    Edit::OnKillFocus(newFocus);
    Finish(true);
  }

 private:
  std::function<void(bool)> finish_;
  bool done_ = false;
};

// The control id of the label editor, a child of the tree.
constexpr int kLabelEditId = 1;
// A click on the label of the selected item starts its edit once the double
// click time has passed without a second click; this timer waits for it.
constexpr unsigned kEditTimerId = 0x7E0E0001u;

}  // namespace

struct TreeView::Data {
  // The Qt items belong to the tree widget; an entry must go before its item is deleted, or its
  // pointer dangles.
  std::unordered_map<TreeItem, QTreeWidgetItem*> items;
  // Counted up before use, so the first id is 1 and 0 can mean no item.
  TreeItem nextId = 0;
  ImageList images;
  TreeItem dropHilight = 0;
  TreeItem pressItem = 0;
  Point pressPoint;
  bool dragSent = false;
  std::unique_ptr<LabelEdit> editor;
  // Editors that ended; freed from the event loop, never inside their own handlers.
  std::vector<std::unique_ptr<LabelEdit>> retired;
  TreeItem editing = 0;
  TreeItem editCandidate = 0;  // pressed on its label while selected
  // The context of this object's signal connections: they end with it, so a
  // tree taken over by another object (Dialog::SubclassDlgItem) reaches only
  // the object that has it now.
  QObject connections;
};

TreeView::TreeView() : data_(std::make_unique<Data>()) {}
TreeView::~TreeView() = default;

namespace {

TreeItem IdOf(const QTreeWidgetItem* item) {
  return item ? static_cast<TreeItem>(item->data(0, kIdRole).toLongLong()) : 0;
}

// Builds the icon from the indexes kept in the item, so it must run again after either index or
// the image list changes. An index without a picture adds no pixmap for its state.
void RefreshIcon(const TreeView& tree, QTreeWidgetItem* item) {
  const ImageList& images = tree.GetImageList();
  const int image = item->data(0, kImageRole).toInt();
  const int selected = item->data(0, kSelectedImageRole).toInt();
  QIcon icon;
  const Bitmap normal = images.GetImage(image);
  if (!normal.IsNull()) icon.addPixmap(QPixmap::fromImage(BitmapImage(normal)), QIcon::Normal, QIcon::Off);
  const Bitmap chosen = images.GetImage(selected);
  if (!chosen.IsNull()) icon.addPixmap(QPixmap::fromImage(BitmapImage(chosen)), QIcon::Selected, QIcon::Off);
  item->setIcon(0, icon);
}

}  // namespace

int TreeView::OnCreate() {
  QTreeWidget* tree = TreeWidget(*this);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  // Qt measures one row and uses its height for all, which is quick for large trees but needs rows
  // of equal height.
  tree->setUniformRowHeights(true);
  tree->setRootIsDecorated(GetStyle() & TVS_LINESATROOT);
  tree->setItemsExpandable(true);
  tree->setExpandsOnDoubleClick(true);
  tree->setIndentation(19);
  tree->setIconSize(QSize(16, 16));
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->header()->setStretchLastSection(true);
  TreeView* self = this;
  QObject* context = &data_->connections;
  // The owner handles TVN_SELCHANGED before the call that changed the current item returns. Where
  // there is no item on one side, its id is 0 and so is its data, since no entry has the id 0.
  QObject::connect(tree, &QTreeWidget::currentItemChanged, context,
                   [self](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                     NMTREEVIEW info;
                     info.hdr.code = TVN_SELCHANGED;
                     info.itemOld.hItem = IdOf(before);
                     info.itemOld.lParam = self->GetItemData(info.itemOld.hItem);
                     info.itemNew.hItem = IdOf(now);
                     info.itemNew.lParam = self->GetItemData(info.itemNew.hItem);
                     SendNotifyToParent(*self, info.hdr);
                   });
  QObject::connect(tree, &QTreeWidget::itemExpanded, context, [self](QTreeWidgetItem* item) {
    NMTREEVIEW info;
    info.hdr.code = TVN_ITEMEXPANDED;
    info.action = TVE_EXPAND;
    info.itemNew.hItem = IdOf(item);
    SendNotifyToParent(*self, info.hdr);
  });
  return Window::OnCreate();
}

// Returns the new id, or 0 without a window or with an unknown parent; TVI_ROOT and 0 both mean
// the top level. An `after` that is unknown or under another parent puts the item last.
TreeItem TreeView::InsertItem(const std::string& text, int image, int selectedImage, TreeItem parent, TreeItem after) {
  if (!IsWindow()) return 0;
  QTreeWidget* tree = TreeWidget(*this);
  QTreeWidgetItem* parentItem = nullptr;
  if (parent != TVI_ROOT && parent != 0) {
    auto it = data_->items.find(parent);
    if (it == data_->items.end()) return 0;
    parentItem = it->second;
  }
  auto* item = new QTreeWidgetItem();
  item->setText(0, ToQ(text));
  const TreeItem id = ++data_->nextId;
  item->setData(0, kIdRole, QVariant::fromValue<qlonglong>(id));
  item->setData(0, kDataRole, QVariant::fromValue<qlonglong>(0));
  item->setData(0, kImageRole, image);
  item->setData(0, kSelectedImageRole, selectedImage);
  RefreshIcon(*this, item);
  const int count = parentItem ? parentItem->childCount() : tree->topLevelItemCount();
  int at = count;
  if (after == TVI_FIRST) {
    at = 0;
  } else if (after != TVI_LAST && after != 0) {
    auto it = data_->items.find(after);
    if (it != data_->items.end() && it->second->parent() == parentItem) {
      // One past the named sibling: after the first of three children, index 0, the new item goes
      // to 1.
      at = (parentItem ? parentItem->indexOfChild(it->second) : tree->indexOfTopLevelItem(it->second)) + 1;
    }
  }
  if (parentItem) {
    parentItem->insertChild(at, item);
  } else {
    tree->insertTopLevelItem(at, item);
  }
  data_->items[id] = item;
  return id;
}

// Works in two passes: the owner hears TVN_DELETEITEM for the items one by one, then they go
// together. The first pass holds ids, not Qt pointers, because a handler can change the tree
// between two notifications. False means an unknown item, no window, or a tree that went away
// meanwhile.
bool TreeView::DeleteItem(TreeItem item) {
  if (!IsWindow()) return false;
  if (item != TVI_ROOT && data_->items.count(item) == 0) return false;
  // The owner hears of every item before it goes, children first; it may
  // not delete items itself meanwhile, but one that went is not deleted again.
  std::vector<TreeItem> going;
  // Children are pushed before their parent: for A with the children B and C the order is B, C, A.
  // TVI_ROOT stands for the whole tree and is not reported itself.
  std::function<void(TreeItem)> collect = [&](TreeItem node) {
    for (TreeItem child = GetChildItem(node); child != 0; child = GetNextSiblingItem(child)) collect(child);
    if (node != TVI_ROOT) going.push_back(node);
  };
  collect(item);
  std::weak_ptr<char> alive = alive_;
  for (TreeItem node : going) {
    if (!ItemExists(node)) continue;
    NMTREEVIEW info;
    info.hdr.code = TVN_DELETEITEM;
    info.itemOld.hItem = node;
    info.itemOld.lParam = GetItemData(node);
    SendNotifyToParent(*this, info.hdr);
    if (alive.expired() || !IsWindow()) return false;
  }
  if (item != TVI_ROOT && !ItemExists(item)) return true;
  QTreeWidget* tree = TreeWidget(*this);
  // Erases the map entries of a whole subtree. It reads the ids from the Qt items, so it has to
  // run before they are deleted.
  std::function<void(QTreeWidgetItem*)> forget = [&](QTreeWidgetItem* node) {
    for (int i = 0; i < node->childCount(); ++i) forget(node->child(i));
    data_->items.erase(IdOf(node));
  };
  if (item == TVI_ROOT) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) forget(tree->topLevelItem(i));
    tree->clear();
    data_->dropHilight = 0;
    return true;
  }
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  QTreeWidgetItem* node = it->second;
  forget(node);
  // The drop target may have been the item or one below it, so it is looked up again after the
  // erasing.
  if (data_->dropHilight != 0 && !ItemExists(data_->dropHilight)) data_->dropHilight = 0;
  delete node;
  return true;
}

bool TreeView::SetItemText(TreeItem item, const std::string& text) {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  it->second->setText(0, ToQ(text));
  return true;
}

std::string TreeView::GetItemText(TreeItem item) const {
  auto it = data_->items.find(item);
  return it == data_->items.end() ? std::string() : FromQ(it->second->text(0));
}

bool TreeView::SetItemData(TreeItem item, std::intptr_t value) {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  it->second->setData(0, kDataRole, QVariant::fromValue<qlonglong>(value));
  return true;
}

std::intptr_t TreeView::GetItemData(TreeItem item) const {
  auto it = data_->items.find(item);
  return it == data_->items.end() ? 0 : static_cast<std::intptr_t>(it->second->data(0, kDataRole).toLongLong());
}

bool TreeView::SetItemImage(TreeItem item, int image, int selectedImage) {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  it->second->setData(0, kImageRole, image);
  it->second->setData(0, kSelectedImageRole, selectedImage);
  RefreshIcon(*this, it->second);
  return true;
}

bool TreeView::GetItemImage(TreeItem item, int& image, int& selectedImage) const {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  image = it->second->data(0, kImageRole).toInt();
  selectedImage = it->second->data(0, kSelectedImageRole).toInt();
  return true;
}

// Codes other than TVE_EXPAND and TVE_TOGGLE close the item, and a toggle opens only a closed one.
// The result tells that the item exists, not that its state changed.
bool TreeView::Expand(TreeItem item, UINT code) {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  QTreeWidgetItem* node = it->second;
  const bool expand = code == TVE_EXPAND || (code == TVE_TOGGLE && !node->isExpanded());
  node->setExpanded(expand);
  return true;
}

bool TreeView::IsExpanded(TreeItem item) const {
  auto it = data_->items.find(item);
  return it != data_->items.end() && it->second->isExpanded();
}

bool TreeView::SelectItem(TreeItem item) {
  if (!IsWindow()) return false;
  QTreeWidget* tree = TreeWidget(*this);
  if (item == 0) {
    tree->setCurrentItem(nullptr);
    tree->clearSelection();
    return true;
  }
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  tree->setCurrentItem(it->second);
  return true;
}

TreeItem TreeView::GetSelectedItem() const { return IsWindow() ? IdOf(TreeWidget(*this)->currentItem()) : 0; }

bool TreeView::SelectDropTarget(TreeItem item) {
  data_->dropHilight = ItemExists(item) ? item : 0;
  if (IsWindow()) TreeWidget(*this)->viewport()->update();
  return true;
}

TreeItem TreeView::GetDropHilightItem() const { return data_->dropHilight; }

TreeItem TreeView::GetRootItem() const {
  if (!IsWindow() || TreeWidget(*this)->topLevelItemCount() == 0) return 0;
  return IdOf(TreeWidget(*this)->topLevelItem(0));
}

TreeItem TreeView::GetChildItem(TreeItem item) const {
  // TVI_ROOT has no map entry; its first child is the first top-level item, which lets DeleteItem
  // walk the whole tree.
  if (item == TVI_ROOT) return GetRootItem();
  auto it = data_->items.find(item);
  if (it == data_->items.end() || it->second->childCount() == 0) return 0;
  return IdOf(it->second->child(0));
}

namespace {

// The item `step` places from `node` among its siblings, or null.
QTreeWidgetItem* Sibling(QTreeWidget* tree, QTreeWidgetItem* node, int step) {
  QTreeWidgetItem* parent = node->parent();
  const int index = (parent ? parent->indexOfChild(node) : tree->indexOfTopLevelItem(node)) + step;
  if (index < 0) return nullptr;
  return parent ? parent->child(index) : tree->topLevelItem(index);  // null past the last
}

}  // namespace

TreeItem TreeView::GetNextSiblingItem(TreeItem item) const {
  auto it = data_->items.find(item);
  return it == data_->items.end() ? 0 : IdOf(Sibling(TreeWidget(*this), it->second, 1));
}

TreeItem TreeView::GetPrevSiblingItem(TreeItem item) const {
  auto it = data_->items.find(item);
  return it == data_->items.end() ? 0 : IdOf(Sibling(TreeWidget(*this), it->second, -1));
}

TreeItem TreeView::GetParentItem(TreeItem item) const {
  auto it = data_->items.find(item);
  return it == data_->items.end() ? 0 : IdOf(it->second->parent());
}

// Root, caret and drop target ignore `item`; the other codes start from it. 0 means that nothing
// lies that way or that the code is unknown.
TreeItem TreeView::GetNextItem(TreeItem item, UINT code) const {
  switch (code) {
    case TVGN_ROOT:
      return GetRootItem();
    case TVGN_NEXT:
      return GetNextSiblingItem(item);
    case TVGN_PREVIOUS:
      return GetPrevSiblingItem(item);
    case TVGN_PARENT:
      return GetParentItem(item);
    case TVGN_CHILD:
      return GetChildItem(item);
    case TVGN_CARET:
      return GetSelectedItem();
    case TVGN_DROPHILITE:
      return GetDropHilightItem();
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      auto it = data_->items.find(item);
      if (it == data_->items.end()) return 0;
      QTreeWidget* tree = TreeWidget(*this);
      // Above and below go by displayed rows: below an open item comes its first child, below a
      // closed one the next row outside it. Past either end the index is invalid, the Qt item null
      // and the result 0.
      const QModelIndex index = tree->indexFromItem(it->second);
      const QModelIndex next = code == TVGN_NEXTVISIBLE ? tree->indexBelow(index) : tree->indexAbove(index);
      return IdOf(tree->itemFromIndex(next));
    }
    default:
      return 0;
  }
}

bool TreeView::ItemHasChildren(TreeItem item) const {
  auto it = data_->items.find(item);
  return it != data_->items.end() && it->second->childCount() > 0;
}

int TreeView::GetCount() const { return static_cast<int>(data_->items.size()); }
bool TreeView::ItemExists(TreeItem item) const { return data_->items.count(item) > 0; }

bool TreeView::EnsureVisible(TreeItem item) {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return false;
  // Qt can open closed parents to show the item, and each opening sends TVN_ITEMEXPANDED through
  // the connection made in OnCreate.
  TreeWidget(*this)->scrollToItem(it->second);
  return true;
}

void TreeView::SetImageList(const ImageList& images) {
  // Stored first, because RefreshIcon reads the list from here. A null list leaves the icon size
  // as it was.
  data_->images = images;
  if (!images.IsNull() && IsWindow()) {
    TreeWidget(*this)->setIconSize(QSize(images.GetImageSize().cx, images.GetImageSize().cy));
  }
  for (auto& [id, item] : data_->items) RefreshIcon(*this, item);
}

const ImageList& TreeView::GetImageList() const { return data_->images; }

void TreeView::SetBkColor(COLORREF color) {
  if (!IsWindow()) return;
  QPalette p = TreeWidget(*this)->palette();
  p.setColor(QPalette::Base, ToQColor(color));
  TreeWidget(*this)->setPalette(p);
}

// Centers the icon in the row: a row 20 high at 40 and an icon 16 high give the top 42. Without
// images the width is 0, so the right edge is where the label starts.
Rect TreeView::GetItemIconRect(TreeItem item) const {
  auto it = data_->items.find(item);
  if (it == data_->items.end()) return {};
  QTreeWidget* tree = TreeWidget(*this);
  const QRect cell = tree->visualItemRect(it->second);
  const int iconWidth = data_->images.IsNull() ? 0 : tree->iconSize().width();
  const int iconHeight = tree->iconSize().height();
  const int top = cell.top() + (cell.height() - iconHeight) / 2;
  return Rect{cell.left() + kIconMargin, top, cell.left() + kIconMargin + iconWidth, top + iconHeight};
}

// With textOnly the rectangle holds the label alone, else the whole row across the viewport. The
// result is false, with `rect` untouched, when Qt has no rectangle, as for an item under a closed
// parent.
bool TreeView::GetItemRect(TreeItem item, Rect& rect, bool textOnly) const {
  auto it = data_->items.find(item);
  if (it == data_->items.end() || !IsWindow()) return false;
  QTreeWidget* tree = TreeWidget(*this);
  const QRect cell = tree->visualItemRect(it->second);
  if (cell.isEmpty()) return false;
  if (!textOnly) {
    // QRect::bottom() is the last pixel row inside, while Rect ends one past it; hence the + 1.
    rect = Rect{0, cell.top(), tree->viewport()->width(), cell.bottom() + 1};
    return true;
  }
  const Rect icon = GetItemIconRect(item);
  // A cell starting at 19 with an icon 16 wide has the icon from 22 to 38 and the label from 41; a
  // text 50 wide ends it at 95.
  const int left = icon.right + (data_->images.IsNull() ? 0 : kLabelGap);
  const int width = tree->fontMetrics().horizontalAdvance(it->second->text(0)) + kLabelPadding;
  rect = Rect{left, cell.top(), left + width, cell.bottom() + 1};
  return true;
}

// Finds the item at a point of the viewport and the part of it that was hit. The vertical bounds
// are tested first, so a point both above and left of the client reports TVHT_ABOVE. `flags` may
// be null.
TreeItem TreeView::HitTest(Point point, UINT* flags) const {
  UINT f = TVHT_NOWHERE;
  TreeItem hit = 0;
  if (IsWindow()) {
    QTreeWidget* tree = TreeWidget(*this);
    const QRect client = tree->viewport()->rect();
    if (point.y < 0) {
      f = TVHT_ABOVE;
    } else if (point.y >= client.height()) {
      f = TVHT_BELOW;
    } else if (point.x < 0) {
      f = TVHT_TOLEFT;
    } else if (point.x >= client.width()) {
      f = TVHT_TORIGHT;
    } else {
      QTreeWidgetItem* item = tree->itemAt(QPoint(point.x, point.y));
      if (item != nullptr) {
        hit = IdOf(item);
        const QRect cell = tree->visualItemRect(item);
        Rect label;
        GetItemRect(hit, label, true);
        const Rect icon = GetItemIconRect(hit);
        // The button lies in the one indentation step left of the cell. With an indentation of 19
        // and a cell starting at 38, x = 25 is in the button's strip and x = 10 is plain indent.
        const int buttonLeft = cell.left() - tree->indentation();
        if (point.x < cell.left()) {
          const bool hasButton = (GetStyle() & TVS_HASBUTTONS) && item->childCount() > 0;
          f = (point.x >= buttonLeft && hasButton && (item->parent() != nullptr || tree->rootIsDecorated()))
                  ? TVHT_ONITEMBUTTON
                  : TVHT_ONITEMINDENT;
        } else if (point.x < icon.right) {
          // The margin before the icon counts as icon, or as label when there are no images; the
          // gap after the icon counts as label.
          f = data_->images.IsNull() ? TVHT_ONITEMLABEL : TVHT_ONITEMICON;
        } else if (point.x < label.right) {
          f = TVHT_ONITEMLABEL;
        } else {
          f = TVHT_ONITEMRIGHT;
        }
      } else {
        f = TVHT_NOWHERE;
      }
    }
  }
  if (flags) *flags = f;
  return hit;
}

// Opens the editor over the label once the owner has agreed. True means only that the editor is
// open; the text comes later, through the callback given to the editor.
bool TreeView::EditLabel(TreeItem item) {
  auto it = data_->items.find(item);
  if (it == data_->items.end() || !IsWindow()) return false;
  EndEditLabelNow(true);
  platform::sys::ProcessTimerHost().KillTimer(GetSafeHwnd(), kEditTimerId);
  const std::string current = FromQ(it->second->text(0));
  NMTVDISPINFO begin;
  begin.hdr.code = TVN_BEGINLABELEDIT;
  begin.item.hItem = item;
  begin.item.pszText = &current;
  begin.item.lParam = GetItemData(item);
  std::weak_ptr<char> alive = alive_;
  // A nonzero answer refuses the edit. The handler may also have deleted the item, the window or
  // this object, so all three are tested before going on.
  if (SendNotifyToParent(*this, begin.hdr) != 0) return false;
  if (alive.expired() || !ItemExists(item) || !IsWindow()) return false;
  Rect label;
  GetItemRect(item, label, true);
  TreeView* self = this;
  // Runs when the editor finishes. The text is read while its window exists, and the editor leaves
  // Data before the focus moves and the owner is asked, so that IsEditingLabel() is false by then
  // and a nested EndEditLabelNow finds nothing to do.
  auto editor = std::make_unique<LabelEdit>([self, item, alive](bool accept) {
    if (alive.expired()) return;
    Data& d = self->data();
    if (!d.editor) return;
    const std::string text = d.editor->GetWindowText();
    std::unique_ptr<LabelEdit> ended = std::move(d.editor);
    d.editing = 0;
    // The focus returns to the tree only if the editor still has it; when the edit ended because
    // the focus went elsewhere, it stays there.
    if (ended->impl().widget && ended->impl().widget->hasFocus()) self->SetFocus();
    ended->DestroyWindow();
    d.retired.push_back(std::move(ended));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, alive] {
          if (!alive.expired()) self->data().retired.clear();
        },
        Qt::QueuedConnection);
    if (!self->ItemExists(item)) return;
    NMTVDISPINFO end;
    end.hdr.code = TVN_ENDLABELEDIT;
    end.item.hItem = item;
    end.item.lParam = self->GetItemData(item);
    // A null text tells the owner of a cancel; the label changes only after an accepted edit with
    // a nonzero answer.
    end.item.pszText = accept ? &text : nullptr;
    const LRESULT take = SendNotifyToParent(*self, end.hdr);
    if (accept && take != 0 && !alive.expired()) self->SetItemText(item, text);
  });
  // Leaves room to type: a label 54 wide gets an editor of 94, one 20 wide gets the minimum of 80.
  const Rect place{label.left, label.top, label.left + std::max(label.Width() + 40, 80), label.bottom};
  if (!editor->Create(current, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, place, this, kLabelEditId))
    return false;
  editor->SetFont(GetFont(), false);
  editor->SetSel(0, -1);
  editor->SetFocus();
  data_->editor = std::move(editor);
  data_->editing = item;
  return true;
}

bool TreeView::IsEditingLabel() const { return data_->editor != nullptr; }

Edit* TreeView::GetEditControl() const { return data_->editor.get(); }

void TreeView::EndEditLabelNow(bool cancel) {
  if (data_->editor) data_->editor->Finish(!cancel);
}

// Draws icon and label into one picture and returns it as the only image of a new list; for an
// unknown item the list stays empty.
ImageList TreeView::CreateDragImage(TreeItem item) const {
  ImageList list;
  auto it = data_->items.find(item);
  if (it == data_->items.end() || !IsWindow()) return list;
  QTreeWidget* tree = TreeWidget(*this);
  const QString text = it->second->text(0);
  const int iconWidth = data_->images.IsNull() ? 0 : data_->images.GetImageSize().cx;
  // An icon of 16, the gap of 3, a text of 50 and the padding of 4 make 73.
  const int width = iconWidth + kLabelGap + tree->fontMetrics().horizontalAdvance(text) + kLabelPadding;
  const int height =
      std::max(tree->fontMetrics().height(), data_->images.IsNull() ? 0 : data_->images.GetImageSize().cy);
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    const Bitmap icon = data_->images.GetImage(it->second->data(0, kImageRole).toInt());
    if (!icon.IsNull()) painter.drawImage(0, (height - icon.Height()) / 2, BitmapImage(icon));
    painter.setFont(tree->font());
    painter.setPen(Qt::black);
    painter.drawText(QRect(iconWidth + kLabelGap, 0, width, height), Qt::AlignVCenter | Qt::AlignLeft, text);
  }
  list.Create(width, height, ILC_COLOR32 | ILC_MASK, 1, 0);
  list.Add(BitmapFromImage(image));
  return list;
}

// Puts the tree's mouse rules around the base handler: a left press is examined before it, and
// clicks and drags are reported after it. Right presses do not reach it.
LRESULT TreeView::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const Point point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (message == WM_DESTROY) {
    // The items go with the window; their ids stay unused, so a window made
    // again by this object knows none of them.
    data_->items.clear();
    data_->dropHilight = 0;
    data_->pressItem = 0;
    data_->editCandidate = 0;
    data_->editing = 0;
  }
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN) {
    // Another click, or a double click, is no start of a label edit.
    platform::sys::ProcessTimerHost().KillTimer(GetSafeHwnd(), kEditTimerId);
    data_->editCandidate = 0;
  }
  if (message == WM_LBUTTONDOWN) {
    UINT flags = 0;
    // Looked up before the base handler gets the press, because the press can change the
    // selection; afterwards a first click on a label would look like a click on the selected item.
    data_->pressItem = HitTest(point, &flags);
    data_->pressPoint = point;
    data_->dragSent = false;
    // A press on the label of the item that is selected when the tree sees
    // the press may become a label edit (with TVS_EDITLABELS).
    if ((GetStyle() & TVS_EDITLABELS) && flags == TVHT_ONITEMLABEL && data_->pressItem != 0 &&
        data_->pressItem == GetSelectedItem() && !IsEditingLabel()) {
      data_->editCandidate = data_->pressItem;
    }
  }
  // The system's tree leaves the selection alone on a right press (the
  // owner selects in its right-click handler when it wants to).
  if (message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK) return 0;
  if (message == WM_RBUTTONUP) {
    // The right click is reported when the button comes up, before the
    // context menu message; a nonzero answer keeps that message from being sent.
    NMHDR header;
    header.code = NM_RCLICK;
    if (SendNotifyToParent(*this, header) != 0 || !IsWindow()) return 0;
  }
  const LRESULT result = Window::DefWindowProc(message, wParam, lParam);
  if (!IsWindow()) return result;
  if (message == WM_LBUTTONUP && data_->editCandidate != 0) {
    // The release uses the candidate up. The timer starts only if no drag began and the pointer is
    // still on the same item.
    const TreeItem item = std::exchange(data_->editCandidate, 0);
    if (!data_->dragSent && HitTest(point) == item) {
      const HWND handle = GetSafeHwnd();
      // The callback holds the window handle instead of `this`, because the tree may be gone when
      // the timer fires. It looks the tree up again and edits only if the item is still the
      // selected one.
      platform::sys::ProcessTimerHost().SetTimer(
          handle, kEditTimerId, static_cast<unsigned>(QApplication::doubleClickInterval()), [handle, item] {
            platform::sys::ProcessTimerHost().KillTimer(handle, kEditTimerId);
            auto* tree = dynamic_cast<TreeView*>(FromHandle(handle));
            if (tree != nullptr && tree->ItemExists(item) && tree->GetSelectedItem() == item) {
              tree->EditLabel(item);
            }
          });
    }
  }
  int code = 0;
  // Reported on the press, not on the release, and after the base handler, so the owner finds the
  // press already handled.
  if (message == WM_LBUTTONDOWN) code = NM_CLICK;
  if (message == WM_LBUTTONDBLCLK) code = NM_DBLCLK;
  if (code != 0) {
    NMHDR header;
    header.code = code;
    SendNotifyToParent(*this, header);
  }
  // Moves start no drag until the next single press; the second press of a double click does not
  // set pressItem.
  if (message == WM_LBUTTONUP) data_->pressItem = 0;
  if (message == WM_MOUSEMOVE && (wParam & MK_LBUTTON) && data_->pressItem != 0 && !data_->dragSent &&
      !(GetStyle() & TVS_DISABLEDRAGDROP)) {
    // The sum over both axes: a press at (20, 30) and a move to (26, 35) give 6 + 5 = 11, enough
    // for a start distance of 10.
    const int distance = std::abs(point.x - data_->pressPoint.x) + std::abs(point.y - data_->pressPoint.y);
    if (distance >= QApplication::startDragDistance() && ItemExists(data_->pressItem)) {
      data_->dragSent = true;
      NMTREEVIEW info;
      info.hdr.code = TVN_BEGINDRAG;
      info.itemNew.hItem = data_->pressItem;
      info.itemNew.lParam = GetItemData(data_->pressItem);
      info.ptDrag = data_->pressPoint;
      SendNotifyToParent(*this, info.hdr);
    }
  }
  return result;
}

// --- the drag picture --------------------------------------------------------------------------

namespace {

struct DragState {
  QLabel* label = nullptr;
  Point hotSpot;
  bool shown = true;
};

DragState& Drag() {
  static DragState state;
  return state;
}

}  // namespace

// Prepares the picture without showing it, which is left to DragEnter. An earlier drag ends first,
// even when the index has no picture and the result is false.
bool DragImage::BeginDrag(const ImageList& images, int index, Point hotSpot) {
  EndDrag();
  const Bitmap picture = images.GetImage(index);
  if (picture.IsNull()) return false;
  DragState& d = Drag();
  d.label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
  d.label->setAttribute(Qt::WA_TranslucentBackground);
  d.label->setAttribute(Qt::WA_TransparentForMouseEvents);
  d.label->setPixmap(QPixmap::fromImage(BitmapImage(picture)));
  d.label->resize(picture.Width(), picture.Height());
  if (OnScreenPlatform()) d.label->setWindowOpacity(0.7);
  d.hotSpot = hotSpot;
  d.shown = true;
  return true;
}

bool DragImage::DragEnter(Point p) {
  DragState& d = Drag();
  if (!d.label) return false;
  // The hot spot is the point of the picture that stays at `p`: with p = (200, 150) and a hot spot
  // of (10, 8) the picture's corner goes to (190, 142).
  d.label->move(p.x - d.hotSpot.x, p.y - d.hotSpot.y);
  if (d.shown) d.label->show();
  return true;
}

bool DragImage::DragMove(Point p) {
  DragState& d = Drag();
  if (!d.label) return false;
  d.label->move(p.x - d.hotSpot.x, p.y - d.hotSpot.y);
  return true;
}

bool DragImage::DragShowNolock(bool show) {
  DragState& d = Drag();
  if (!d.label) return false;
  // Kept for DragEnter, which does not show a picture that was hidden here.
  d.shown = show;
  d.label->setVisible(show);
  return true;
}

bool DragImage::DragLeave() {
  DragState& d = Drag();
  if (!d.label) return false;
  // The label and `shown` stay as they are, so the next DragEnter can bring the picture back.
  d.label->hide();
  return true;
}

void DragImage::EndDrag() {
  DragState& d = Drag();
  delete d.label;
  // Marks the end for the other methods, which return false on a null label; a further EndDrag
  // then deletes null, which does nothing.
  d.label = nullptr;
}

bool DragImage::IsDragging() { return Drag().label != nullptr; }

}  // namespace ui
