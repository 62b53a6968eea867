/*
 * Keeps a menu as a flat list of items and runs a modal choice over it. TrackPopupMenu builds a
 * Tracking, which lays the items out as stacked rectangles, then gives it either to the installed
 * hook or to a Qt popup window that runs its own event loop. Both drive the same Tracking calls,
 * so picking, highlighting and drawing work without a window. A submenu's Tracking points at the
 * root one, where the chosen id and the end of the tracking are recorded for TrackPopupMenu to
 * read. Owner-drawn items are measured and drawn through messages to the owner window.
 */
#include "platform/ui/PopupMenu.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// One hook for all menus of the process; while it is set, TrackPopupMenu opens no window.
PopupMenu::TrackHook g_trackHook;

constexpr int kTextItemHeight = 20;
constexpr int kSeparatorHeight = 8;

bool Choosable(const PopupMenu::Item& item) {
  return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && item.submenu == nullptr && item.id != 0;
}

// The popup window of one tracking.
class MenuWindow : public QWidget {
 public:
  MenuWindow(PopupMenu::Tracking& tracking, QEventLoop& loop)
      : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), tracking_(tracking), loop_(loop) {
    setMouseTracking(true);
    // The window lives on the stack of TrackPopupMenu, so Qt must not delete it on close.
    setAttribute(Qt::WA_DeleteOnClose, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The whole menu is drawn anew for each paint, so a changed highlight needs only update() to
    // show.
    const Bitmap picture = tracking_.Render();
    QPainter painter(this);
    painter.drawImage(0, 0, BitmapImage(picture));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    tracking_.Highlight(tracking_.ItemAt(FromQPoint(e->position().toPoint())));
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int at = tracking_.ItemAt(FromQPoint(e->position().toPoint()));
    if (at >= 0) {
      tracking_.Choose(at);
      // A greyed item or a separator leaves the tracking running, so the menu stays open after a
      // release on it.
      if (tracking_.Ended()) loop_.quit();
    }
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      tracking_.Dismiss();
      loop_.quit();
    } else if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
      const int n = tracking_.ItemCount();
      int h = tracking_.Highlighted();
      // Goes round the ends (of 3 items, Down from 2 gives 0 and Up from 0 gives 2) and stops
      // after n steps, so a menu with nothing choosable cannot loop forever.
      for (int k = 0; k < n; ++k) {
        h = e->key() == Qt::Key_Down ? (h + 1) % n : (h - 1 + n) % n;
        if (Choosable(tracking_.Menu().Items()[static_cast<std::size_t>(h)])) break;
      }
      tracking_.Highlight(h);
      update();
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      if (tracking_.Highlighted() >= 0) tracking_.Choose(tracking_.Highlighted());
      if (tracking_.Ended()) loop_.quit();
    }
  }
  // Qt hides a popup by itself, for instance on a click outside it; without the quit here the loop
  // in TrackPopupMenu would go on waiting. After a choice Ended() is already true, so the later
  // hide() does not turn it into a dismissal.
  void hideEvent(QHideEvent*) override {
    if (!tracking_.Ended()) tracking_.Dismiss();
    loop_.quit();
  }

 private:
  PopupMenu::Tracking& tracking_;
  QEventLoop& loop_;
};

}  // namespace

PopupMenu::PopupMenu() = default;
PopupMenu::~PopupMenu() = default;

void PopupMenu::SetTrackHook(TrackHook hook) { g_trackHook = std::move(hook); }

bool PopupMenu::CreatePopupMenu() {
  items_.clear();
  created_ = true;
  return true;
}

// Submenus are only pointed at, so they are neither emptied nor destroyed with this menu.
bool PopupMenu::DestroyMenu() {
  items_.clear();
  created_ = false;
  return true;
}

bool PopupMenu::AppendMenu(UINT flags, UINT id, const std::string& text) {
  if (!created_) return false;
  Item item;
  item.flags = flags;
  // A separator never keeps a caller's id, so a search for a command cannot stop at it by
  // accident.
  item.id = (flags & MF_SEPARATOR) ? 0 : id;
  item.text = text;
  items_.push_back(std::move(item));
  return true;
}

