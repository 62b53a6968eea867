/*
 * Runs the map page: a column with two tabs, for the map tree and for a copy of the device tree,
 * and the map view beside it. Map tree items carry their map id, the root -1, and currentItem_ is
 * the item the menu commands work on. Those commands change the stored rows first and the tree and
 * view only after that succeeded. OnInitDialog builds the windows but loads no maps;
 * WM_EMAP_RELOAD does that. A channel dragged from the device copy onto the picture is posted to
 * the view as a node id and a point.
 */
#include "client/video/emap/ElectronicMapMng.h"

#include <strings.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "client/controls/BaseTree.h"
#include "client/controls/DialogSupport.h"
#include "client/controls/MyMenu.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "client/video/emap/MapPictures.h"
#include "client/video/emap/MapStore.h"
#include "data/ArtManifest.h"
#include "platform/sys/AsciiText.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"

namespace {

constexpr int kDefaultTabHeight = 24;
// The map tree's menu.
constexpr int kTreeMenuWidth = 100;
constexpr int kTreeMenuItemHeight = 20;
constexpr int kTabGap = 2;
constexpr const char* kPictureFilter = "BMP image,JPEG image,PNG image(*.bmp;*.jpg;*.png)|*.bmp;*.jpg;*.png|";

// A node that is neither area nor camera counts as a channel, and OnBeginDrag lets only items with
// the channel image be dragged.
int ImageOfNode(const CIDevice& node) {
  if (node.IsArea()) return CElectronicMapMng::kAreaImage;
  if (node.IsCamera()) return CElectronicMapMng::kCameraImage;
  return CElectronicMapMng::kChannelImage;
}

// The image index serves as the item's kind: the menu, the expansion and the drag all decide by
// it. It starts at -1 in case the tree fills nothing in.
int ImageOf(const ui::TreeView& tree, ui::TreeItem item) {
  int image = -1;
  int selected = -1;
  tree.GetItemImage(item, image, selected);
  return image;
}

}  // namespace

const ui::DialogTemplate& ElectronicMapMngTemplate() {
  static const ui::DialogTemplate kTemplate = PlainDialogTemplate(
      IDD_EMAP_MNG, "IDD_DLG_MAPMNG", {0, 0, 600, 437}, ui::WS_CHILD | ui::WS_CLIPCHILDREN | ui::WS_SYSMENU);
  return kTemplate;
}

CElectronicMapMng::CElectronicMapMng() : ui::Dialog(ElectronicMapMngTemplate()) {
  MapMessage(WM_EMAP_RELOAD, [this](ui::WPARAM, ui::LPARAM) {
    ++reloads_;
    ReloadMapTree();
    return ui::LRESULT{1};
  });
  MapMessage(WM_EMAP_RENAME_MAP, &CElectronicMapMng::OnRenameMap);
  MapCommand(IDC_EMAP_BTN_MAPLIST, [this] { ShowMapList(); });
  MapCommand(IDC_EMAP_BTN_DEVICESLIST, [this] { ShowDeviceList(); });
  MapCommand(ID_EMAP_ADDMAP, [this] { OnAddMap(); }, 0);
  MapCommand(ID_EMAP_MODIFYMAP, [this] { OnModifyMap(); }, 0);
  MapCommand(ID_EMAP_DELMAP, [this] { OnDeleteMap(); }, 0);
  MapNotify(ui::NM_CLICK, IDC_EMAP_MAP_TREE, [this](ui::NMHDR*, ui::LRESULT* result) {
    OnMapClick();
    *result = 0;
  });
  MapNotify(ui::NM_RCLICK, IDC_EMAP_MAP_TREE, [this](ui::NMHDR*, ui::LRESULT* result) {
    OnMapMenu();
    *result = 0;
  });
  // A zero result lets the label edit begin; a nonzero one would cancel it.
  MapNotify(ui::TVN_BEGINLABELEDIT, IDC_EMAP_MAP_TREE, [](ui::NMHDR*, ui::LRESULT* result) { *result = 0; });
  MapNotify(ui::TVN_ENDLABELEDIT, IDC_EMAP_MAP_TREE, &CElectronicMapMng::OnEndLabelEdit);
  MapNotify(ui::TVN_BEGINDRAG, IDC_EMAP_DEVICE_COPY, &CElectronicMapMng::OnBeginDrag);
}

