// The commands of the device tree's menus. Commands that change devices need
// the operator's device-management right. Each change is written to the
// database first, the writes of one command as one transaction; only when
// they are stored do the registry and the items follow, so that a refused
// write leaves rows, nodes and items as they were.
#include <algorithm>
#include <memory>
#include <string>

#include "client/controls/hosts/DeviceTreeHost.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/controls/hosts/PreviewGridView.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/UserRights.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "client/manage/devices/AreaAddDlg.h"
#include "client/manage/devices/ChannelInfoDlg.h"
#include "client/manage/devices/DeviceInfoDlg.h"
#include "client/manage/devices/DeviceTree.h"
#include "client/manage/devices/WebAddress.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"

// Shows its own message on refusal, so callers simply return. They test the node first, so that a
// command on the wrong kind of node ends without a box.
bool CheckDeviceRight() {
  if (HasRight(GetAppServices().Operator().userRight, RIGHT_DEVICEMGR)) return true;
  ShowTipsMessage(nullptr, "IDS_NO_RIGHT");
  return false;
}

namespace {

// Only OK counts as consent; any other result of the box keeps the rows.
bool ConfirmDelete() { return AskTipsMessage(nullptr, "IDS_SURE_DEL") == ui::IDOK; }

}  // namespace

// The node is passed on unchecked: each handler rejects null and a node of the wrong kind itself,
// and a new handler has to do the same.
void CDeviceTree::OnTreeCommand(int commandId, CIDevice* node) {
  switch (commandId) {
    case ID_DEVTREE_ADDAREA: OnAddArea(node); break;
    case ID_DEVTREE_MODIFYAREA: OnModifyArea(node); break;
    case ID_DEVTREE_DELAREA: OnDeleteArea(node); break;
    case ID_DEVTREE_ADDDEVICE: OnAddDevice(node); break;
    case ID_DEVTREE_AREAPREVIEW: OnAreaPreview(node); break;
    case ID_DEVTREE_AUTOSCAN: OnAutoScan(node); break;
    case ID_DEVTREE_OPENWEB: OnOpenWeb(node); break;
    case ID_DEVTREE_DEVPROPERTY: OnDevProperty(node); break;
    case ID_DEVTREE_DELDEVICE: OnDeleteDevice(node); break;
    case ID_DEVTREE_STARTPREVIEW: OnStartPreview(node); break;
    case ID_DEVTREE_CLOSEPREVIEW: OnClosePreview(node); break;
    case ID_DEVTREE_CHPROPERTY: OnChProperty(node); break;
    default: break;  // remote configuration and foreign ids do nothing
  }
}

// --- preview ------------------------------------------------------------------------

void CDeviceTree::OnStartPreview(CIDevice* node) {
  if (grid_ == nullptr || node == nullptr || !node->IsChannel()) return;
  grid_->OpenInSelectedWindow(reinterpret_cast<std::intptr_t>(node), 0);
}

void CDeviceTree::OnClosePreview(CIDevice* node) {
  // PlayWindowOf returns null for a null node, for one that is no channel and for a channel shown
  // nowhere, so `node` can be used below without a check of its own.
  CPreviewWindowView* window = PlayWindowOf(node);
  if (window == nullptr) return;
  // Both values must be set. With schedule 7 and record state 0 nothing is being recorded, and the
  // preview is stopped along with its connection.
  if (node->GetRecScheduleID() != 0 && node->GetRecordState() != 0) {
    // The schedule records through this connection: only the window lets go.
    window->DetachPreview();
  } else {
    window->StopPreview();
  }
}

void CDeviceTree::OnAreaPreview(CIDevice* node) {
  if (grid_ == nullptr || node == nullptr || !node->IsArea() || g_pDeviceMng == nullptr) return;
  CDeviceMng::NodeList channels;
  g_pDeviceMng->GetAreaChannels(node->GetID(), channels);
  // Tested before CloseAll, so that an area without channels leaves the running previews alone.
  if (channels.empty()) return;
  grid_->CloseAll();
  // 80 channels give 64 previews and the last 16 are left out; 10 channels give 10, in windows 0
  // to 9.
  const int count = std::min(static_cast<int>(channels.size()), kPreviewWindowCount);
  for (int i = 0; i < count; ++i) {
    if (CPreviewWindowView* window = grid_->GetPlayWindow(i)) window->StartPreview(channels[static_cast<std::size_t>(i)]);
  }
}

// --- web page ----------------------------------------------------------------------

void CDeviceTree::OnOpenWeb(CIDevice* node) {
  if (node == nullptr || !node->IsCamera()) return;
  // Only an address or a host name becomes part of the address handed to the
  // desktop: a stored text cannot make it open anything else.
  const std::optional<std::string> url = CameraWebAddress(node->GetIP(), node->GetHttpPort());
  // Without a usable address there is no value, and nothing opens.
  if (url) ui::ShellOpen(*url);
}

