#include "platform/ui/PopupMenu.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

PopupMenu::TrackHook g_trackHook;

constexpr int kTextItemHeight = 20;
constexpr int kSeparatorHeight = 8;
// The timer of the submenu delay; its owner is the session's address (window
// handles are small numbers, never a heap address).
constexpr unsigned kSubmenuTimerId = 0x5B3E0001u;

bool Choosable(const PopupMenu::Item& item) {
  return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && item.submenu == nullptr && item.id != 0;
}

// An item the highlight may rest on from the keyboard and that a click acts
// on: a command or an enabled submenu with a size.
bool Selectable(const PopupMenu::Tracking& level, int position) {
  if (position < 0 || position >= level.ItemCount() || level.ItemRect(position).IsEmpty()) return false;
  const PopupMenu::Item& item = level.Menu().Items()[static_cast<std::size_t>(position)];
  if (item.submenu != nullptr) return !(item.flags & (MF_GRAYED | MF_DISABLED));
  return Choosable(item);
}

bool OpensSubmenu(const PopupMenu::Tracking& level, int position) {
  return Selectable(level, position) && level.Menu().Items()[static_cast<std::size_t>(position)].submenu != nullptr;
}

// Keeps a menu of `size` on the work area: `preferred` when it fits, else
// `flipped` in that axis (the other side of the point or of the parent item),
// and never beyond the work area's top-left corner.
Point FitOnScreen(Point preferred, Point flipped, Size size) {
  const Rect work = GetWorkArea();
  Point at = preferred;
  if (at.x + size.cx > work.right) at.x = flipped.x;
  if (at.y + size.cy > work.bottom) at.y = flipped.y;
  at.x = std::max(at.x, work.left);
  at.y = std::max(at.y, work.top);
  return at;
}

class MenuSession;

// The popup window of one open menu level. Qt gives the mouse to the newest
// popup wherever the pointer is, so each window hands its input to the
// session, which finds the level under the pointer.
class MenuWindow : public QWidget {
 public:
  MenuWindow(MenuSession& session, PopupMenu::Tracking& level, int depth);
  PopupMenu::Tracking& Level() const { return level_; }
  // The level closed: the window only waits to be deleted.
  void Detach() { detached_ = true; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (detached_) return;
    const Bitmap picture = level_.Render();
    QPainter painter(this);
    painter.drawImage(0, 0, BitmapImage(picture));
  }
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void hideEvent(QHideEvent*) override;

 private:
  MenuSession& session_;
  PopupMenu::Tracking& level_;
  bool detached_ = false;
};

// One tracking by the user: the open levels (the menu, then each open
// submenu), their windows and the loop that runs until a command is chosen or
// the menu is dismissed. User-interface thread only.
class MenuSession {
 public:
  MenuSession(PopupMenu::Tracking& root) { levels_.push_back(Show(root, 0)); }
  ~MenuSession() {
    platform::sys::ProcessTimerHost().KillTimers(TimerOwner());
    closing_ = true;
    levels_.clear();
  }

  void Run() {
    if (!root().Ended()) loop_.exec();
  }

  void Mouse(QEvent::Type type, QPoint global) {
    // A menu opened while a button is down (a right press on a tree) comes up
    // under the pointer: that button's release chooses nothing until the
    // pointer has moved or a button went down on the menu.
    if (type == QEvent::MouseButtonPress || (type == QEvent::MouseMove && global != start_)) armed_ = true;
    if (type == QEvent::MouseButtonRelease && !armed_) return;
    const int depth = DepthAt(global);
    if (depth < 0) {
      if (type == QEvent::MouseButtonPress) return Dismiss();
      if (type == QEvent::MouseMove) {
        // Off the menus: the deepest level loses its highlight, nothing opens.
        CancelDelay();
        SetHighlight(Deepest(), -1);
      }
      return;
    }
    PopupMenu::Tracking& level = Level(depth);
    const int position = level.ItemAt(FromQPoint(WindowOf(depth).mapFromGlobal(global)));
    switch (type) {
      case QEvent::MouseMove:
        Hover(depth, position);
        break;
      case QEvent::MouseButtonPress:
        if (OpensSubmenu(level, position) && level.SubmenuPosition() != position) {
          CancelDelay();
          OpenSubmenu(depth, position, false);
        }
        break;
      case QEvent::MouseButtonRelease:
        if (position >= 0 && Choosable(level.Menu().Items()[static_cast<std::size_t>(position)]) &&
            !level.ItemRect(position).IsEmpty()) {
          level.Choose(position);
          Finish();
        }
        break;
      default:
        break;
    }
  }