// The window goes while the trees, the view and the popups are still alive, because OnDestroy
// works on these members. Left to the base destructor, this class's OnDestroy would no longer be
// reached.
CElectronicMapMng::~CElectronicMapMng() { DestroyWindow(); }

// --- creation and layout ---------------------------------------------------------

bool CElectronicMapMng::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The view gets the popup set before it is created; the set's entries are attached later, in
  // CreatePopups.
  view_.SetPopups(&popupSet_);
  if (view_.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_BORDER, GetClientRect(), this, 0)) {
    // The view sits directly in the page, with no frame window to send it the initial update, so
    // the page sends it. created_ then tells LayOut that there is a view to move.
    view_.SendMessage(ui::WM_INITIALUPDATE, 0, 0);
    created_ = true;
  }
  CreateTabs();
  CreatePopups();
  CreateTrees();
  ShowMapList();
  LayOut();
  return true;
}

void CElectronicMapMng::CreateTabs() {
  const ui::DWORD style = ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW;
  for (CBitButtonNL* tab : {&mapListButton_, &deviceListButton_}) {
    // The height is only a starting value; LayOut reads the actual height back from the map list
    // button.
    tab->Create("", style, {0, 0, kTabWidth, kDefaultTabHeight}, this,
                tab == &mapListButton_ ? IDC_EMAP_BTN_MAPLIST : IDC_EMAP_BTN_DEVICESLIST);
    tab->LoadBitmaps(art::res::kBitmapTab, art::res::kBitmapTabChecked);
    tab->SetColors(ui::kWhite, ui::kWhite, ui::kWhite);
    tab->SetShowText(true);
  }
  mapListButton_.SetWindowText(AppText(kSection, "IDC_BTN_MAPLIST"));
  deviceListButton_.SetWindowText(AppText(kSection, "IDC_BTN_DEVICESLIST"));
}

void CElectronicMapMng::CreatePopups() {
  // Hidden top-level windows owned by the page, there before the first alarm;
  // each one made cascades from (240, 75), 40 right and 25 down from the last.
  // They belong to the main window: kept above it, a click on it never hides
  // an alarm's video.
  int placed = 0;
  for (int i = 0; i < CVideoPopupSet::kCount; ++i) {
    CVideoPopupDlg& popup = popups_[static_cast<std::size_t>(i)];
    // A popup that cannot be created stays unattached and takes no place in the cascade. If the
    // first one fails, the second gets placed = 1 and so (240, 75), the third (280, 100).
    if (!popup.CreateOwned(this)) continue;
    popup.ShowWindow(ui::SW_HIDE);
    ++placed;
    const ui::Rect size = popup.GetWindowRect();
    popup.MoveWindow(200 + 40 * placed, 50 + 25 * placed, size.Width(), size.Height());
    popupSet_.Attach(i, &popup);
  }
}

void CElectronicMapMng::CreateTrees() {
  // The image list is global and shared, so it is built only when nobody has done so yet.
  if (g_TreeImageList.IsNull()) BuildTreeImageList();
  const ui::DWORD lines = ui::TVS_HASBUTTONS | ui::TVS_HASLINES | ui::TVS_LINESATROOT;
  mapTree_.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | lines | ui::TVS_EDITLABELS | ui::TVS_SHOWSELALWAYS,
                  {}, this, IDC_EMAP_MAP_TREE);
  mapTree_.SetImageList(g_TreeImageList);
  mapTree_.SetBkColor(kTreeBackground);
  // Created without WS_VISIBLE, since the page opens on the map list and both trees fill the same
  // rectangle.
  deviceCopy_.Create("", ui::WS_CHILD | ui::WS_TABSTOP | lines, {}, this, IDC_EMAP_DEVICE_COPY);
  deviceCopy_.SetImageList(g_TreeImageList);
}

