/*
 * Fills the tree from the database and keeps items and registry nodes tied together. LoadTree
 * recurses from areas to their cameras and on to the channels; one LoadRun goes through all these
 * calls, so a kind of statement that failed once is not tried again. A node is first handed to
 * g_pDeviceMng and then gets its item; the item carries the node's pointer and the node remembers
 * the item. After loading, updates start from a node and go through its stored item or play-window
 * index to the icon, text or title to change.
 */
#include "client/manage/devices/DeviceTree.h"

#include <memory>
#include <optional>

#include "client/controls/hosts/PreviewGridView.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DeviceRecordRows.h"
#include "client/devices/base/WindowMessages.h"

namespace {

constexpr ui::DWORD kTreeStyles = ui::TVS_HASBUTTONS | ui::TVS_HASLINES | ui::TVS_LINESATROOT | ui::TVS_SHOWSELALWAYS;

// The rows of one statement; after its failure (reported by the connection)
// nothing, and the kind is marked failed so that it is not asked again.
std::optional<DbRecordset> ReadRows(bool& failed, std::string_view statement, const DbValues& values) {
  // The flag belongs to the caller's LoadRun, so a failure under one area also stops the same
  // statement for the areas after it. An open set without rows is a success and leaves the flag
  // alone.
  if (failed) return std::nullopt;
  DbRecordset rows = DbOpenRecordset(statement, values);
  if (!rows.IsOpen()) {
    failed = true;
    return std::nullopt;
  }
  return rows;
}

}  // namespace

CDeviceTree::CDeviceTree() = default;

CDeviceTree::~CDeviceTree() = default;

// --- building ----------------------------------------------------------------------

int CDeviceTree::InitTree() {
  if (g_TreeImageList.IsNull()) BuildTreeImageList();
  SetImageList(g_TreeImageList);
  ModifyStyle(0, kTreeStyles);
  LoadTree();
  return 1;
}

int CDeviceTree::LoadTree() {
  DeleteAll();
  // The old handle names an item that is gone, so it is reset here; it stays 0 when no top-level
  // area loads.
  rootAreaItem_ = 0;
  // A new run for each load: statements that failed last time are tried again.
  LoadRun run;
  LoadAreas(run, ui::TVI_ROOT, 0);
  // The table may hold several areas with parent 0, so each top-level item is expanded in turn.
  for (ui::TreeItem top = GetRootItem(); top != 0; top = GetNextSiblingItem(top)) ExpandAll(top);
  return 1;
}

void CDeviceTree::ExpandAll(ui::TreeItem item) { ExpandTreeBranch(*this, item); }


ui::TreeItem CDeviceTree::InsertNodeItem(CIDevice* node, ui::TreeItem parent, int image, int selectedImage) {
  const ui::TreeItem item = InsertItem(node->GetName(), image, selectedImage, parent);
  if (item == 0) return 0;
  // The item holds a plain pointer while the registry owns the node. An item must therefore be
  // gone, or its data cleared, before its node is removed.
  SetItemData(item, reinterpret_cast<std::intptr_t>(node));
  node->SetTreeItem(item);
  return item;
}

// Called first with 0, then with the id of each area found, until no row names that id as its
// parent. A row with AreaID 0 and ParentAreaID 0 would select itself without end; the set in `run`
// stops it at the second visit.
void CDeviceTree::LoadAreas(LoadRun& run, ui::TreeItem parent, int parentAreaId) {
  const std::optional<DbRecordset> rows = ReadRows(
      run.areasFailed, "SELECT * FROM [AreaMng] WHERE ParentAreaID = ? ORDER BY AreaID ASC", {parentAreaId});
  if (!rows || g_pDeviceMng == nullptr) return;
  for (DbRecordset row = *rows; !row.IsEOF(); row.MoveNext()) {
    TDeviceRecord record = AreaRecordFromRow(row);
    // A damaged file may hold an area below itself; each area loads once.
    if (!run.areas.insert(record.ID).second) continue;
    // Both fields take the id of the area above, not the area's own, just as OnAddArea fills them.
    record.ParentID = parentAreaId;
    record.AreaID = parentAreaId;
    auto area = std::make_unique<CDevArea>(record);
    // Taken before the move, which leaves `area` empty. After a refusal by the registry the
    // pointer must not be used, and the area's cameras and sub-areas are skipped with it.
    CIDevice* node = area.get();
    if (g_pDeviceMng->AddArea(std::move(area)) == 0) continue;
    const ui::TreeItem item = InsertNodeItem(node, parent, kTreeImageArea, kTreeImageAreaOpen);
    if (item == 0) continue;
    if (DbGetInt(row.Field("ParentAreaID")) == 0) rootAreaItem_ = item;
    // A level's cameras come before its sub-areas.
    LoadDevices(run, item, record.ID);
    LoadAreas(run, item, record.ID);
  }
}