  void Key(int key) {
    const int depth = Deepest();
    PopupMenu::Tracking& level = Level(depth);
    const int highlighted = level.Highlighted();
    switch (key) {
      case Qt::Key_Escape:
        if (depth == 0) return Dismiss();
        CloseFrom(depth);
        break;
      case Qt::Key_Left:
        if (depth > 0) CloseFrom(depth);
        break;
      case Qt::Key_Right:
        if (OpensSubmenu(level, highlighted)) OpenSubmenu(depth, highlighted, true);
        break;
      case Qt::Key_Down:
      case Qt::Key_Up:
        CancelDelay();
        SetHighlight(depth, Step(level, highlighted, key == Qt::Key_Down ? 1 : -1));
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (OpensSubmenu(level, highlighted)) {
          OpenSubmenu(depth, highlighted, true);
        } else if (highlighted >= 0 && level.Choose(highlighted)) {
          Finish();
        }
        break;
      default:
        break;
    }
  }

  // A window went away without the session closing it (the window system
  // closes popups when another window is activated): the tracking ends.
  void WindowHidden() {
    if (!closing_) Dismiss();
  }

 private:
  struct OpenLevel {
    OpenLevel(MenuSession& session, PopupMenu::Tracking& tracking, int depth)
        : level(&tracking), window(std::make_unique<MenuWindow>(session, tracking, depth)) {}
    PopupMenu::Tracking* level;
    std::unique_ptr<MenuWindow> window;
  };
  OpenLevel Show(PopupMenu::Tracking& tracking, int depth) {
    OpenLevel open(*this, tracking, depth);
    open.window->setGeometry(tracking.Origin().x, tracking.Origin().y, std::max(1, tracking.MenuSize().cx),
                             std::max(1, tracking.MenuSize().cy));
    open.window->show();
    open.window->setFocus(Qt::PopupFocusReason);
    return open;
  }

  std::intptr_t TimerOwner() const { return reinterpret_cast<std::intptr_t>(this); }
  PopupMenu::Tracking& root() const { return *levels_.front().level; }
  PopupMenu::Tracking& Level(int depth) const { return *levels_[static_cast<std::size_t>(depth)].level; }
  MenuWindow& WindowOf(int depth) const { return *levels_[static_cast<std::size_t>(depth)].window; }
  int Deepest() const { return static_cast<int>(levels_.size()) - 1; }

  // The deepest open level whose window holds the point, -1 for none.
  int DepthAt(QPoint global) const {
    for (int depth = Deepest(); depth >= 0; --depth) {
      if (WindowOf(depth).geometry().contains(global)) return depth;
    }
    return -1;
  }

  void SetHighlight(int depth, int position) {
    PopupMenu::Tracking& level = Level(depth);
    if (level.Highlighted() == position) return;
    level.Highlight(position);
    WindowOf(depth).update();
  }

  // The mouse rests on an item: it is highlighted, and after the delay its
  // submenu opens and any other submenu of that level closes.
  void Hover(int depth, int position) {
    PopupMenu::Tracking& level = Level(depth);
    if (depth < Deepest() && position == level.SubmenuPosition()) {
      CancelDelay();  // back on the item whose submenu is open
      SetHighlight(depth, position);
      return;
    }
    if (depth > 0) SetHighlight(depth - 1, Level(depth - 1).SubmenuPosition());  // the way into this submenu
    if (position == level.Highlighted() && delayed_) return;
    SetHighlight(depth, position);
    CancelDelay();
    if (depth == Deepest() && !OpensSubmenu(level, position)) return;
    delayed_ = true;
    platform::sys::ProcessTimerHost().SetTimer(TimerOwner(), kSubmenuTimerId, kSubmenuDelayMs, [this, depth, position] {
      CancelDelay();
      if (depth > Deepest()) return;
      CloseFrom(depth + 1);
      if (OpensSubmenu(Level(depth), position)) OpenSubmenu(depth, position, false);
    });
  }

  void CancelDelay() {
    if (!delayed_) return;
    delayed_ = false;
    platform::sys::ProcessTimerHost().KillTimer(TimerOwner(), kSubmenuTimerId);
  }

  void OpenSubmenu(int depth, int position, bool highlightFirst) {
    CloseFrom(depth + 1);
    SetHighlight(depth, position);
    PopupMenu::Tracking* sub = Level(depth).OpenSubmenu(position);
    if (sub == nullptr) return;
    if (highlightFirst) sub->Highlight(Step(*sub, -1, 1));
    levels_.push_back(Show(*sub, depth + 1));
  }