void CElectronicMapMng::LayOut() {
  // A size message can arrive before the children exist. This button is created after the other
  // tab, so its window proves that both are there.
  if (!deviceListButton_.IsWindow()) return;
  const ui::Rect client = GetClientRect();
  const int tabHeight = std::max(mapListButton_.GetClientRect().Height(), 1);
  mapListButton_.MoveWindow(client.left, client.top, kTabWidth, tabHeight);
  deviceListButton_.MoveWindow(client.left + kTabWidth + kTabGap, client.top, kTabWidth, tabHeight);
  // The bottom never rises above the top: with a client height of 10 and tabs 24 high, the column
  // runs from 24 to 24 and is empty instead of inverted.
  const ui::Rect column{client.left, client.top + tabHeight, client.left + kColumnWidth,
                        std::max(client.bottom, client.top + tabHeight)};
  mapTree_.MoveWindow(column);
  deviceCopy_.MoveWindow(column);
  if (created_) view_.MoveWindow(client.left + kColumnWidth, client.top, std::max(client.Width() - kColumnWidth, 0), client.Height());
}

void CElectronicMapMng::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  LayOut();
}

bool CElectronicMapMng::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPageBackground);
  return true;
}

void CElectronicMapMng::OnShowWindow(bool show, ui::UINT status) {
  // The device copy is a snapshot, rebuilt at each showing so that it picks up changes made in the
  // device tree meanwhile.
  if (show) {
    RebuildDeviceCopy();
  } else {
    view_.ArmIcons(false);
  }
  ui::Dialog::OnShowWindow(show, status);
}

void CElectronicMapMng::OnDestroy() {
  // A page destroyed in the middle of a drag must not keep the mouse capture.
  if (dragging_ && GetCapture() == this) ReleaseCapture();
  dragging_ = false;
  for (int i = 0; i < CVideoPopupSet::kCount; ++i) {
    // Each popup is detached before its window goes, so the set never holds a pointer to a
    // destroyed popup.
    popupSet_.Attach(i, nullptr);
    popups_[static_cast<std::size_t>(i)].DestroyWindow();
  }
  ui::Dialog::OnDestroy();
}

bool CElectronicMapMng::PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  // Neither Esc nor Enter closes the page.
  if (message == ui::WM_KEYDOWN && (wParam == ui::VK_ESCAPE || wParam == ui::VK_RETURN)) return true;
  return ui::Dialog::PreTranslateMessage(message, wParam, lParam);
}

void CElectronicMapMng::ShowMapList() {
  mapListButton_.SetCheck(true);
  deviceListButton_.SetCheck(false);
  deviceCopy_.ShowWindow(ui::SW_HIDE);
  mapTree_.ShowWindow(ui::SW_SHOW);
}

void CElectronicMapMng::ShowDeviceList() {
  deviceListButton_.SetCheck(true);
  mapListButton_.SetCheck(false);
  deviceCopy_.ShowWindow(ui::SW_SHOW);
  mapTree_.ShowWindow(ui::SW_HIDE);
}

void CElectronicMapMng::Warn(const char* key) { ShowTipsMessage(this, key); }

// --- the map tree ----------------------------------------------------------------

void CElectronicMapMng::ReloadMapTree() {
  mapTree_.DeleteAllItems();
  // The item handles died with the old tree. The current item stays 0 unless a default map is
  // found while loading.
  currentItem_ = 0;
  const ui::TreeItem root = mapTree_.InsertItem(AppText(kSection, "IDC_MAP"), kRootImage, kRootImage);
  // The same -1 is the parent id of top-level maps, so loading starts from it, and a map added on
  // the root is stored with it as parent.
  mapTree_.SetItemData(root, -1);
  std::vector<emap::MapRecord> maps;
  emap::MapStore::Maps(maps);  // an error has been reported; the rows read so far show
  std::set<int> placed;
  LoadChildMaps(maps, -1, root, placed);
}

// Works depth first and scans the whole list once per placed map. With rows 1 (parent -1), 2
// (parent 1) and 3 (parent 2), the call for -1 places 1, its recursion 2, and the next one 3. A
// row appears only if its chain of parents leads up to -1.
void CElectronicMapMng::LoadChildMaps(const std::vector<emap::MapRecord>& maps, int parentId, ui::TreeItem parent,
                                      std::set<int>& placed) {
  for (const emap::MapRecord& map : maps) {
    // A row that names itself or a descendant as its parent is shown once.
    if (map.parentId != parentId || !placed.insert(map.mapId).second) continue;
    const ui::TreeItem item = mapTree_.InsertItem(map.name, kMapImage, kMapImage, parent);
    mapTree_.SetItemData(item, map.mapId);
    if (map.IsDefault()) {
      // Every default map opens in turn; the last one stays.
      mapTree_.SelectItem(item);
      currentItem_ = item;
      mapTree_.EnsureVisible(item);
      ShowMap(map.mapId, map.path, map.name);
    }
    LoadChildMaps(maps, map.mapId, item, placed);
  }
}