bool PopupMenu::AppendMenu(UINT flags, UINT id, std::intptr_t itemData) {
  if (!created_) return false;
  Item item;
  item.flags = flags | MF_OWNERDRAW;
  item.id = id;
  item.itemData = itemData;
  items_.push_back(std::move(item));
  return true;
}

// Keeps the address of the submenu, not a copy: it must outlive this item. The item gets no
// command id, and Find by command passes over it.
bool PopupMenu::AppendSubMenu(UINT flags, PopupMenu& submenu, const std::string& text, std::intptr_t itemData) {
  if (!created_) return false;
  Item item;
  item.flags = flags | MF_POPUP;
  item.submenu = &submenu;
  item.text = text;
  item.itemData = itemData;
  items_.push_back(std::move(item));
  return true;
}

// By position the index is unsigned, so a negative one cast to UINT is simply out of range and
// gives -1. By command the first match wins, in this menu only, without going into submenus.
int PopupMenu::Find(UINT idOrPosition, UINT flags) const {
  if (flags & MF_BYPOSITION) return idOrPosition < items_.size() ? static_cast<int>(idOrPosition) : -1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].id == idOrPosition && items_[i].submenu == nullptr) return static_cast<int>(i);
  }
  return -1;
}

UINT PopupMenu::CheckMenuItem(UINT idOrPosition, UINT flags) {
  const int i = Find(idOrPosition, flags);
  if (i < 0) return 0xFFFFFFFF;
  Item& item = items_[static_cast<std::size_t>(i)];
  const UINT old = item.flags & MF_CHECKED;
  // Only the check bit is replaced, so greying and item type survive; flags without MF_CHECKED
  // remove the mark.
  item.flags = (item.flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

UINT PopupMenu::EnableMenuItem(UINT idOrPosition, UINT flags) {
  const int i = Find(idOrPosition, flags);
  if (i < 0) return 0xFFFFFFFF;
  Item& item = items_[static_cast<std::size_t>(i)];
  const UINT old = item.flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are cleared first, so flags holding neither of them enable the item again.
  item.flags = (item.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

UINT PopupMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return 0xFFFFFFFF;
  const Item& item = items_[static_cast<std::size_t>(position)];
  return item.submenu ? 0xFFFFFFFF : item.id;
}

// Compare the answer with 0xFFFFFFFF before testing bits: that failure value has every bit set.
UINT PopupMenu::GetMenuState(UINT idOrPosition, UINT flags) const {
  const int i = Find(idOrPosition, flags);
  return i < 0 ? 0xFFFFFFFF : items_[static_cast<std::size_t>(i)].flags;
}

void PopupMenu::MeasureItem(MEASUREITEMSTRUCT* record) {
  if (trackingOwner_ != nullptr && trackingOwner_->IsWindow()) {
    // Sent, not posted: the handler writes the size into the caller's record, which Layout reads
    // as soon as this returns.
    trackingOwner_->SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(record));
  }
}

void PopupMenu::DrawItem(DRAWITEMSTRUCT* record) {
  if (trackingOwner_ != nullptr && trackingOwner_->IsWindow()) {
    trackingOwner_->SendMessage(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(record));
  }
}

UINT PopupMenu::TrackPopupMenu(UINT flags, int x, int y, Window* owner) {
  if (!created_ || items_.empty()) return 0;
  Tracking tracking(*this, owner, Point{x, y});
  if (g_trackHook) {
    g_trackHook(tracking);
  } else {
    QEventLoop loop;
    MenuWindow window(tracking, loop);
    window.setGeometry(x, y, tracking.MenuSize().cx, tracking.MenuSize().cy);
    window.show();
    window.setFocus();
    loop.exec();
    window.hide();
  }
  const UINT chosen = tracking.Chosen();
  // With TPM_RETURNCMD the caller gets the id itself, 0 when nothing was chosen, and no WM_COMMAND
  // goes out.
  if (flags & TPM_RETURNCMD) return chosen;
  // The owner is checked again because its window may have been destroyed while the nested loop
  // ran.
  if (chosen != 0 && owner != nullptr && owner->IsWindow()) owner->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(chosen), 0), 0);
  return chosen != 0 ? 1 : 0;
}

