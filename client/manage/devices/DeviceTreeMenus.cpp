// The right-click menus of the device tree: one owner-drawn menu per node
// kind, its texts looked up each time it opens. The chosen item comes back to
// the tree as a command (OnTreeCommand).
#include <cstdint>
#include <deque>

#include "client/controls/MyMenu.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/UserRights.h"
#include "client/manage/devices/DeviceTree.h"

namespace {

constexpr int kItemHeight = 20;
constexpr int kChannelItemWidth = 130;
constexpr int kCameraItemWidth = 145;
constexpr int kAreaItemWidth = 130;

// One menu being built: its items' data live here until it is tracked.
class TreeMenu {
 public:
  explicit TreeMenu(int itemWidth) : menu_(itemWidth, kItemHeight) {
    menu_.CreatePopupMenu();
  }

  void Add(int command, const char* section, const char* key) {
    items_.emplace_back(GetAppServices().GetString(section, key), MenuItemData::kText);
    menu_.AppendMenu(ui::MF_OWNERDRAW, static_cast<ui::UINT>(command), reinterpret_cast<std::intptr_t>(&items_.back()));
  }
  void AddSeparator() {
    items_.emplace_back("", MenuItemData::kSeparator);
    menu_.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&items_.back()));
  }
  CMyMenu& Menu() { return menu_; }

  // Tracks the menu at the cursor with the tree as owner; returns when it has
  // closed (the chosen command is posted to the tree).
  void Track(ui::Window& owner) {
    const ui::Point at = ui::GetCursorPos();
    menu_.TrackPopupMenu(ui::TPM_RIGHTBUTTON, at.x, at.y, &owner);
  }

 private:
  CMyMenu menu_;
  std::deque<MenuItemData> items_;  // appending never moves the items already appended
};

}  // namespace

void CDeviceTree::OnContextMenu(CIDevice* node) {
  if (node == nullptr) return;
  if (node->IsChannel()) {
    ShowChannelMenu(node);
  } else if (node->IsCamera()) {
    ShowCameraMenu(node);
  } else if (node->IsArea()) {
    ShowAreaMenu(node);
  }
}

void CDeviceTree::ShowChannelMenu(CIDevice* channel) {
  TreeMenu menu(kChannelItemWidth);
  menu.Add(ID_DEVTREE_STARTPREVIEW, "MSG_STRING", "IDS_START_PREVIEW");
  menu.Add(ID_DEVTREE_CLOSEPREVIEW, "MSG_STRING", "IDS_CLOSE_PREVIEW");
  menu.AddSeparator();
  menu.Add(ID_DEVTREE_CHPROPERTY, "IDD_DLG_DEV", "ID_MENU_PROPERTY");
  if (channel->GetPlayWndIndex() == -1) {
    menu.Menu().EnableMenuItem(ID_DEVTREE_CLOSEPREVIEW, ui::MF_GRAYED);
  } else if (channel->GetStreamType() == 0) {
    // Playing on the main stream already: opening it again changes nothing.
    menu.Menu().CheckMenuItem(ID_DEVTREE_STARTPREVIEW, ui::MF_CHECKED);
    menu.Menu().EnableMenuItem(ID_DEVTREE_STARTPREVIEW, ui::MF_GRAYED);
  }
  menu.Track(*this);
}

void CDeviceTree::ShowCameraMenu(CIDevice*) {
  TreeMenu menu(kCameraItemWidth);
  menu.Add(ID_DEVTREE_OPENWEB, "IDD_DLG_DEV", "ID_MENU_OPENWEB");
  menu.Add(ID_DEVTREE_REMOTECONFIG, "IDD_DLG_DEV", "ID_MENU_REMOTE_CONFIG");
  menu.Add(ID_DEVTREE_DEVPROPERTY, "IDD_DLG_DEV", "ID_MENU_PROPERTY");
  if (GetAppServices().Operator().userLevel == USER_LEVEL_ADMIN) {
    menu.Add(ID_DEVTREE_DELDEVICE, "IDD_DLG_DEV", "ID_MENU_DELDEVICE");
  }
  menu.Track(*this);
}

void CDeviceTree::ShowAreaMenu(CIDevice* area) {
  TreeMenu menu(kAreaItemWidth);
  menu.Add(ID_DEVTREE_ADDAREA, "IDD_DLG_DEV", "ID_MENU_ADDREGION");
  menu.Add(ID_DEVTREE_MODIFYAREA, "IDD_DLG_DEV", "ID_MENU_MODIFYREGION");
  const bool topLevel = area->GetParentID() == 0;
  if (!topLevel) menu.Add(ID_DEVTREE_DELAREA, "IDD_DLG_DEV", "ID_MENU_DELREGION");
  menu.AddSeparator();
  menu.Add(ID_DEVTREE_ADDDEVICE, "IDD_DLG_DEV", "ID_MENU_ADDDEVICE");
  // Always offered: it plays the channels of the area's own cameras.
  menu.Add(ID_DEVTREE_AREAPREVIEW, "IDD_DLG_DEV", "ID_MENU_REGIONPREVIEW");
  if (topLevel) menu.Add(ID_DEVTREE_AUTOSCAN, "IDD_DLG_DEV", "ID_MENU_AUTOSCANF");
  menu.Track(*this);
}