ui::TreeItem CElectronicMapMng::FindMapItem(int mapId) const {
  // Walks the tree with its own stack instead of recursion. An empty tree puts a 0 on it, which
  // the loop skips, so the answer is then 0.
  std::vector<ui::TreeItem> pending{mapTree_.GetRootItem()};
  while (!pending.empty()) {
    const ui::TreeItem item = pending.back();
    pending.pop_back();
    if (item == 0) continue;
    if (mapTree_.GetItemData(item) == mapId) return item;
    for (ui::TreeItem child = mapTree_.GetChildItem(item); child != 0; child = mapTree_.GetNextSiblingItem(child)) {
      pending.push_back(child);
    }
  }
  return 0;
}

bool CElectronicMapMng::ShowMap(int mapId, const std::string& path, const std::string& name) {
  // The id is set before the picture loads, so the view already names the new map while LoadMap
  // runs.
  view_.SetCurrentMapId(std::to_string(mapId));
  return view_.LoadMap(path, name);
}

void CElectronicMapMng::SelectMap(ui::TreeItem item) {
  if (item == 0) return;
  const int mapId = static_cast<int>(mapTree_.GetItemData(item));
  // The root stands for no map, so choosing it empties the view.
  if (mapId == -1) {
    view_.ClearMap();
    return;
  }
  // The tree keeps only the id, so the path is read from the store each time and a changed picture
  // is found.
  ShowMap(mapId, emap::MapStore::MapPath(mapId), mapTree_.GetItemText(item));
}

ui::TreeItem CElectronicMapMng::HitAtCursor(ui::TreeView& tree) const {
  // The click notifications are handled without a position of their own, so the cursor is asked.
  // Only a hit on the item itself counts; the blank area and the expand button give 0.
  ui::Point point = ui::GetCursorPos();
  tree.ScreenToClient(point);
  ui::UINT flags = 0;
  const ui::TreeItem item = tree.HitTest(point, &flags);
  return (flags & TBaseTree::kOnItem) != 0 ? item : 0;
}

void CElectronicMapMng::OnMapClick() {
  const ui::TreeItem item = HitAtCursor(mapTree_);
  if (item == 0) {
    // A click beside the items leaves the shown map alone, but the menu commands then have nothing
    // to work on and return at once.
    currentItem_ = 0;
    return;
  }
  // A second click on the current item does not load its map again.
  if (item == currentItem_) return;
  currentItem_ = item;
  mapTree_.SelectItem(item);
  SelectMap(item);
}

void CElectronicMapMng::OnMapMenu() {
  const ui::TreeItem item = HitAtCursor(mapTree_);
  // The commands chosen from the menu read this item later. Opening the menu does not change the
  // map in the view.
  currentItem_ = item;
  if (item == 0) return;
  mapTree_.SelectItem(item);
  CMyMenu menu(kTreeMenuWidth, kTreeMenuItemHeight);
  menu.CreatePopupMenu();
  // The menu keeps pointers to these entries. A deque leaves its elements in place when it grows
  // at the end, where a vector could move them and leave the earlier pointers dangling.
  std::deque<MenuItemData> texts;
  auto add = [&](int id, const char* key) {
    texts.emplace_back(AppText(kSection, key), MenuItemData::kText);
    menu.AppendMenu(ui::MF_OWNERDRAW, static_cast<ui::UINT>(id), reinterpret_cast<std::intptr_t>(&texts.back()));
  };
  if (ImageOf(mapTree_, item) == kRootImage) {
    add(ID_EMAP_ADDMAP, "IDC_MENU_ADDMAP");
  } else {
    add(ID_EMAP_MODIFYMAP, "IDC_MENU_MODIFYMAP");
    add(ID_EMAP_DELMAP, "IDC_MENU_DELYMAP");
  }
  const ui::Point at = ui::GetCursorPos();
  menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, at.x, at.y, this);
}

