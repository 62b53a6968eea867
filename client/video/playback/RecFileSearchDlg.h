#pragma once
// CRecFileSearchDlg: the record-file search dialog (dialog 1720, language
// section [IDD_DLG_RECSEARCH]). The operator picks a channel in a copy of the
// device tree or a cloud device in the cloud tree, a recording kind, a day
// and a time of day range, searches, ticks some of the files found and puts
// them into the playback page's playlist (the target window), which receives
// each as a PlaylistItem with WM_PLAYLIST_ADD.
//
// The trees keep node uids, not nodes: the node of a clicked item is looked
// up in the device registry (or the cloud device map) when the search starts,
// so a node that a reload or a cloud event removed meanwhile is simply not
// found.
//
// Threads: the search runs on the engine's thread (TSearchFile). Each hit is
// copied and posted to the dialog's window, which adds it as a row while it
// belongs to the search running now: every search has its own request id,
// and hits of a search that was stopped are dropped. Stopping (a second
// press of Search, or the dialog's end) joins the search thread, which never
// waits for this thread. Everything else runs on the user-interface thread.
#include <cstdint>
#include <string>

#include "client/devices/files/SearchFile.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"

class TBaseTree;
class CCloudDeviceListView;

inline constexpr int IDD_DLG_RECSEARCH = 1720;
inline constexpr int IDC_RECSEARCH_DEVICE_TREE = 1574;
inline constexpr int IDC_RECSEARCH_CLOUD_TREE = 16188;
inline constexpr int IDC_RECSEARCH_SHOW_LAN = 16161;
inline constexpr int IDC_RECSEARCH_SHOW_CLOUD = 1006;
inline constexpr int IDC_RECSEARCH_KIND = 1070;
inline constexpr int IDC_RECSEARCH_DAY = 16151;
inline constexpr int IDC_RECSEARCH_FROM = 16122;
inline constexpr int IDC_RECSEARCH_TO = 16123;
inline constexpr int IDC_RECSEARCH_NOW = 16152;
inline constexpr int IDC_RECSEARCH_LIST = 16153;
inline constexpr int IDC_RECSEARCH_SEARCH = 1077;
inline constexpr int IDC_RECSEARCH_ADD = 1293;
inline constexpr int IDC_RECSEARCH_SELECT_ALL = 1588;

// The result list's columns.
enum RecSearchColumn { kColumnName = 0, kColumnKind, kColumnCreated, kColumnModified, kColumnSize, kColumnPath };

const ui::DialogTemplate& RecFileSearchTemplate();

class CRecFileSearchDlg : public ui::Dialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_DLG_RECSEARCH";

  // A hit copied from the search thread (payload: TSearchFileHit).
  static constexpr ui::UINT kHitMessage = ui::WM_APP + 0x107;

  // The trees come from these (not owned; either may be null).
  CRecFileSearchDlg(const TBaseTree* deviceTree, const CCloudDeviceListView* cloudList, ui::Window* parent = nullptr);
  ~CRecFileSearchDlg() override;

  // The window that receives the PlaylistItems and the engine's messages.
  void SetTargetWindow(ui::HWND target) { target_ = target; }

  ui::TreeView& DeviceTree() const;
  ui::TreeView& CloudTree() const;
  ui::ListView& ResultList() const;
  // The id of the search whose hits are taken now, -1 for none.
  int ActiveRequestId() const { return activeRequest_; }
  bool IsSearching() const { return engine_.IsRunning() != 0; }
  // The uids of the items last clicked (0: none).
  int ClickedChannelUid() const { return lanUid_; }
  int ClickedCloudUid() const { return cloudUid_; }

  void OnSearch();
  void OnAddToPlaylist();
  void OnSelectAll();
  void OnShowLanTree();
  void OnShowCloudTree();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnDestroy() override;

 private:
  static void SearchHitCallback(const TSearchFileHit* hit, std::intptr_t user);
  ui::LRESULT OnHit(ui::WPARAM, ui::LPARAM);
  void AddHit(const TSearchFileHit& hit);
  void FillDeviceTree();
  void CopyBranch(ui::TreeItem from, ui::TreeItem toParent);
  void FillCloudTree();
  // The item under the cursor when it is on its icon, label or state icon.
  static ui::TreeItem ClickedItem(const ui::TreeView& tree);
  void OnItemChanged(ui::NMHDR* header, ui::LRESULT* result);
  // Fills the device part of the request from the clicked node; false with
  // the message shown when there is none to search.
  bool FillDevice(TSearchFileRequest& request);
  void StopSearch();
  void Layout();

  const TBaseTree* deviceTree_;
  const CCloudDeviceListView* cloudList_;
  TSearchFile engine_;
  ui::HWND target_ = ui::kNoWindow;
  platform::sys::LocalTime day_;
  platform::sys::LocalTime from_;
  platform::sys::LocalTime to_;
  platform::sys::LocalTime now_;  // the hidden picker's; not used by the search
  int kind_ = 0;                  // the kind list's entry: 0 normal, 1 alarm
  int selectAll_ = 0;
  ui::TreeItem lanItem_ = 0;
  int lanUid_ = 0;
  ui::TreeItem cloudItem_ = 0;
  int cloudUid_ = 0;
  int nextRequestId_ = 0;
  int activeRequest_ = -1;
};
