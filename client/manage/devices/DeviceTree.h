#pragma once
// CDeviceTree: the tree of the left pane that shows the operator's areas, the
// cameras of each area and the channels of each camera as the database holds
// them (AreaMng, DevMng, ChannelMng). Loading it is what creates every node
// of the device registry: each row becomes a node, registered with
// g_pDeviceMng, and each item carries its node as item data while the node
// keeps its item. Afterwards the icons show the nodes' state, a double-click
// opens a channel in the preview grid, and the right-click menu with its
// commands (DeviceTreeCommands.cpp) adds, edits and deletes areas, cameras and
// channels: each change goes to the database first, then to the registry and
// the items.
//
// One per process; its host (the left pane) makes its window with
// CreateTree(IDC_DEVICE_TREE, host), and the dialogs it opens get the tree
// from it. What it needs of
// windows built elsewhere comes through three interfaces set by the host: the
// preview grid, the main window and the recording engine; a step whose
// neighbour is not set is skipped. User-interface thread only; the tree holds
// no lock of its own (the registry locks inside its calls).
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/controls/BaseTree.h"
#include "client/controls/hosts/ChannelStateView.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceRecord.h"

class CChannel;
class CDeviceTreeHost;
class CIPCamera;
class CPreviewGridView;
class CPreviewWindowView;
class CRecordControl;

inline constexpr int IDC_DEVICE_TREE = 252;

// The commands of the tree's menus (WM_COMMAND ids).
inline constexpr int ID_DEVTREE_ADDAREA = 0x806A;
inline constexpr int ID_DEVTREE_ADDDEVICE = 0x806B;
inline constexpr int ID_DEVTREE_DELAREA = 0x806C;
inline constexpr int ID_DEVTREE_DELDEVICE = 0x806D;
inline constexpr int ID_DEVTREE_MODIFYAREA = 0x809E;
inline constexpr int ID_DEVTREE_REMOTECONFIG = 0x809F;
inline constexpr int ID_DEVTREE_STARTPREVIEW = 0x80A5;
inline constexpr int ID_DEVTREE_CLOSEPREVIEW = 0x80A6;
inline constexpr int ID_DEVTREE_DEVPROPERTY = 0x80DF;
inline constexpr int ID_DEVTREE_CHPROPERTY = 0x80E0;
inline constexpr int ID_DEVTREE_AUTOSCAN = 0x80E1;
inline constexpr int ID_DEVTREE_AREAPREVIEW = 0x80E3;
inline constexpr int ID_DEVTREE_OPENWEB = 0x80E6;

// The images of the tree image list that the tree shows.
inline constexpr int kTreeImageArea = 0;          // closed folder
inline constexpr int kTreeImageAreaOpen = 1;      // open folder, the area's selected image
inline constexpr int kTreeImageCamera = 2;        // camera, online
inline constexpr int kTreeImageCameraOffline = 3; // camera reported offline
inline constexpr int kTreeImageChannelIdle = 4;
inline constexpr int kTreeImageChannelPlaying = 5;
inline constexpr int kTreeImageChannelRecording = 6;
inline constexpr int kTreeImageChannelLost = 7;   // an open channel whose window reports a connection text

// The preview grid plays at most this many channels at once.
inline constexpr int kPreviewWindowCount = 64;

class CDeviceTree : public TBaseTree, public CChannelStateView {
 public:
  CDeviceTree();
  ~CDeviceTree() override;

  // ---- the hooks of TBaseTree ----
  // The item expanded, then each child with all its descendants; no item:
  // nothing.
  void ExpandAll(ui::TreeItem item) override;
  void OnTreeCommand(int commandId, CIDevice* node) override;
  // The tree image list, the tree styles, then LoadTree; 1.
  int InitTree() override;
  // A channel that plays in a preview window selects that window.
  void OnItemClick(CIDevice* node) override;
  // A channel opens in the grid's selected window (WM_OPEN_IN_SELECTED, sent).
  void OnItemDblClk(CIDevice* node) override;
  // The menu of the node's kind at the cursor; no node: nothing.
  void OnContextMenu(CIDevice* node) override;

  // Every item and node goes, then the areas, cameras and channels load from
  // the database and the tree is expanded; 1. A table that cannot be read is
  // reported once and the rest loads.
  virtual int LoadTree();

  // ---- adding, from rows already written ----
  // For node type 4 only: a camera node from the complete record (node uid
  // included), registered, under `parent` with image 2. Null for another
  // type or when the registry refuses the node; nothing is added then.
  CIPCamera* AddCamera(ui::TreeItem parent, int nodeType, TDeviceRecord& record);
  // A channel node of the camera from the complete record, registered, under
  // the camera's item with image 4. Null without a camera or when the
  // registry refuses it.
  CChannel* AddChannel(CIPCamera* camera, TDeviceRecord& record);