// An empty result covers both a cancelled dialog and a refused picture. The refusal has been
// reported here, so callers just stop.
std::string CElectronicMapMng::ChoosePicture() {
  ui::FileDialog dialog(true, "", "", ui::OFN_FILEMUSTEXIST | ui::OFN_PATHMUSTEXIST | ui::OFN_EXPLORER, kPictureFilter,
                        this);
  dialog.SetTitle(AppText("MSG_STRING", "IDS_OPEN_FILE"));
  if (dialog.DoModal() != ui::IDOK) return {};
  const std::string path = dialog.GetPathName();
  // A file that shows nothing is no map: refused before anything is copied.
  if (!emap::IsMapPicture(path)) {
    Warn("IDS_MAP_PICTURE_INVALID");
    return {};
  }
  return path;
}

void CElectronicMapMng::OnAddMap() {
  if (currentItem_ == 0) return;
  const int parentId = static_cast<int>(mapTree_.GetItemData(currentItem_));
  const std::string chosen = ChoosePicture();
  if (chosen.empty()) return;
  // The copy comes first because the row stores the copy's path, not that of the chosen file.
  const std::optional<std::filesystem::path> copy = emap::CopyMapPicture(chosen);
  if (!copy) {
    Warn("IDS_MAP_COPY_FAILED");
    return;
  }
  // The map's first name comes from the file the operator chose, not from the copy.
  const std::string name = emap::SplitPictureTitle(std::filesystem::path(chosen).filename().string()).name;
  const int mapId = emap::MapStore::InsertMap(name, parentId, copy->string());
  if (mapId <= 0) {
    // Reported; the copy no row points at goes again.
    std::error_code ec;
    std::filesystem::remove(*copy, ec);
    return;
  }
  const ui::TreeItem item = mapTree_.InsertItem(name, kMapImage, kMapImage, currentItem_);
  mapTree_.SetItemData(item, mapId);
  mapTree_.SelectItem(item);
  // The new map becomes the current item, so a following command works on it and not on its
  // parent.
  currentItem_ = item;
  mapTree_.EnsureVisible(item);
  ShowMap(mapId, copy->string(), name);
}

void CElectronicMapMng::OnModifyMap() {
  if (currentItem_ == 0) return;
  const int mapId = static_cast<int>(mapTree_.GetItemData(currentItem_));
  if (mapId == -1) return;
  const std::string chosen = ChoosePicture();
  if (chosen.empty()) return;
  const std::string stored = emap::MapStore::MapPath(mapId);
  std::string path = stored;
  // Choosing the file already in use needs neither a copy nor a new row value; the picture is only
  // loaded again.
  if (chosen != stored) {
    const std::optional<std::filesystem::path> copy = emap::CopyMapPicture(chosen);
    if (!copy) {
      Warn("IDS_MAP_COPY_FAILED");
      return;
    }
    if (!emap::MapStore::SetMapPath(mapId, copy->string())) {
      // The row still holds the old path, so the fresh copy is removed and the view stays as it
      // is.
      std::error_code ec;
      std::filesystem::remove(*copy, ec);
      return;
    }
    path = copy->string();
  }
  // The map's name and label stay: renaming is its own command. A map shown
  // without its picture (it could not be read) shows its icons again too.
  if (view_.CurrentMapId() == std::to_string(mapId) && view_.HasPicture()) {
    view_.ChangePicture(path);
  } else {
    ShowMap(mapId, path, mapTree_.GetItemText(currentItem_));
  }
}

// Collects the item's own id first and then its descendants', each parent before its children.
void CElectronicMapMng::CollectBranch(ui::TreeItem item, std::vector<int>& mapIds) const {
  mapIds.push_back(static_cast<int>(mapTree_.GetItemData(item)));
  for (ui::TreeItem child = mapTree_.GetChildItem(item); child != 0; child = mapTree_.GetNextSiblingItem(child)) {
    CollectBranch(child, mapIds);
  }
}