  // Closes the levels from `depth` on (depth >= 1); the level before keeps
  // the highlight on the item whose submenu it was.
  void CloseFrom(int depth) {
    if (depth < 1 || depth > Deepest()) return;
    CancelDelay();
    closing_ = true;
    for (auto it = levels_.begin() + depth; it != levels_.end(); ++it) {
      // The input that closes a level may be running in its window: it goes later.
      MenuWindow* window = it->window.release();
      window->Detach();
      window->hide();
      window->deleteLater();
    }
    levels_.erase(levels_.begin() + depth, levels_.end());
    closing_ = false;
    Level(depth - 1).CloseSubmenu();
    WindowOf(depth - 1).update();
  }

  // The next item the highlight may rest on, going `direction` from `from`.
  static int Step(const PopupMenu::Tracking& level, int from, int direction) {
    const int n = level.ItemCount();
    int at = from;
    for (int k = 0; k < n; ++k) {
      at = ((at + direction) % n + n) % n;
      if (Selectable(level, at)) return at;
    }
    return from;
  }

  void Dismiss() {
    root().Dismiss();
    Finish();
  }

  void Finish() {
    CancelDelay();
    loop_.quit();
  }

  QEventLoop loop_;
  const QPoint start_ = ToQPoint(GetCursorPos());
  bool armed_ = false;
  std::vector<OpenLevel> levels_;
  bool closing_ = false;
  bool delayed_ = false;
};

MenuWindow::MenuWindow(MenuSession& session, PopupMenu::Tracking& level, int depth)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), session_(session), level_(level) {
  setMouseTracking(true);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName(QStringLiteral("uiPopupMenu"));
  setProperty("uiMenuDepth", depth);
}

void MenuWindow::mouseMoveEvent(QMouseEvent* e) {
  if (!detached_) session_.Mouse(QEvent::MouseMove, e->globalPosition().toPoint());
}
void MenuWindow::mousePressEvent(QMouseEvent* e) {
  if (!detached_) session_.Mouse(QEvent::MouseButtonPress, e->globalPosition().toPoint());
}
void MenuWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (!detached_) session_.Mouse(QEvent::MouseButtonRelease, e->globalPosition().toPoint());
}
void MenuWindow::keyPressEvent(QKeyEvent* e) {
  if (!detached_) session_.Key(e->key());
}
void MenuWindow::hideEvent(QHideEvent*) {
  if (!detached_) session_.WindowHidden();
}

