/*
 * Draws a map picture at a zoom level in a scrolling window and keeps a child window on the pin of
 * each channel placed there. Pins are independent of zoom and scroll, so a load, zoom or resize
 * first works out pictureRect_ and then derives the window places from it, zoom_ and the scroll
 * position. The caller sets the current map id before LoadMap, because the icons are read for that
 * id. Icon messages reach WindowProc with an icon id or a window handle, which is matched against
 * icons_. Edits go to the map store first; icon and channel state follow only when the store has
 * accepted them.
 */
#include "client/video/emap/ElectronicMapView.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "client/controls/DialogSupport.h"
#include "client/controls/MyMenu.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/base/TextHelpers.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/emap/MapGeometry.h"
#include "client/video/emap/MapStore.h"
#include "client/video/popup/VideoPopupSet.h"
#include "platform/ui/Dc.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

namespace {

// Every icon window gets this same control id, so an icon is told apart by its window handle or
// its IconID.
constexpr int kIconControlId = 0xFFFF;
constexpr int kViewMenuWidth = 100;
constexpr int kIconMenuWidth = 120;
constexpr int kMenuItemHeight = 20;
// A highlight drawn around an icon reaches this far beyond its window.
constexpr int kHighlightMargin = 2;

// Text that is empty or does not start with a number gives 0, which callers take as "no map".
int MapIdOf(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

// Used to repaint the surroundings of an icon too: {10, 10, 42, 42} grown by 2 becomes {8, 8, 44,
// 44}.
ui::Rect Grown(ui::Rect rect, int by) { return {rect.left - by, rect.top - by, rect.right + by, rect.bottom + by}; }

// Null when the registry does not exist or no longer knows the channel, so callers must check on
// each use.
CIDevice* ChannelOfId(int channelId) {
  return g_pDeviceMng != nullptr ? g_pDeviceMng->FindChannelByID(channelId) : nullptr;
}

}  // namespace

CElectronicMapView::CElectronicMapView() = default;

// DestroyWindow has to be called here and not left to a base destructor: only while this
// destructor runs does the virtual OnDestroy still reach this class, which stores the default map.
CElectronicMapView::~CElectronicMapView() {
  icons_.clear();
  DestroyWindow();
}

std::string CElectronicMapView::IconPicturePath() {
  return ui::SkinPath("Map\\mapicon.png").string();
}

// --- picture -------------------------------------------------------------------

bool CElectronicMapView::LoadPicture(const std::string& path, ui::PictureProblem* problem) {
  // A picture that does not decode leaves the one shown.
  auto fresh = std::make_unique<CPictureImage>();
  if (fresh->Load(path) != 1 || !fresh->HasPicture()) {
    if (problem != nullptr) *problem = fresh->Problem();
    return false;
  }
  notice_.clear();
  // From here the new picture counts as shown. SetZoom below needs picture_ set, and it also moves
  // icons that are still in the list, which is how ChangePicture keeps them on their pins.
  picture_ = std::move(fresh);
  SetScrollSizes(ui::MM_TEXT, picture_->GetSize());
  SetZoom(emap::kLoadZoom);
  return true;
}

// The picture comes first because LoadIcons places windows by pictureRect_ and zoom_. The icons of
// the map shown before are dropped in both outcomes.
bool CElectronicMapView::LoadMap(const std::string& path, const std::string& name) {
  ui::PictureProblem problem = ui::PictureProblem::None;
  if (LoadPicture(path, &problem)) {
    RemoveAllIcons();
    LoadIcons();
    return true;
  }
  // Nothing of the map shown before stays under this map's name.
  picture_.reset();
  RemoveAllIcons();
  SetScrollSizes(ui::MM_TEXT, {0, 0});
  // Two problems have a text of their own; any other value is reported as a damaged picture.
  const char* key = problem == ui::PictureProblem::TooLarge   ? "IDS_MAP_PICTURE_TOO_LARGE"
                    : problem == ui::PictureProblem::Unopened ? "IDS_MAP_PICTURE_MISSING"
                                                              : "IDS_MAP_PICTURE_DAMAGED";
  notice_ = {name, GetAppServices().GetString("MSG_STRING", key)};
  Invalidate();
  return false;
}

bool CElectronicMapView::ChangePicture(const std::string& path) { return LoadPicture(path); }

// With the id empty, LoadIcons and AddIcon do nothing, and a destruction in this state hands the
// store an empty default map id.
void CElectronicMapView::ClearMap() {
  picture_.reset();
  notice_.clear();
  RemoveAllIcons();
  currentMapId_.clear();
  SetScrollSizes(ui::MM_TEXT, {0, 0});
  Invalidate();
}

// Without a picture the call is ignored and zoom_ keeps its value. Otherwise pictureRect_ and
// zoom_ must both be new before RepositionIcons, which computes each place from them.
void CElectronicMapView::SetZoom(int zoom) {
  if (!picture_) return;
  LayoutPicture(emap::ScaledSize(picture_->GetSize(), zoom));
  zoom_ = zoom;
  RepositionIcons();
  Invalidate(true);
}

void CElectronicMapView::LayoutPicture(ui::Size scaled) {
  const ui::Rect client = GetClientRect();
  pictureRect_ = emap::CentredPictureRect({client.Width(), client.Height()}, scaled);
  SetScrollSizes(ui::MM_TEXT, scaled);
}

// IconCorner gives the place in the unscrolled plan; taking off the scroll position turns it into
// client coordinates. A corner at x 500 with the view scrolled by 120 lands at x 380.
ui::Point CElectronicMapView::IconPlace(ui::Point pin) const {
  const ui::Point corner = emap::IconCorner(PictureOrigin(), pin, zoom_);
  const ui::Point scroll = GetScrollPosition();
  return {corner.x - scroll.x, corner.y - scroll.y};
}

// Moves windows only: pins and rows stay, and each icon keeps its present size.
void CElectronicMapView::RepositionIcons() {
  for (const auto& icon : icons_) {
    const ui::Point place = IconPlace(icon->GetPin());
    const ui::Rect now = icon->GetClientRect();
    icon->MoveWindow(place.x, place.y, now.Width(), now.Height());
    icon->Invalidate();
  }
}

// An empty rectangle when there is no picture.
ui::Rect CElectronicMapView::VisiblePictureRect() const {
  if (!picture_) return {};
  const ui::Rect client = GetClientRect();
  return emap::VisiblePictureRect({client.Width(), client.Height()}, pictureRect_,
                                  {pictureRect_.Width(), pictureRect_.Height()});
}

void CElectronicMapView::OnInitialUpdate() {
  ui::ScrollView::OnInitialUpdate();
  SetScrollSizes(ui::MM_TEXT, {0, 0});
}

void CElectronicMapView::OnDraw(ui::Dc& dc) {
  if (picture_) {
    picture_->Render(dc, pictureRect_);
    return;
  }
  if (notice_.empty()) return;
  // The map's name over the reason, in the middle of the empty plan.
  const ui::Rect client = GetClientRect();
  const int middle = client.Height() / 2;
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(ui::RGB(255, 255, 255));
  const int line = std::max(dc.GetTextExtent("M").cy + 8, 20);
  // Centres the block of lines vertically. With a client height of 400 and two lines of 24, top is
  // 200 - 24 * 2 / 2 = 176, so the lines fill 176 to 224.
  int top = middle - line * static_cast<int>(notice_.size()) / 2;
  for (const std::string& text : notice_) {
    dc.DrawText(text, ui::Rect{client.left + 10, top, client.right - 10, top + line},
                ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    top += line;
  }
}

// Paints the black ground on which OnDraw writes its white notice; true reports the erasing as
// done.
bool CElectronicMapView::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), ui::RGB(0, 0, 0));
  return true;
}

