#pragma once
// The popup menu: our own popup window with exact item metrics (an item is as
// large as MeasureItem says, with no frame or margin added), owner-drawn items
// with item data, separators, items of no size, submenus, checked and greyed
// items. TrackPopupMenu tracks it modally at a point (moved so that it stays
// on the screen); the chosen command, from the menu or any of its submenus,
// is posted to the owner as WM_COMMAND (or returned with TPM_RETURNCMD).
// Owner-drawn items are measured and drawn by the menu's MeasureItem and
// DrawItem; their defaults ask the owner window (WM_MEASUREITEM, WM_DRAWITEM
// with ODT_MENU). Each submenu measures and draws with its own object.
//
// Tracking by the user: the mouse highlights items; a button released on a
// command chooses it; a click outside every open menu, or Esc on the first
// one, ends without a command. A submenu opens beside its item (on the left
// when the right has no room) when the mouse rests on the item for
// kSubmenuDelayMs, when the item is clicked, or with Right or Enter; it closes
// when the mouse rests on another item of the menu it came from, and with
// Left or Esc. Up and Down move the highlight over the items that can be
// chosen or opened. The delays run on the timer host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace ui {

inline constexpr unsigned kSubmenuDelayMs = 400;

class PopupMenu {
 public:
  PopupMenu();
  virtual ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  bool CreatePopupMenu();
  bool DestroyMenu();
  bool IsCreated() const { return created_; }

  // MF_STRING items with text; MF_SEPARATOR; MF_OWNERDRAW items with item data.
  bool AppendMenu(UINT flags, UINT id, const std::string& text);
  bool AppendMenu(UINT flags, UINT id, std::intptr_t itemData);
  // A submenu (MF_POPUP), drawn as text or owner-drawn with item data.
  bool AppendSubMenu(UINT flags, PopupMenu& submenu, const std::string& text, std::intptr_t itemData = 0);
  UINT CheckMenuItem(UINT idOrPosition, UINT flags);
  UINT EnableMenuItem(UINT idOrPosition, UINT flags);
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  UINT GetMenuItemID(int position) const;
  UINT GetMenuState(UINT idOrPosition, UINT flags) const;

  // Tracks the menu at (x, y) in screen coordinates. Without TPM_RETURNCMD the
  // command goes to the owner (posted) and the result is nonzero when an item
  // was chosen; with it the result is the command (0 none).
  UINT TrackPopupMenu(UINT flags, int x, int y, Window* owner);

  virtual void MeasureItem(MEASUREITEMSTRUCT* record);
  virtual void DrawItem(DRAWITEMSTRUCT* record);

  struct Item {
    UINT flags = 0;
    UINT id = 0;
    std::string text;
    std::intptr_t itemData = 0;
    PopupMenu* submenu = nullptr;
  };
  const std::vector<Item>& Items() const { return items_; }

  // One tracking: the laid-out items, the highlight and the choice. A test
  // hook receives it in place of the user.
  class Tracking {
   public:
    Tracking(PopupMenu& menu, Window* owner, Point origin);
    ~Tracking();
    PopupMenu& Menu() const { return menu_; }
    Window* Owner() const { return owner_; }
    Point Origin() const { return origin_; }
    int ItemCount() const { return static_cast<int>(rects_.size()); }
    Rect ItemRect(int position) const;  // in the menu window's coordinates
    Size MenuSize() const { return size_; }
    int Highlighted() const { return highlight_; }
    void Highlight(int position);  // -1 none
    int ItemAt(Point point) const;  // -1 outside any item
    // Draws the whole menu as it shows now.
    Bitmap Render() const;
    // Chooses an item's command (the item must be enabled and sized).
    bool Choose(int position);
    bool ChooseCommand(UINT id);
    bool ClickAt(Point point);
    void Dismiss();
    // Opens the submenu of an item: its own tracking (it replaces one opened before).
    Tracking* OpenSubmenu(int position);
    void CloseSubmenu();
    Tracking* Submenu() const { return sub_.get(); }
    int SubmenuPosition() const { return sub_ ? subPosition_ : -1; }
    bool Ended() const { return ended_; }
    UINT Chosen() const { return chosen_; }
    void Paint(Dc& dc) const;

   private:
    friend class PopupMenu;
    void Layout();
    PopupMenu& menu_;
    Window* owner_;
    Point origin_;
    std::vector<Rect> rects_;
    Size size_;
    int highlight_ = -1;
    bool ended_ = false;
    UINT chosen_ = 0;
    Tracking* root_ = nullptr;
    std::unique_ptr<Tracking> sub_;
    int subPosition_ = -1;
  };

  // Tests: runs in place of the user while a menu is tracked.
  using TrackHook = std::function<void(Tracking&)>;
  static void SetTrackHook(TrackHook hook);

 private:
  int Find(UINT idOrPosition, UINT flags) const;
  std::vector<Item> items_;
  Window* trackingOwner_ = nullptr;  // the owner while the menu is tracked
  bool created_ = false;
};

}  // namespace ui