// --- Tracking --------------------------------------------------------------------------

PopupMenu::Tracking::Tracking(PopupMenu& menu, Window* owner, Point origin) : menu_(menu), owner_(owner), origin_(origin) {
  root_ = this;
  // Must come before Layout, whose MeasureItem calls reach the owner through this pointer.
  menu_.trackingOwner_ = owner;
  Layout();
}

PopupMenu::Tracking::~Tracking() { menu_.trackingOwner_ = nullptr; }

// Fills rects_ with one rectangle per item in the order of items_; other methods use one index for
// both, so the menu's items must not be added or removed while it is tracked. Text, separator,
// text gives tops 0, 20 and 28 and a height of 48.
void PopupMenu::Tracking::Layout() {
  rects_.clear();
  int y = 0;
  int width = 0;
  for (const Item& item : menu_.items_) {
    int w = 0;
    int h = 0;
    // Tested before the separator flag, so an owner-drawn separator is measured by the owner too.
    if (item.flags & MF_OWNERDRAW) {
      MEASUREITEMSTRUCT record;
      record.CtlType = ODT_MENU;
      record.itemID = item.id;
      record.itemData = item.itemData;
      record.itemWidth = 0;
      record.itemHeight = kTextItemHeight;
      menu_.MeasureItem(&record);
      w = static_cast<int>(record.itemWidth);
      h = static_cast<int>(record.itemHeight);
    } else if (item.flags & MF_SEPARATOR) {
      h = kSeparatorHeight;
    } else {
      const Size extent = [&] {
        MemoryDc probe(Bitmap::Create(1, 1));
        probe.SelectFont(Font());
        return probe.GetTextExtent(item.text);
      }();
      // The 40 holds the check mark's 20 on the left and the submenu arrow on the right: a text 60
      // wide makes an item 100 wide, with the text at 20 to 80 and the arrow's box at 84 to 96.
      w = extent.cx + 40;
      h = kTextItemHeight;
    }
    rects_.push_back(Rect{0, y, w, y + h});
    y += h;
    width = std::max(width, w);
  }
  // Widens each row to the widest item, so highlight and hit test cover the full width.
  for (Rect& r : rects_) r.right = width;
  size_ = Size{width, y};
}

Rect PopupMenu::Tracking::ItemRect(int position) const {
  if (position < 0 || position >= ItemCount()) return {};
  return rects_[static_cast<std::size_t>(position)];
}

void PopupMenu::Tracking::Highlight(int position) { highlight_ = position; }

int PopupMenu::Tracking::ItemAt(Point point) const {
  for (int i = 0; i < ItemCount(); ++i) {
    if (rects_[static_cast<std::size_t>(i)].Contains(point)) return i;
  }
  return -1;
}