void CElectronicMapView::OnSize(ui::UINT type, int cx, int cy) {
  ui::ScrollView::OnSize(type, cx, cy);
  // The picture stays centred in the new size, its icons on their pins.
  if (picture_) SetZoom(zoom_);
}

// --- icons ---------------------------------------------------------------------

void CElectronicMapView::RemoveAllIcons() {
  icons_.clear();
  currentIcon_ = 0;
}

void CElectronicMapView::ArmIcons(bool armed) {
  if (!picture_) return;
  for (const auto& icon : icons_) icon->SetArmed(armed);
}

CMapIcon* CElectronicMapView::FindIconByID(int iconId) const {
  for (const auto& icon : icons_) {
    if (icon->GetIconID() == iconId) return icon.get();
  }
  return nullptr;
}

// Null when the window belongs to no icon in the list, as can happen when a posted message arrives
// after its icon was removed.
CMapIcon* CElectronicMapView::IconOfWindow(ui::WPARAM iconWindow) const {
  for (const auto& icon : icons_) {
    if (static_cast<ui::WPARAM>(icon->GetSafeHwnd()) == iconWindow) return icon.get();
  }
  return nullptr;
}

void CElectronicMapView::LoadIcons() {
  const int mapId = MapIdOf(currentMapId_);
  if (mapId == 0) return;
  std::vector<emap::IconRecord> rows;
  emap::MapStore::Icons(mapId, rows);  // an error has been reported; the icons read so far show
  for (const emap::IconRecord& row : rows) {
    // A channel that is gone shows no icon; its row stays.
    CIDevice* channel = ChannelOfId(row.channelId);
    if (channel == nullptr) continue;
    auto icon = std::make_unique<CMapIcon>(row.pinX, row.pinY);
    if (!icon->CreateIcon(IconPicturePath(), row.label, ColorFromHexText(row.textRgb), ui::WS_CHILD | ui::WS_VISIBLE,
                          IconPlace({row.pinX, row.pinY}), this, kIconControlId)) {
      continue;
    }
    icon->SetIconID(row.iconId);
    icon->SetChannelID(row.channelId);
    icon->SetDevID(row.devId);
    icon->SetArmed(false);
    // Marks the channel as placed, which makes AddIcon refuse a second icon for it.
    channel->SetMapIconID(row.iconId);
    icons_.push_back(std::move(icon));
  }
}