  // ---- node state ----
  // The channel's icon from a play-window state (2..6) and its flag.
  void SetChannelState(CIDevice* node, int state, int flag) override;
  // A camera's icon and online flag from a status poll: 12 online, 13 offline.
  void SetDeviceOnline(CIDevice* node, int code);

  // ---- after an edit of a row ----
  // The node reads its ChannelMng row again; its item and its play window's
  // title follow. The channel.
  CIDevice* RefreshChannel(CIDevice* channel);
  // The camera reads its DevMng row again; its item and the titles of its
  // channels' play windows follow. 1.
  int RefreshDevice(CIDevice* camera);

  // The item of the top-level area (the last one loaded); 0 before loading.
  ui::TreeItem GetRootAreaItem() const { return rootAreaItem_; }

  // ---- neighbours (not owned; null: their steps are skipped) ----
  // The preview grid, which is also where channels are dragged to.
  void SetPreviewGrid(CPreviewGridView* grid);
  void SetHost(CDeviceTreeHost* host) { host_ = host; }
  void SetRecordControl(CRecordControl* recordControl) { recordControl_ = recordControl; }
  CPreviewGridView* PreviewGrid() const { return grid_; }
  CDeviceTreeHost* Host() const { return host_; }
  CRecordControl* RecordControl() const { return recordControl_; }
  // The grid's play window that shows `channel` now, or null.
  CPreviewWindowView* PlayWindowOf(const CIDevice* channel) const;

  // ---- the commands (DeviceTreeCommands.cpp) ----
  void OnAddArea(CIDevice* node);
  void OnModifyArea(CIDevice* node);
  void OnDeleteArea(CIDevice* node);
  void OnAddDevice(CIDevice* node);
  void OnAreaPreview(CIDevice* node);
  void OnAutoScan(CIDevice* node);
  void OnOpenWeb(CIDevice* node);
  void OnDevProperty(CIDevice* node);
  void OnDeleteDevice(CIDevice* node);
  void OnStartPreview(CIDevice* node);
  void OnClosePreview(CIDevice* node);
  void OnChProperty(CIDevice* node);

  // Every channel of the item's branch: its play window stopped (or its
  // connection closed), its map icon removed and a pop-up that shows it
  // closed.
  void StopBranchChannels(ui::TreeItem item);

  // The statements that delete the rows of a branch, in the order they run.
  using RowDeletes = std::vector<std::pair<std::string, DbValues>>;
  // The camera's DevMng row, its ChannelMng rows and its MapIconMng rows.
  static void DeleteDeviceRows(int devId, RowDeletes& deletes);
  // The node's own rows (an area's AreaMng row, a camera's rows), then its
  // children's, recursively.
  void DeleteBranchRows(ui::TreeItem item, CIDevice* node, RowDeletes& deletes) const;
  // The rows of every descendant of the item; the item's own row stays.
  void DeleteSubtreeRows(ui::TreeItem item, RowDeletes& deletes) const;
  // Runs the deletes as one transaction; whether every row went.
  static bool RunRowDeletes(const RowDeletes& deletes);

 private:
  // One run of loading: the areas loaded so far (each AreaID loads once, so
  // a ParentAreaID cycle of a damaged file ends) and the kinds of statement
  // that failed (each reported once; the loaders of that kind then stop).
  struct LoadRun {
    std::set<int> areas;
    bool areasFailed = false;
    bool devicesFailed = false;
    bool channelsFailed = false;
    bool iconsFailed = false;
  };
  void LoadAreas(LoadRun& run, ui::TreeItem parent, int parentAreaId);
  void LoadDevices(LoadRun& run, ui::TreeItem areaItem, int areaId);
  void LoadChannels(LoadRun& run, ui::TreeItem cameraItem, int devId, CIPCamera* camera);
  int MapIconOf(LoadRun& run, int channelId);

  // Appends an item for a registered node and ties the two together.
  ui::TreeItem InsertNodeItem(CIDevice* node, ui::TreeItem parent, int image, int selectedImage);
  void SetNodeImage(CIDevice* node, int image);

  // The menus of the three node kinds.
  void ShowChannelMenu(CIDevice* channel);
  void ShowCameraMenu(CIDevice* camera);
  void ShowAreaMenu(CIDevice* area);

  ui::TreeItem rootAreaItem_ = 0;
  CPreviewGridView* grid_ = nullptr;
  CDeviceTreeHost* host_ = nullptr;
  CRecordControl* recordControl_ = nullptr;
};

// Whether the operator holds the device-management right; without it the
// IDS_NO_RIGHT box is shown and false returned.
bool CheckDeviceRight();