// The mark of an item that opens a submenu.
void DrawSubmenuArrow(Dc& dc, const Rect& r, COLORREF color) {
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(color);
  dc.DrawText(">", Rect{r.right - 16, r.top, r.right - 4, r.bottom}, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace

PopupMenu::PopupMenu() = default;
PopupMenu::~PopupMenu() = default;

void PopupMenu::SetTrackHook(TrackHook hook) { g_trackHook = std::move(hook); }

bool PopupMenu::CreatePopupMenu() {
  items_.clear();
  created_ = true;
  return true;
}

bool PopupMenu::DestroyMenu() {
  items_.clear();
  created_ = false;
  return true;
}

bool PopupMenu::AppendMenu(UINT flags, UINT id, const std::string& text) {
  if (!created_) return false;
  Item item;
  item.flags = flags;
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
  item.flags = (item.flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

UINT PopupMenu::EnableMenuItem(UINT idOrPosition, UINT flags) {
  const int i = Find(idOrPosition, flags);
  if (i < 0) return 0xFFFFFFFF;
  Item& item = items_[static_cast<std::size_t>(i)];
  const UINT old = item.flags & (MF_GRAYED | MF_DISABLED);
  item.flags = (item.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

UINT PopupMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return 0xFFFFFFFF;
  const Item& item = items_[static_cast<std::size_t>(position)];
  return item.submenu ? 0xFFFFFFFF : item.id;
}

UINT PopupMenu::GetMenuState(UINT idOrPosition, UINT flags) const {
  const int i = Find(idOrPosition, flags);
  return i < 0 ? 0xFFFFFFFF : items_[static_cast<std::size_t>(i)].flags;
}

void PopupMenu::MeasureItem(MEASUREITEMSTRUCT* record) {
  if (trackingOwner_ != nullptr && trackingOwner_->IsWindow()) {
    trackingOwner_->SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(record));
  }
}

void PopupMenu::DrawItem(DRAWITEMSTRUCT* record) {
  if (trackingOwner_ != nullptr && trackingOwner_->IsWindow()) {
    trackingOwner_->SendMessage(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(record));
  }
}

UINT PopupMenu::TrackPopupMenu(UINT flags, int x, int y, Window* owner) {
  if (!created_ || items_.empty() || Application::IsEnding()) return 0;
  Tracking tracking(*this, owner, Point{x, y});
  // At the point, or on the other side of it where the screen ends.
  tracking.origin_ = FitOnScreen(Point{x, y}, Point{x - tracking.size_.cx, y - tracking.size_.cy}, tracking.size_);
  if (g_trackHook) {
    g_trackHook(tracking);
  } else {
    MenuSession session(tracking);
    session.Run();
  }
  const UINT chosen = tracking.Chosen();
  if (flags & TPM_RETURNCMD) return chosen;
  if (chosen != 0 && owner != nullptr && owner->IsWindow())
    owner->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(chosen), 0), 0);
  return chosen != 0 ? 1 : 0;
}

// --- Tracking --------------------------------------------------------------------------

PopupMenu::Tracking::Tracking(PopupMenu& menu, Window* owner, Point origin)
    : menu_(menu), owner_(owner), origin_(origin) {
  root_ = this;
  menu_.trackingOwner_ = owner;
  Layout();
}

PopupMenu::Tracking::~Tracking() { menu_.trackingOwner_ = nullptr; }

void PopupMenu::Tracking::Layout() {
  rects_.clear();
  int y = 0;
  int width = 0;
  for (const Item& item : menu_.items_) {
    int w = 0;
    int h = 0;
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
      w = extent.cx + 40;
      h = kTextItemHeight;
    }
    rects_.push_back(Rect{0, y, w, y + h});
    y += h;
    width = std::max(width, w);
  }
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
      dc.SaveDC();
      const_cast<PopupMenu&>(menu_).DrawItem(&record);
      dc.RestoreDC(-1);
      // As the system does, the menu marks an owner-drawn submenu item itself.
      if (item.submenu) DrawSubmenuArrow(dc, r, GetSysColor(COLOR_MENUTEXT));
      continue;
    }
    const bool selected = (state & ODS_SELECTED) && !(state & ODS_DISABLED);
    dc.FillSolidRect(r, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    if (item.flags & MF_SEPARATOR) {
      const int mid = (r.top + r.bottom) / 2;
      dc.FillSolidRect(Rect{r.left + 2, mid - 1, r.right - 2, mid}, GetSysColor(COLOR_BTNSHADOW));
      dc.FillSolidRect(Rect{r.left + 2, mid, r.right - 2, mid + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
      continue;
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(GetSysColor((state & ODS_DISABLED) ? COLOR_GRAYTEXT
                                : selected             ? COLOR_HIGHLIGHTTEXT
                                                       : COLOR_MENUTEXT));
    if (item.flags & MF_CHECKED)
      dc.DrawText("\xE2\x9C\x93", Rect{r.left, r.top, r.left + 20, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc.DrawText(item.text, Rect{r.left + 20, r.top, r.right - 4, r.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (item.submenu) DrawSubmenuArrow(dc, r, dc.GetTextColor());
  }
}

Bitmap PopupMenu::Tracking::Render() const {
  Bitmap picture = Bitmap::Create(std::max(1, size_.cx), std::max(1, size_.cy), GetSysColor(COLOR_MENU));
  MemoryDc dc(picture);
  dc.SelectFont(Font());
  Paint(dc);
  return picture;
}

bool PopupMenu::Tracking::Choose(int position) {
  if (position < 0 || position >= ItemCount()) return false;
  const Item& item = menu_.items_[static_cast<std::size_t>(position)];
  if (rects_[static_cast<std::size_t>(position)].IsEmpty()) return false;
  if (item.submenu) {
    OpenSubmenu(position);
    return false;
  }
  if (!Choosable(item)) return false;
  root_->chosen_ = item.id;
  root_->ended_ = true;
  ended_ = true;
  return true;
}

bool PopupMenu::Tracking::ChooseCommand(UINT id) {
  for (int i = 0; i < ItemCount(); ++i) {
    if (menu_.items_[static_cast<std::size_t>(i)].id == id &&
        menu_.items_[static_cast<std::size_t>(i)].submenu == nullptr) {
      return Choose(i);
    }
  }
  return false;
}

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
  CloseSubmenu();
  sub_ = std::make_unique<Tracking>(*item.submenu, owner_, Point{origin_.x + r.right, origin_.y + r.top});
  sub_->root_ = root_;
  // Beside the item: on the right, else on the left of this menu; up from
  // the bottom of the screen when it is too tall.
  const Size size = sub_->size_;
  sub_->origin_ = FitOnScreen(sub_->origin_, Point{origin_.x - size.cx, GetWorkArea().bottom - size.cy}, size);
  subPosition_ = position;
  return sub_.get();
}

void PopupMenu::Tracking::CloseSubmenu() {
  sub_.reset();
  subPosition_ = -1;
}

}  // namespace ui