// Stores a row for the dropped channel, then creates its window. Nodes that are not channels, and
// drops with no map or picture shown, are ignored.
void CElectronicMapView::AddIcon(ui::Point drop, int nodeUid) {
  CIDevice* node = g_pDeviceMng != nullptr ? g_pDeviceMng->FindDevice(nodeUid) : nullptr;
  if (node == nullptr || !node->IsChannel()) return;
  const int mapId = MapIdOf(currentMapId_);
  if (mapId == 0 || !picture_) return;
  const AppServices& app = GetAppServices();
  // The id is kept on the channel and not per map, so a channel with an icon on another map is
  // refused as well.
  if (node->GetMapIconID() != 0) {
    ui::MessageBox(app.GetString("MSG_STRING", "IDS_DEVICE_ADDED"), app.GetString("SYS_STRING", "MB_CAPTION_TIPS"),
                   ui::MB_MODE_OK, this);
    return;
  }
  CIDevice* camera = node->GetParent();
  // A channel "Ch1" under a camera "Gate" is labelled "Gate Ch1".
  const std::string label = (camera != nullptr ? camera->GetName() : std::string()) + " " + node->GetName();
  // Shifts the drop point up and left to the icon window's corner. The pin is derived from this
  // corner, and the window is created at the same place.
  const ui::Point corner{drop.x - emap::kDropOffset, drop.y - emap::kDropOffset};
  const ui::Point pin = emap::MapFromView(corner, GetScrollPosition(), PictureOrigin(), zoom_);

  emap::IconRecord row;
  row.mapId = mapId;
  row.pinX = pin.x;
  row.pinY = pin.y;
  row.channelId = node->GetID();
  row.devId = camera != nullptr ? camera->GetID() : 0;
  row.label = label;
  row.icoIndex = 0;
  row.textRgb = labelColourText_;
  // The row is written before the window exists because the icon needs the IconID the insert
  // returns.
  const int iconId = emap::MapStore::InsertIcon(row);
  if (iconId <= 0) return;  // reported; no icon, the channel keeps no icon id

  auto icon = std::make_unique<CMapIcon>(pin.x, pin.y);
  if (!icon->CreateIcon(IconPicturePath(), label, ColorFromHexText(labelColourText_), ui::WS_CHILD | ui::WS_VISIBLE,
                        corner, this, kIconControlId)) {
    // Without a window the row is taken back, so the next load does not bring up an icon that was
    // never shown.
    emap::MapStore::DeleteIcon(iconId);
    return;
  }
  icon->SetIconID(iconId);
  icon->SetChannelID(row.channelId);
  icon->SetDevID(row.devId);
  node->SetMapIconID(iconId);
  icons_.push_back(std::move(icon));
}

// Turns the window's new place back into a pin. If the store refuses it, the icon keeps its old
// pin, and the next RepositionIcons puts the window back there.
void CElectronicMapView::OnIconMoved(int iconId) {
  CMapIcon* icon = FindIconByID(iconId);
  if (icon == nullptr) return;
  ui::Rect place = icon->GetWindowRect();
  ScreenToClient(place);
  const ui::Point pin = emap::MapFromView({place.left, place.top}, GetScrollPosition(), PictureOrigin(), zoom_);
  if (emap::MapStore::MoveIcon(iconId, pin.x, pin.y)) icon->SetPin(pin);
}