void CElectronicMapMng::OnDeleteMap() {
  const ui::TreeItem item = currentItem_;
  if (item == 0 || mapTree_.GetItemData(item) == -1) return;
  if (AskTipsMessage(this, "IDS_SURE_DEL") != ui::IDOK) return;
  std::vector<int> mapIds;
  CollectBranch(item, mapIds);
  std::vector<std::string> pictures;
  // The paths must be read now: once the rows are deleted, the store can no longer tell which
  // files belonged to them.
  for (int mapId : mapIds) pictures.push_back(emap::MapStore::MapPath(mapId));
  std::vector<int> iconIds;
  // The rows first, in one transaction: a failure leaves rows, pictures, the
  // tree and the channels' icon ids as they were.
  if (!emap::MapStore::DeleteMaps(mapIds, iconIds)) return;
  for (const std::string& picture : pictures) {
    std::error_code ec;
    if (!picture.empty()) std::filesystem::remove(picture, ec);  // one already gone is no error
  }
  // DeleteMaps fills in the ids of the icons that went with the maps. Channels in memory still
  // carry them and are set back to 0, no icon.
  for (int iconId : iconIds) {
    if (g_pDeviceMng == nullptr) break;
    if (CIDevice* channel = g_pDeviceMng->FindChannelByMapIcon(iconId)) channel->SetMapIconID(0);
  }
  // The shown map may be any of the branch, not just the chosen item. An empty id string reads as
  // 0, which no map has, since OnAddMap takes ids from 1 up.
  if (std::find(mapIds.begin(), mapIds.end(), std::atoi(view_.CurrentMapId().c_str())) != mapIds.end()) {
    view_.ClearMap();
  }
  // The neighbour must be found before the item is deleted. With root, A and B in view, deleting B
  // opens A, while deleting A selects the root and so empties the view.
  const ui::TreeItem previous = mapTree_.GetNextItem(item, ui::TVGN_PREVIOUSVISIBLE);
  mapTree_.DeleteItem(item);
  currentItem_ = previous;
  mapTree_.SelectItem(previous);
  SelectMap(previous);
}

// Only siblings are compared, so maps under different parents may share a name. The item itself is
// left out, which allows a change of case alone, such as "hall" to "Hall".
bool CElectronicMapMng::IsNameUnique(const std::string& text, ui::TreeItem item) const {
  const ui::TreeItem parent = mapTree_.GetParentItem(item);
  ui::TreeItem sibling = parent != 0 ? mapTree_.GetChildItem(parent) : mapTree_.GetRootItem();
  for (; sibling != 0; sibling = mapTree_.GetNextSiblingItem(sibling)) {
    if (sibling != item && strcasecmp(mapTree_.GetItemText(sibling).c_str(), text.c_str()) == 0) return false;
  }
  return true;
}

void CElectronicMapMng::OnEndLabelEdit(ui::NMHDR* header, ui::LRESULT* result) {
  *result = 0;  // the page sets the label itself
  const ui::NMTVDISPINFO& info = *reinterpret_cast<ui::NMTVDISPINFO*>(header);
  const ui::TreeItem item = info.item.hItem;
  // A cancelled edit carries no text. It ends like a blank entry: the old label stays and nothing
  // is stored.
  const std::string text(info.item.pszText != nullptr ? platform::sys::TrimAsciiSpace(*info.item.pszText) : "");
  if (text.empty() || item == 0) return;
  if (IsNameUnique(text, item)) {
    mapTree_.SetItemText(item, text);
    // The label is set first because OnRenameMap stores whatever text the item shows.
    SendMessage(WM_EMAP_RENAME_MAP, static_cast<ui::WPARAM>(item), 0);
    return;
  }
  Warn("IDS_DUPLICATE_NAME");
  // The edit starts again once this one has ended.
  ui::PostMessage(GetSafeHwnd(), WM_EMAP_RENAME_MAP, static_cast<ui::WPARAM>(item), 1);
}

// An lParam of 1 reopens the label edit after a duplicate name; any other value stores the item's
// label as the map's name.
ui::LRESULT CElectronicMapMng::OnRenameMap(ui::WPARAM wParam, ui::LPARAM lParam) {
  const auto item = static_cast<ui::TreeItem>(wParam);
  // The request to edit again is posted, so the item may be gone by the time it arrives.
  if (item == 0 || !mapTree_.ItemExists(item)) return 1;
  if (lParam == 1) {
    mapTree_.EditLabel(item);
    return 0;
  }
  const int mapId = static_cast<int>(mapTree_.GetItemData(item));
  // The root can be relabelled in the tree, but it has no row to store the name in.
  if (mapId != -1) emap::MapStore::RenameMap(mapId, mapTree_.GetItemText(item));  // an error has been reported
  return 0;
}