void PopupMenu::Tracking::Paint(Dc& dc) const {
  for (int i = 0; i < ItemCount(); ++i) {
    const Item& item = menu_.items_[static_cast<std::size_t>(i)];
    const Rect r = rects_[static_cast<std::size_t>(i)];
    // An owner may measure an item to nothing; such a row is not drawn, and Choose refuses it.
    if (r.IsEmpty()) continue;
    UINT state = 0;
    if (i == highlight_) state |= ODS_SELECTED;
    if (item.flags & (MF_GRAYED | MF_DISABLED)) state |= ODS_GRAYED | ODS_DISABLED;
    if (item.flags & MF_CHECKED) state |= ODS_CHECKED;
    if (item.flags & MF_OWNERDRAW) {
      DRAWITEMSTRUCT record;
      record.CtlType = ODT_MENU;
      record.itemID = item.id;
      record.itemAction = ODA_DRAWENTIRE;
      record.itemState = state;
      record.hDC = &dc;
      record.rcItem = r;
      record.itemData = item.itemData;
      // Fonts, colours and modes the owner selects while drawing must not leak into the items
      // after it.
      dc.SaveDC();
      const_cast<PopupMenu&>(menu_).DrawItem(&record);
      dc.RestoreDC(-1);
      continue;
    }
    // A disabled item under the pointer keeps the plain background; an owner-drawn one gets both
    // state bits and decides for itself.
    const bool selected = (state & ODS_SELECTED) && !(state & ODS_DISABLED);
    dc.FillSolidRect(r, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    if (item.flags & MF_SEPARATOR) {
      const int mid = (r.top + r.bottom) / 2;
      dc.FillSolidRect(Rect{r.left + 2, mid - 1, r.right - 2, mid}, GetSysColor(COLOR_BTNSHADOW));
      dc.FillSolidRect(Rect{r.left + 2, mid, r.right - 2, mid + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
      continue;
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(GetSysColor((state & ODS_DISABLED) ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    if (item.flags & MF_CHECKED) dc.DrawText("\xE2\x9C\x93", Rect{r.left, r.top, r.left + 20, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc.DrawText(item.text, Rect{r.left + 20, r.top, r.right - 4, r.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (item.submenu) dc.DrawText(">", Rect{r.right - 16, r.top, r.right - 4, r.bottom}, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  }
}

Bitmap PopupMenu::Tracking::Render() const {
  // At least 1 by 1, so that a menu measured to nothing still gives a bitmap.
  Bitmap picture = Bitmap::Create(std::max(1, size_.cx), std::max(1, size_.cy), GetSysColor(COLOR_MENU));
  MemoryDc dc(picture);
  // The same font as in Layout, or the measured widths would not fit the text.
  dc.SelectFont(Font());
  Paint(dc);
  return picture;
}

// True only when a command was chosen. A submenu item opens its submenu and answers false, with
// the tracking still running.
bool PopupMenu::Tracking::Choose(int position) {
  if (position < 0 || position >= ItemCount()) return false;
  const Item& item = menu_.items_[static_cast<std::size_t>(position)];
  if (rects_[static_cast<std::size_t>(position)].IsEmpty()) return false;
  if (item.submenu) {
    OpenSubmenu(position);
    return false;
  }
  if (!Choosable(item)) return false;
  // Recorded in the root, since TrackPopupMenu reads the answer there even when the choice was
  // made in a submenu.
  root_->chosen_ = item.id;
  root_->ended_ = true;
  ended_ = true;
  return true;
}

bool PopupMenu::Tracking::ChooseCommand(UINT id) {
  for (int i = 0; i < ItemCount(); ++i) {
    if (menu_.items_[static_cast<std::size_t>(i)].id == id && menu_.items_[static_cast<std::size_t>(i)].submenu == nullptr) {
      return Choose(i);
    }
  }
  return false;
}

// A point on no item gives -1, which Choose refuses.
bool PopupMenu::Tracking::ClickAt(Point point) { return Choose(ItemAt(point)); }

void PopupMenu::Tracking::Dismiss() {
  root_->ended_ = true;
  ended_ = true;
}

PopupMenu::Tracking* PopupMenu::Tracking::OpenSubmenu(int position) {
  if (position < 0 || position >= ItemCount()) return nullptr;
  const Item& item = menu_.items_[static_cast<std::size_t>(position)];
  if (item.submenu == nullptr) return nullptr;
  const Rect r = rects_[static_cast<std::size_t>(position)];
  // Item rectangles are relative to the menu's corner, hence the added origin: with the menu at
  // (100, 200), an item with right 90 and top 20 opens its submenu at (190, 220).
  sub_ = std::make_unique<Tracking>(*item.submenu, owner_, Point{origin_.x + r.right, origin_.y + r.top});
  // The constructor made the new tracking its own root; this links it to the top one, at whatever
  // depth it opens.
  sub_->root_ = root_;
  subPosition_ = position;
  return sub_.get();
}

}  // namespace ui