void CDeviceTree::LoadDevices(LoadRun& run, ui::TreeItem areaItem, int areaId) {
  const std::optional<DbRecordset> rows =
      ReadRows(run.devicesFailed, "SELECT * FROM [DevMng] WHERE AreaID = ? ORDER BY DevID ASC", {areaId});
  if (!rows) return;
  for (DbRecordset row = *rows; !row.IsEOF(); row.MoveNext()) {
    std::optional<TDeviceRecord> record = CameraRecordFromRow(row, areaId);
    if (!record) continue;  // only cameras (nType 4) become nodes
    CIPCamera* camera = AddCamera(areaItem, NODE_TYPE_CAMERA, *record);
    // Channels need the camera as their parent, so they load only after the registry has accepted
    // it.
    if (camera != nullptr) LoadChannels(run, static_cast<ui::TreeItem>(camera->GetTreeItem()), record->ID, camera);
  }
}

// The item parameter is unnamed because AddChannel takes the parent item from the camera itself.
void CDeviceTree::LoadChannels(LoadRun& run, ui::TreeItem, int devId, CIPCamera* camera) {
  const std::optional<DbRecordset> rows =
      ReadRows(run.channelsFailed, "SELECT * FROM [ChannelMng] WHERE DevID = ? ORDER BY ChannelID ASC", {devId});
  if (!rows) return;
  for (DbRecordset row = *rows; !row.IsEOF(); row.MoveNext()) {
    TDeviceRecord record = ChannelRecordFromRow(row, *camera);
    record.ParentID = devId;
    record.Ext[EXT_MAP_ICON_ID] = MapIconOf(run, record.ID);
    AddChannel(camera, record);
  }
}

int CDeviceTree::MapIconOf(LoadRun& run, int channelId) {
  // The channel's icon with the lowest IconID, as a walk of the table in
  // IconID order would find it first.
  const std::optional<DbRecordset> rows = ReadRows(
      run.iconsFailed, "SELECT IconID FROM [MapIconMng] WHERE ChannelID = ? ORDER BY IconID LIMIT 1", {channelId});
  // 0 stands for no icon, after a failed read as well as for a channel without one.
  if (!rows || rows->IsEOF()) return 0;
  return DbGetInt(rows->Field("IconID"));
}

CIPCamera* CDeviceTree::AddCamera(ui::TreeItem parent, int nodeType, TDeviceRecord& record) {
  if (nodeType != NODE_TYPE_CAMERA || g_pDeviceMng == nullptr) return nullptr;
  record.Type = NODE_TYPE_CAMERA;
  auto owned = std::make_unique<CIPCamera>(record);
  CIPCamera* camera = owned.get();
  if (g_pDeviceMng->AddDevice(std::move(owned)) == 0) return nullptr;
  InsertNodeItem(camera, parent, kTreeImageCamera, kTreeImageCamera);
  return camera;
}

CChannel* CDeviceTree::AddChannel(CIPCamera* camera, TDeviceRecord& record) {
  if (camera == nullptr || g_pDeviceMng == nullptr) return nullptr;
  record.Type = NODE_TYPE_CHANNEL;
  auto owned = std::make_unique<CChannel>(record);
  CChannel* channel = owned.get();
  // The parent is set before the registry takes the channel, so that it is never registered
  // without its camera.
  channel->SetParent(camera);
  if (g_pDeviceMng->AddDevice(std::move(owned)) == 0) return nullptr;
  InsertNodeItem(channel, static_cast<ui::TreeItem>(camera->GetTreeItem()), kTreeImageChannelIdle,
                 kTreeImageChannelIdle);
  return channel;
}

// --- node state --------------------------------------------------------------------

void CDeviceTree::SetNodeImage(CIDevice* node, int image) {
  const auto item = static_cast<ui::TreeItem>(node->GetTreeItem());
  // The stored handle may outlive its item, hence the check. Normal and selected image are the
  // same, so selecting a node does not hide its state.
  if (item != 0 && ItemExists(item)) SetItemImage(item, image, image);
}