// --- properties --------------------------------------------------------------------

void CDeviceTree::OnDevProperty(CIDevice* node) {
  if (node == nullptr || !node->IsCamera() || !CheckDeviceRight()) return;
  // The dialog gets the tree because it refreshes the camera's item itself while it is still open;
  // nothing is left to do after DoModal.
  CDeviceInfoDlg dialog(*this);
  dialog.SetCamera(node);
  dialog.DoModal();
}

void CDeviceTree::OnChProperty(CIDevice* node) {
  if (node == nullptr || !node->IsChannel() || !CheckDeviceRight()) return;
  CChannelInfoDlg dialog(*this);
  dialog.SetChannel(node);
  dialog.DoModal();
}

// --- areas -------------------------------------------------------------------------

void CDeviceTree::OnAddDevice(CIDevice* node) {
  if (node == nullptr || !node->IsArea() || !CheckDeviceRight()) return;
  CAddDeviceDlg dialog(*this);
  dialog.SetArea(node);
  dialog.DoModal();
  // Done whatever the dialog returned, so that cameras added under the area are visible.
  ExpandAll(static_cast<ui::TreeItem>(node->GetTreeItem()));
}

void CDeviceTree::OnAddArea(CIDevice* node) {
  if (node == nullptr || !node->IsArea() || !CheckDeviceRight() || g_pDeviceMng == nullptr) return;
  CAreaAddDlg dialog;
  dialog.mode = CAreaAddDlg::kAdd;
  dialog.parentAreaId = node->GetID();
  // On OK the dialog has supplied the new area's id and name; the record for the node is built
  // from them without reading the row again.
  if (dialog.DoModal() != ui::IDOK) return;

  TDeviceRecord record;
  record.Type = NODE_TYPE_AREA;
  record.ID = dialog.areaId;
  record.ParentID = node->GetID();
  record.AreaID = node->GetID();
  // The field has a fixed size, so the copy is bounded by it.
  platform::sys::CopyToField(record.Name, sizeof record.Name, dialog.name);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  auto owned = std::make_unique<CDevArea>(record);
  CDevArea* area = owned.get();
  const auto parentItem = static_cast<ui::TreeItem>(node->GetTreeItem());
  SelectItem(parentItem);
  ExpandAll(parentItem);
  // The item is inserted only once the registry has taken the node; otherwise it would carry a
  // pointer to a node that nobody owns.
  if (g_pDeviceMng->AddArea(std::move(owned)) == 0) return;
  InsertNodeItem(area, parentItem, kTreeImageArea, kTreeImageAreaOpen);
}

void CDeviceTree::OnModifyArea(CIDevice* node) {
  if (node == nullptr || !node->IsArea() || !CheckDeviceRight()) return;
  CAreaAddDlg dialog;
  dialog.mode = CAreaAddDlg::kRename;
  dialog.name = node->GetName();
  dialog.areaId = node->GetID();
  if (dialog.DoModal() != ui::IDOK) return;
  if (g_pDeviceMng != nullptr) g_pDeviceMng->RenameNode(node, dialog.name);
  const auto item = static_cast<ui::TreeItem>(node->GetTreeItem());
  // The text is read back from the node, so the item shows the name as the registry stored it.
  if (item != 0 && ItemExists(item)) SetItemText(item, node->GetName());
}

// --- deleting ----------------------------------------------------------------------

void CDeviceTree::StopBranchChannels(ui::TreeItem item) {
  if (item == 0) return;
  CIDevice* node = NodeOf(item);
  if (node != nullptr && node->IsChannel()) {
    // A window that shows the channel lets go of it whatever its connection
    // does, so that no window keeps a channel about to be deleted.
    if (CPreviewWindowView* window = PlayWindowOf(node)) {
      window->StopPreview();
    } else if (node->IsOpen()) {
      // An open channel without a window has no view to stop, so its connection is closed
      // directly.
      node->CloseVideo();
    }
    if (host_ != nullptr) {
      if (node->GetMapIconID() != 0) host_->DeleteIconByID(node->GetMapIconID());
      int popup = -1;
      if (host_->FindPopupOfChannel(node->GetID(), popup)) host_->ClosePopup(popup);
    }
  }
  for (ui::TreeItem child = GetChildItem(item); child != 0; child = GetNextSiblingItem(child)) {
    StopBranchChannels(child);
  }
}

// Only appends; nothing runs before RunRowDeletes. The rows of channels and map icons are matched
// by the camera's DevID, so the channel nodes need not be visited.
void CDeviceTree::DeleteDeviceRows(int devId, RowDeletes& deletes) {
  deletes.emplace_back("DELETE FROM [DevMng] WHERE DevID = ?", DbValues{devId});
  deletes.emplace_back("DELETE FROM [ChannelMng] WHERE DevID = ?", DbValues{devId});
  deletes.emplace_back("DELETE FROM [MapIconMng] WHERE DevID = ?", DbValues{devId});
}

