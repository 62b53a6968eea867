#pragma once
// CElectronicMapMng: the e-map page of the main view (child dialog 155,
// texts [IDD_DLG_MAPMNG]). Its left column holds two tabs that switch between
// the map tree (the MapMng rows under one root item) and a copy of the device
// tree from which channels are dragged onto the map; the right side is the
// map view. The tree is built on WM_EMAP_RELOAD, opening every default map
// in turn; the copy is rebuilt each time the page is shown.
//
// Map pictures are copies in "MAP" under the app root; a file that does not
// decode, or whose copy fails, is refused before anything is stored. A map's
// branch (its sub-maps and every icon on them) is deleted in one transaction
// before its pictures, so a failure leaves everything as it was.
//
// The page also creates the four video pop-ups, hidden, and destroys them
// with itself; the main window fills them through Popups(). The device tree's
// copy keeps node uids, looked up again in the registry when they are used.
// User-interface thread only.
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/controls/BitButtonNL.h"
#include "client/video/emap/ElectronicMapView.h"
#include "client/video/emap/MapStore.h"
#include "client/video/popup/VideoPopupDlg.h"
#include "client/video/popup/VideoPopupSet.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeView.h"

class TBaseTree;

inline constexpr int IDD_EMAP_MNG = 155;
inline constexpr int IDC_EMAP_MAP_TREE = 1140;
inline constexpr int IDC_EMAP_DEVICE_COPY = 1574;
inline constexpr int IDC_EMAP_BTN_MAPLIST = 16159;
inline constexpr int IDC_EMAP_BTN_DEVICESLIST = 1006;
inline constexpr int ID_EMAP_ADDMAP = 32881;
inline constexpr int ID_EMAP_MODIFYMAP = 32932;
inline constexpr int ID_EMAP_DELMAP = 32893;
inline constexpr unsigned WM_EMAP_RENAME_MAP = 1924;

const ui::DialogTemplate& ElectronicMapMngTemplate();

class CElectronicMapMng : public ui::Dialog {
 public:
  // The section of the language file that holds the page's texts.
  static constexpr char kSection[] = "IDD_DLG_MAPMNG";

  // Images of the shared tree image list.
  static constexpr int kRootImage = 8;
  static constexpr int kMapImage = 9;
  static constexpr int kAreaImage = 0;
  static constexpr int kCameraImage = 2;
  static constexpr int kChannelImage = 4;
  static constexpr int kColumnWidth = 218;
  static constexpr int kTabWidth = 108;
  static constexpr ui::COLORREF kPageBackground = 0xBCB9B8;
  static constexpr ui::COLORREF kTreeBackground = 0xBDB9B8;

  CElectronicMapMng();
  ~CElectronicMapMng() override;

  // The device tree the copy mirrors (not owned; null: an empty copy).
  void SetDeviceSource(const TBaseTree* deviceTree) { deviceTree_ = deviceTree; }

  CVideoPopupSet& Popups() { return popupSet_; }
  CVideoPopupDlg& Popup(int index) { return popups_[static_cast<std::size_t>(index)]; }
  CElectronicMapView& View() { return view_; }
  ui::TreeView& MapTree() { return mapTree_; }
  ui::TreeView& DeviceCopy() { return deviceCopy_; }
  ui::TreeItem CurrentMapItem() const { return currentItem_; }
  // How many WM_EMAP_RELOAD the page has taken.
  int Reloads() const { return reloads_; }

  void ReloadMapTree();
  void RebuildDeviceCopy();
  // The map item of this MapID, 0 when the tree has none.
  ui::TreeItem FindMapItem(int mapId) const;

  bool PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void OnDestroy() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnShowWindow(bool show, ui::UINT status) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void CreatePopups();
  void CreateTrees();
  void CreateTabs();
  void LayOut();
  void ShowMapList();
  void ShowDeviceList();
  void LoadChildMaps(const std::vector<emap::MapRecord>& maps, int parentId, ui::TreeItem parent,
                     std::set<int>& placed);
  void CopyDeviceBranch(ui::TreeItem source, ui::TreeItem copy);
  void ExpandBranch(ui::TreeItem item);
  // Shows a map in the view; false when its picture cannot be read: the view
  // then shows the map's name and why, with no picture and no icons.
  bool ShowMap(int mapId, const std::string& path, const std::string& name);
  void SelectMap(ui::TreeItem item);
  void OnMapClick();
  void OnMapMenu();
  void OnAddMap();
  void OnModifyMap();
  void OnDeleteMap();
  void OnEndLabelEdit(ui::NMHDR* header, ui::LRESULT* result);
  ui::LRESULT OnRenameMap(ui::WPARAM wParam, ui::LPARAM lParam);
  bool IsNameUnique(const std::string& text, ui::TreeItem item) const;
  void OnBeginDrag(ui::NMHDR* header, ui::LRESULT* result);
  // The chosen picture file, checked to decode; empty after a refusal or a cancel.
  std::string ChoosePicture();
  void CollectBranch(ui::TreeItem item, std::vector<int>& mapIds) const;
  ui::TreeItem HitAtCursor(ui::TreeView& tree) const;
  void Warn(const char* key) ;

  ui::TreeView mapTree_;
  bool created_ = false;
  ui::TreeItem currentItem_ = 0;
  CElectronicMapView view_;
  std::array<CVideoPopupDlg, CVideoPopupSet::kCount> popups_;
  CVideoPopupSet popupSet_;
  ui::TreeView deviceCopy_;
  bool dragging_ = false;
  ui::TreeItem dragItem_ = 0;
  CBitButtonNL mapListButton_;
  CBitButtonNL deviceListButton_;
  const TBaseTree* deviceTree_ = nullptr;
  int reloads_ = 0;
};