// --- the device-tree copy and the drag ---------------------------------------------

void CElectronicMapMng::RebuildDeviceCopy() {
  if (!deviceCopy_.IsWindow()) return;
  // Emptied before the source is checked, so a missing device tree leaves an empty copy and not an
  // outdated one.
  deviceCopy_.DeleteAllItems();
  if (deviceTree_ == nullptr || !deviceTree_->IsWindow()) return;
  const ui::TreeItem sourceRoot = deviceTree_->GetRootItem();
  const CIDevice* node = deviceTree_->NodeOf(sourceRoot);
  if (sourceRoot == 0 || node == nullptr) return;
  const ui::TreeItem root = deviceCopy_.InsertItem(node->GetName(), kAreaImage, kAreaImage);
  // Items hold the node's id and not its pointer, so the copy cannot point at a device deleted
  // since it was built.
  deviceCopy_.SetItemData(root, node->GetNodeUID());
  CopyDeviceBranch(sourceRoot, root);
  ExpandBranch(root);
}

void CElectronicMapMng::CopyDeviceBranch(ui::TreeItem source, ui::TreeItem copy) {
  for (ui::TreeItem child = deviceTree_->GetChildItem(source); child != 0;
       child = deviceTree_->GetNextSiblingItem(child)) {
    const CIDevice* node = deviceTree_->NodeOf(child);
    // An item without a node is left out together with everything below it.
    if (node == nullptr) continue;
    const int image = ImageOfNode(*node);
    const ui::TreeItem item = deviceCopy_.InsertItem(node->GetName(), image, image, copy);
    deviceCopy_.SetItemData(item, node->GetNodeUID());
    CopyDeviceBranch(child, item);
  }
}

void CElectronicMapMng::ExpandBranch(ui::TreeItem item) {
  deviceCopy_.Expand(item, ui::TVE_EXPAND);
  for (ui::TreeItem child = deviceCopy_.GetChildItem(item); child != 0; child = deviceCopy_.GetNextSiblingItem(child)) {
    const int image = ImageOf(deviceCopy_, child);
    // The expansion goes down through areas and cameras and stops at the channels.
    if (image == kAreaImage || image == kCameraImage) ExpandBranch(child);
  }
}

void CElectronicMapMng::OnBeginDrag(ui::NMHDR* header, ui::LRESULT* result) {
  *result = 0;
  const ui::TreeItem item = reinterpret_cast<ui::NMTREEVIEW*>(header)->itemNew.hItem;
  deviceCopy_.SelectItem(item);
  // Set for every kind of item, but OnLButtonUp reads it only while dragging_ is true, which is
  // the case for channels alone.
  dragItem_ = item;
  if (item == 0 || ImageOf(deviceCopy_, item) != kChannelImage) return;
  ui::SetCursor(ui::Cursor::FromResource(art::res::kCursorDragChannel));
  // The button will be released over the view, another window; with the capture the release still
  // reaches the page's OnLButtonUp.
  SetCapture();
  dragging_ = true;
}

void CElectronicMapMng::OnLButtonUp(ui::UINT flags, ui::Point point) {
  ui::Dialog::OnLButtonUp(flags, point);
  // Releases that end no drag stop here.
  if (!dragging_) return;
  if (GetCapture() == this) ReleaseCapture();
  dragging_ = false;
  // The point arrives in the page's coordinates and goes through the screen's to the view's, in
  // which the picture rectangle is tested and the drop is sent.
  ClientToScreen(point);
  view_.ScreenToClient(point);
  // The device copy may have been rebuilt during the drag, so the item is checked again before its
  // id is read.
  if (!view_.VisiblePictureRect().Contains(point) || dragItem_ == 0 || !deviceCopy_.ItemExists(dragItem_)) return;
  auto drop = std::make_unique<ChannelDrop>();
  drop->nodeUid = static_cast<int>(deviceCopy_.GetItemData(dragItem_));
  drop->point = point;
  // The message takes over ownership of the drop. It is posted, so the view handles it after this
  // handler has returned.
  view_.PostMessage(WM_DROP_CHANNEL, 0, 0, platform::msg::MakePayload(std::move(drop)));
}