// What the flag means depends on the state. State 6 with flag 1 shows recording; with flag 0 it
// shows playing for an open channel and idle for a closed one. State 5 with flag 0 shows idle even
// if the channel is open. State 4 leaves a closed channel's icon as it was.
void CDeviceTree::SetChannelState(CIDevice* node, int state, int flag) {
  if (node == nullptr || !node->IsChannel() || state < 2 || state > 6) return;
  const bool open = node->IsOpen();
  switch (state) {
    case 4:
      if (open) SetNodeImage(node, kTreeImageChannelLost);
      break;
    case 6:
      SetNodeImage(node, flag == 1 ? kTreeImageChannelRecording
                                   : (open ? kTreeImageChannelPlaying : kTreeImageChannelIdle));
      break;
    default:  // 2, 3 and 5
      SetNodeImage(node, flag != 0 ? kTreeImageChannelPlaying : kTreeImageChannelIdle);
      break;
  }
}

void CDeviceTree::SetDeviceOnline(CIDevice* node, int code) {
  if (node == nullptr || !node->IsCamera()) return;
  if (code == 12) {
    SetNodeImage(node, kTreeImageCamera);
    node->SetOnline(1);
  } else if (code == 13) {
    SetNodeImage(node, kTreeImageCameraOffline);
    node->SetOnline(0);
  }
}

// --- after an edit -----------------------------------------------------------------

CIDevice* CDeviceTree::RefreshChannel(CIDevice* channel) {
  if (channel == nullptr) return channel;
  // The reload comes first, because the item text and the window title are refreshed from the node
  // afterwards.
  if (g_pDeviceMng != nullptr) g_pDeviceMng->ReloadChannel(channel);
  const auto item = static_cast<ui::TreeItem>(channel->GetTreeItem());
  if (item != 0 && ItemExists(item)) SetItemText(item, channel->GetName());
  if (CPreviewWindowView* window = PlayWindowOf(channel)) window->UpdateTitle();
  return channel;
}

int CDeviceTree::RefreshDevice(CIDevice* camera) {
  if (camera == nullptr) return 1;
  if (g_pDeviceMng != nullptr) g_pDeviceMng->ReloadDevice(camera);
  const auto item = static_cast<ui::TreeItem>(camera->GetTreeItem());
  // The channels are found through the camera's child items, so without an item no title is
  // refreshed.
  if (item == 0 || !ItemExists(item)) return 1;
  SetItemText(item, camera->GetName());
  for (ui::TreeItem child = GetChildItem(item); child != 0; child = GetNextSiblingItem(child)) {
    if (CPreviewWindowView* window = PlayWindowOf(NodeOf(child))) window->UpdateTitle();
  }
  return 1;
}

// --- neighbours --------------------------------------------------------------------

void CDeviceTree::SetPreviewGrid(CPreviewGridView* grid) {
  grid_ = grid;
  SetDropTarget(grid);
}

CPreviewWindowView* CDeviceTree::PlayWindowOf(const CIDevice* channel) const {
  if (grid_ == nullptr || channel == nullptr || !channel->IsChannel()) return nullptr;
  const int index = channel->GetPlayWndIndex();
  if (index < 0) return nullptr;
  CPreviewWindowView* window = grid_->GetPlayWindow(index);
  // The index alone is not proof: if the channel says 3 but window 3 now shows another channel,
  // the result is null, so callers do not retitle or stop the wrong window.
  return window != nullptr && window->GetChannel() == channel ? window : nullptr;
}

// --- clicks ------------------------------------------------------------------------

void CDeviceTree::OnItemClick(CIDevice* node) {
  if (grid_ == nullptr || node == nullptr || !node->IsChannel()) return;
  const int index = node->GetPlayWndIndex();
  if (index != -1) grid_->SelectWindow(index);
}

void CDeviceTree::OnItemDblClk(CIDevice* node) {
  if (grid_ == nullptr || node == nullptr || !node->IsChannel()) return;
  // Sent, not posted: the handler is done with the node pointer before this call returns.
  if (ui::Window* window = grid_->GetDropWindow()) {
    window->SendMessage(WM_OPEN_IN_SELECTED, reinterpret_cast<ui::WPARAM>(node), 0);
  }
}