// Parent before children. Area 2 holding only camera 7 gives four statements: AreaMng for 2, then
// DevMng, ChannelMng and MapIconMng for 7. Channel nodes add none, as the camera's statements
// cover them.
void CDeviceTree::DeleteBranchRows(ui::TreeItem item, CIDevice* node, RowDeletes& deletes) const {
  if (node != nullptr) {
    if (node->IsArea()) {
      deletes.emplace_back("DELETE FROM [AreaMng] WHERE AreaID = ?", DbValues{node->GetID()});
    } else if (node->IsCamera()) {
      DeleteDeviceRows(node->GetID(), deletes);
    }
  }
  for (ui::TreeItem child = GetChildItem(item); child != 0; child = GetNextSiblingItem(child)) {
    DeleteBranchRows(child, NodeOf(child), deletes);
  }
}

void CDeviceTree::DeleteSubtreeRows(ui::TreeItem item, RowDeletes& deletes) const {
  // Children before parents, and nothing for the starting item: begun at area 2 with only camera
  // 7, it gives the three statements for camera 7 and keeps area 2.
  for (ui::TreeItem child = GetChildItem(item); child != 0; child = GetNextSiblingItem(child)) {
    DeleteSubtreeRows(child, deletes);
    CIDevice* node = NodeOf(child);
    if (node == nullptr) continue;
    if (node->IsArea()) {
      deletes.emplace_back("DELETE FROM [AreaMng] WHERE AreaID = ?", DbValues{node->GetID()});
    } else if (node->IsCamera()) {
      DeleteDeviceRows(node->GetID(), deletes);
    }
  }
}

bool CDeviceTree::RunRowDeletes(const RowDeletes& deletes) {
  return DbTransaction([&](DbTransactionScope& transaction) {
    for (const auto& [statement, values] : deletes) {
      // The first failure ends the run with false, so the remaining statements are not tried and
      // the transaction is not completed. An empty list executes nothing and counts as success.
      if (!transaction.Execute(statement, values)) return false;
    }
    return true;
  });
}

void CDeviceTree::OnDeleteArea(CIDevice* node) {
  if (node == nullptr || !node->IsArea()) return;
  // The top-level area holds the whole tree: it is never deleted, whatever
  // sends the command.
  if (node->GetParentID() == 0) return;
  if (!CheckDeviceRight() || !ConfirmDelete()) return;
  const auto item = static_cast<ui::TreeItem>(node->GetTreeItem());
  RowDeletes deletes;
  // The rows are collected by walking the items, so this has to happen while the branch is still
  // in the tree.
  DeleteBranchRows(item, node, deletes);
  if (!RunRowDeletes(deletes)) return;  // reported; the branch stays as its rows do
  StopBranchChannels(item);
  DeleteChildren(item);
  // Cleared first, so that nothing that runs while the item is being deleted reaches the node
  // through it.
  SetItemData(item, 0);
  DeleteItem(item);
  SelectItem(0);  // no item is current
  // Last, because the steps above still use the node; `node` must not be used after this call.
  if (g_pDeviceMng != nullptr) g_pDeviceMng->RemoveDevice(node);
}

void CDeviceTree::OnDeleteDevice(CIDevice* node) {
  if (node == nullptr || !node->IsCamera() || !CheckDeviceRight() || !ConfirmDelete()) return;
  const auto item = static_cast<ui::TreeItem>(node->GetTreeItem());
  RowDeletes deletes;
  // The camera's children are channels, whose rows go by DevID, so no walk of the branch is
  // needed.
  DeleteDeviceRows(node->GetID(), deletes);
  if (!RunRowDeletes(deletes)) return;
  StopBranchChannels(item);
  // The selection moves to the area before the camera's item goes, so the tree control does not
  // choose a new current item by itself.
  SelectItem(GetParentItem(item));
  DeleteChildren(item);
  SetItemData(item, 0);
  DeleteItem(item);
  if (g_pDeviceMng != nullptr) g_pDeviceMng->RemoveDevice(node);
}

void CDeviceTree::OnAutoScan(CIDevice* node) {
  if (node == nullptr || !node->IsArea() || !CheckDeviceRight()) return;
  const auto item = static_cast<ui::TreeItem>(node->GetTreeItem());
  RowDeletes deletes;
  // The area's own row, item and node stay, because the search is started for this area.
  DeleteSubtreeRows(item, deletes);
  if (!RunRowDeletes(deletes)) return;  // a failed scan starts no search
  StopBranchChannels(item);
  DeleteChildren(item);
  if (host_ != nullptr) {
    if (ui::Window* target = host_->LanSearchTarget()) {
      // Posted, so the handler runs after this command has returned and finds the branch already
      // emptied. The area node has to stay registered until then, as the message carries only its
      // pointer.
      target->PostMessage(WM_START_LAN_SEARCH, reinterpret_cast<ui::WPARAM>(node), 0);
    }
  }
}