// Id 0 means no icon and counts as success. The row goes first, so a failure returns before any
// window or channel has changed.
bool CElectronicMapView::DeleteIconByID(int iconId) {
  if (iconId == 0) return true;
  if (!emap::MapStore::DeleteIcon(iconId)) return false;
  for (auto it = icons_.begin(); it != icons_.end(); ++it) {
    if ((*it)->GetIconID() == iconId) {
      // The area must be taken before the erase, which destroys the icon and its window.
      const ui::Rect gone = Grown((*it)->GetWindowRect(), kHighlightMargin);
      icons_.erase(it);
      ui::Rect area = gone;
      ScreenToClient(area);
      InvalidateRect(&area, true);
      break;
    }
  }
  // Done even when no window was found above: an icon on another map still has to release its
  // channel so that it can be placed again.
  if (g_pDeviceMng != nullptr) {
    if (CIDevice* channel = g_pDeviceMng->FindChannelByMapIcon(iconId)) channel->SetMapIconID(0);
  }
  if (currentIcon_ == iconId) currentIcon_ = 0;
  return true;
}

// --- highlight, menus, lock ----------------------------------------------------------

void CElectronicMapView::UnhighlightAll() {
  for (const auto& icon : icons_) {
    icon->SetHighlight(false);
    ui::Rect area = icon->GetWindowRect();
    ScreenToClient(area);
    // The highlight lies partly outside the icon's window, so the view has to repaint the margin
    // around it.
    area = Grown(area, kHighlightMargin);
    InvalidateRect(&area, true);
  }
}

// Leaves at most the pressed icon highlighted; the areas of the others are repainted to remove an
// old highlight.
void CElectronicMapView::HighlightIcon(const CMapIcon& pressed) {
  for (const auto& icon : icons_) {
    const bool on = icon->GetIconID() == pressed.GetIconID();
    icon->SetHighlight(on);
    if (!on) {
      ui::Rect area = icon->GetWindowRect();
      ScreenToClient(area);
      area = Grown(area, kHighlightMargin);
      InvalidateRect(&area, true);
    }
  }
}

void CElectronicMapView::ScrollToIcon(const CMapIcon& icon) {
  if (!picture_) return;
  // Unlike IconPlace, this corner keeps the scroll offset in, because the target is a scroll
  // position for the whole plan.
  const ui::Point corner = emap::IconCorner(PictureOrigin(), icon.GetPin(), zoom_);
  const std::optional<ui::Point> to =
      emap::ScrollToIcon(corner, GetClientRect(), {pictureRect_.Width(), pictureRect_.Height()});
  if (to) ScrollToPosition(*to);
}

void CElectronicMapView::OnIconPressed(ui::WPARAM iconWindow, ui::LPARAM point) {
  if (locked_) return;
  CMapIcon* source = IconOfWindow(iconWindow);
  if (source == nullptr) return;
  // The point arrives relative to the icon's window, so it goes through screen coordinates to
  // reach the view's.
  ui::Point at{ui::GET_X_LPARAM(point), ui::GET_Y_LPARAM(point)};
  source->ClientToScreen(at);
  ScreenToClient(at);
  for (const auto& icon : icons_) {
    ui::Rect place = icon->GetWindowRect();
    ScreenToClient(place);
    // Where icons overlap, the first one in icons_ that contains the point is taken.
    if (place.Contains(at)) {
      HighlightIcon(*icon);
      ScrollToIcon(*icon);
      return;
    }
  }
}

void CElectronicMapView::OnIconMenu(ui::WPARAM iconWindow) {
  CMapIcon* icon = IconOfWindow(iconWindow);
  if (icon == nullptr) return;
  // The icon the command acts on, known before the menu can send it.
  currentIcon_ = icon->GetIconID();
  // Locked, the menu would be empty: nothing is shown.
  if (!locked_) {
    CMyMenu menu(kIconMenuWidth, kMenuItemHeight);
    menu.CreatePopupMenu();
    // The menu is given the address of this local, so it must stay in scope while the menu is
    // tracked.
    MenuItemData item(GetAppServices().GetString("MSG_STRING", "IDS_DEL_MAP"), MenuItemData::kText);
    menu.AppendMenu(ui::MF_OWNERDRAW, ID_EMAP_DELICON, reinterpret_cast<std::intptr_t>(&item));
    const ui::Point at = ui::GetCursorPos();
    menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, at.x, at.y, this);
  }
}

void CElectronicMapView::ShowViewMenu() {
  CMyMenu menu(kViewMenuWidth, kMenuItemHeight);
  menu.CreatePopupMenu();
  MenuItemData item(GetAppServices().GetString("IDD_DLG_MAPMNG", "IDC_MENU_LOCK"), MenuItemData::kText);
  menu.AppendMenu(ui::MF_OWNERDRAW | (locked_ ? ui::MF_CHECKED : 0), ID_EMAP_LOCK,
                  reinterpret_cast<std::intptr_t>(&item));
  const ui::Point at = ui::GetCursorPos();
  menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, at.x, at.y, this);
}

// Unlocking arms the icons; locking clears the highlight, which only presses on an unlocked map
// set.
void CElectronicMapView::SetLocked(bool locked) {
  locked_ = locked;
  if (locked_) {
    UnhighlightAll();
  } else {
    ArmIcons(true);
  }
}

void CElectronicMapView::ToggleLock() { SetLocked(!locked_); }

void CElectronicMapView::OnIconDblClk(ui::WPARAM iconWindow) {
  if (!locked_ || popups_ == nullptr) return;
  CMapIcon* icon = IconOfWindow(iconWindow);
  CIDevice* channel = icon != nullptr ? ChannelOfId(icon->GetChannelID()) : nullptr;
  if (channel == nullptr) return;
  // A pop-up that shows the channel already comes up again.
  popups_->PopupChannelVideo(channel, 1);
}

// --- messages ------------------------------------------------------------------

void CElectronicMapView::OnLButtonDown(ui::UINT flags, ui::Point point) {
  SetFocus();
  ui::ScrollView::OnLButtonDown(flags, point);
}

void CElectronicMapView::OnRButtonDown(ui::UINT flags, ui::Point point) {
  ShowViewMenu();
  ui::ScrollView::OnRButtonDown(flags, point);
}

void CElectronicMapView::OnLButtonDblClk(ui::UINT flags, ui::Point point) {
  if (locked_) {
    zoomToggle_ = !zoomToggle_;
    // The first double-click flips the flag to true and gives kToggledZoom, the second returns to
    // kLoadZoom.
    SetZoom(zoomToggle_ ? emap::kToggledZoom : emap::kLoadZoom);
  }
  ui::ScrollView::OnLButtonDblClk(flags, point);
}

bool CElectronicMapView::OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (ui::LOWORD(static_cast<std::intptr_t>(wParam))) {
    case ID_EMAP_LOCK:
      ToggleLock();
      return true;
    case ID_EMAP_DELICON:
      if (currentIcon_ != 0) {
        DeleteIconByID(currentIcon_);
        // Cleared even if the deletion failed, so a repeated command does nothing until an icon's
        // menu has been opened again.
        currentIcon_ = 0;
      }
      return true;
    default:
      return ui::ScrollView::OnCommand(wParam, lParam);
  }
}

void CElectronicMapView::OnDestroy() {
  ui::ScrollView::OnDestroy();
  // The map shown now is the one the page opens at the next start.
  emap::MapStore::SetDefaultMap(currentMapId_);
  icons_.clear();
}

ui::LRESULT CElectronicMapView::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (message) {
    case WM_DROP_CHANNEL: {
      platform::msg::Message* current = CurrentMessage();
      // The payload is taken before the lock is tested, so a refused drop is freed here too.
      std::unique_ptr<ChannelDrop> drop = current != nullptr ? current->TakePayload<ChannelDrop>() : nullptr;
      if (locked_) {
        ShowTipsMessage(this, "IDS_EMAP_LOCK_STATUS");
        // A refused drop ends here; the other messages go on to the base class after their
        // handler.
        return 0;
      }
      if (drop) AddIcon(drop->point, drop->nodeUid);
      break;
    }
    case WM_EMAP_ICON_MOVED:
      OnIconMoved(static_cast<int>(wParam));
      break;
    case WM_EMAP_ICON_LBUTTONDOWN:
      OnIconPressed(wParam, lParam);
      break;
    case WM_EMAP_ICON_DBLCLK:
      OnIconDblClk(wParam);
      break;
    case WM_EMAP_ICON_RBUTTONDOWN:
      OnIconMenu(wParam);
      break;
    default:
      break;
  }
  return ui::ScrollView::WindowProc(message, wParam, lParam);
}
