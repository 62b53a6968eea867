/*
 * Runs a search for recorded files and hands the ticked results to another window. The trees are
 * filled once when the dialog opens, and clicks in them only store a uid. OnSearch turns that uid
 * and the pickers' values into a request for the engine. Hits come back from the engine's thread
 * as posted messages, so the list is touched by the user-interface thread alone. activeRequest_
 * ties the two sides together: a hit becomes a row only while its request id matches. Ticked rows
 * are read back from the list's texts when they are added to the playlist.
 */
#include "client/video/playback/RecFileSearchDlg.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "client/controls/BaseTree.h"
#include "client/controls/hosts/CloudDeviceListView.h"
#include "client/controls/DialogSupport.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/playback/PlaylistItem.h"
#include "platform/msg/MessagePayload.h"
#include "platform/sys/TextLimit.h"

namespace {

// Layout splits this width between the two tab buttons and gives the whole of it to whichever tree
// is shown.
constexpr int kLeftColumn = 210;  // pixels
constexpr ui::DWORD kTreeStyle = ui::TVS_HASBUTTONS | ui::TVS_HASLINES | ui::TVS_LINESATROOT;

// Tree images by node type: area, camera, channel.
int TreeImageOf(const CIDevice* node) {
  // An item without a node gets the same image as an area.
  if (node == nullptr) return 0;
  if (node->IsChannel()) return 4;
  if (node->GetType() == NODE_TYPE_CAMERA) return 2;
  return 0;
}

// SecondsOfText reads this same format back from the list, so the two must change together. The
// clock takes milliseconds, hence the factor of 1000.
std::string LocalTimeText(std::int64_t seconds) {
  const platform::sys::LocalTime t = platform::sys::ToLocalTime(seconds * 1000);
  if (t.year == 0) return {};  // a time the system cannot express
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// The local time a "%d-%d-%d %d:%d:%d" text names, in seconds; 0 for another text.
std::int64_t SecondsOfText(const std::string& text) {
  platform::sys::LocalTime t;
  // All six numbers must be read. An empty text, which LocalTimeText gives for a time it cannot
  // express, fails here and yields 0, the playlist's value for an unknown time.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6) {
    return 0;
  }
  const std::optional<std::int64_t> ms = platform::sys::FromLocalTime(t);
  return ms ? *ms / 1000 : 0;
}

// The day's date at a time of day, in seconds; nothing when it does not exist.
std::optional<std::int64_t> SecondsAt(const platform::sys::LocalTime& day, const platform::sys::LocalTime& time) {
  // Takes only the date from day and only the clock time from the other value. With day 2024-05-01
  // 15:42:10 and time 08:30:00 the result is 2024-05-01 08:30:00, and clearing the milliseconds
  // keeps it on a whole second.
  platform::sys::LocalTime t = day;
  t.hour = time.hour;
  t.minute = time.minute;
  t.second = time.second;
  t.millisecond = 0;
  const std::optional<std::int64_t> ms = platform::sys::FromLocalTime(t);
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace

// The template is built on the first call and shared by all later ones, so the returned reference
// stays valid until the program ends.
const ui::DialogTemplate& RecFileSearchTemplate() {
  using ui::ControlKind;
  auto control = [](ControlKind kind, int id, const char* key, ui::DluRect place, const char* text,
                    ui::DWORD style = 0) {
    ui::ControlTemplate c;
    c.kind = kind;
    c.id = id;
    c.key = key;
    c.place = place;
    c.text = text;
    c.style = style;
    return c;
  };
  static const ui::DialogTemplate kTemplate = [&] {
    ui::DialogTemplate t;
    t.id = IDD_DLG_RECSEARCH;
    t.symbol = CRecFileSearchDlg::kSection;
    t.place = {0, 0, 520, 300};
    t.style = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME;
    t.caption = "录像搜索";
    // Places are in dialog units and set the starting layout. Layout later moves the tab buttons
    // and both trees in pixels, so changing their positions here has little effect; the controls
    // to their right stay where this table puts them.
    t.controls = {
        control(ControlKind::PushButton, IDC_RECSEARCH_SHOW_LAN, "IDC_BTN_LAN", {0, 0, 70, 14}, "局域网"),
        control(ControlKind::PushButton, IDC_RECSEARCH_SHOW_CLOUD, "IDC_BTN_WAN", {71, 0, 69, 14}, "互联网"),
        control(ControlKind::TreeView, IDC_RECSEARCH_DEVICE_TREE, "", {0, 15, 140, 285}, "", kTreeStyle),
        control(ControlKind::TreeView, IDC_RECSEARCH_CLOUD_TREE, "", {0, 15, 140, 285}, "", kTreeStyle),
        control(ControlKind::Static, 1218, "IDC_STATIC_TYPE", {148, 8, 36, 10}, "类型"),
        control(ControlKind::ComboBox, IDC_RECSEARCH_KIND, "", {186, 6, 74, 80}, ""),
        control(ControlKind::Static, 16168, "IDC_STATIC_DATE", {268, 8, 30, 10}, "日期"),
        control(ControlKind::DatePicker, IDC_RECSEARCH_DAY, "", {300, 6, 74, 13}, ""),
        control(ControlKind::Static, 16167, "IDC_STATIC_SETMENT", {148, 26, 36, 10}, "时间段"),
        control(ControlKind::TimePicker, IDC_RECSEARCH_FROM, "", {186, 24, 74, 13}, ""),
        control(ControlKind::Static, 0, "", {264, 26, 8, 10}, "-"),
        control(ControlKind::TimePicker, IDC_RECSEARCH_TO, "", {300, 24, 74, 13}, ""),
        control(ControlKind::DatePicker, IDC_RECSEARCH_NOW, "", {380, 6, 10, 13}, ""),
        control(ControlKind::PushButton, IDC_RECSEARCH_SEARCH, "IDC_BTN_SEARCH", {386, 6, 60, 31}, "搜索"),
        control(ControlKind::ListView, IDC_RECSEARCH_LIST, "", {148, 44, 366, 230}, "", ui::LVS_SHOWSELALWAYS),
        control(ControlKind::CheckBox, IDC_RECSEARCH_SELECT_ALL, "IDC_CHECK_ALL", {148, 282, 70, 12}, "全选"),
        control(ControlKind::PushButton, IDC_RECSEARCH_ADD, "IDC_BTN_SELECT", {424, 280, 90, 16}, "添加到播放列表"),
    };
    for (ui::ControlTemplate& c : t.controls) {
      // The tab buttons and the check box keep their template texts where a
      // language file lacks their keys.
      c.keepTextWhenMissing =
          c.id == IDC_RECSEARCH_SHOW_LAN || c.id == IDC_RECSEARCH_SHOW_CLOUD || c.id == IDC_RECSEARCH_SELECT_ALL;
      // Both trees occupy the same rectangle, so one of them has to start hidden.
      c.hidden = c.id == IDC_RECSEARCH_NOW || c.id == IDC_RECSEARCH_CLOUD_TREE;
    }
    return t;
  }();
  return kTemplate;
}

CRecFileSearchDlg::CRecFileSearchDlg(const TBaseTree* deviceTree, const CCloudDeviceListView* cloudList,
                                     ui::Window* parent)
    : ui::Dialog(RecFileSearchTemplate(), parent), deviceTree_(deviceTree), cloudList_(cloudList) {
  MapCommand(IDC_RECSEARCH_SEARCH, &CRecFileSearchDlg::OnSearch);
  MapCommand(IDC_RECSEARCH_ADD, &CRecFileSearchDlg::OnAddToPlaylist);
  MapCommand(IDC_RECSEARCH_SELECT_ALL, &CRecFileSearchDlg::OnSelectAll);
  MapCommand(IDC_RECSEARCH_SHOW_LAN, &CRecFileSearchDlg::OnShowLanTree);
  MapCommand(IDC_RECSEARCH_SHOW_CLOUD, &CRecFileSearchDlg::OnShowCloudTree);
  // A click beside the items leaves the earlier choice in place, because ClickedItem then returns
  // 0. The uid is stored rather than the node, which may be gone by the time Search is pressed.
  MapNotify(ui::NM_CLICK, IDC_RECSEARCH_DEVICE_TREE, [this](ui::NMHDR*, ui::LRESULT*) {
    if (const ui::TreeItem item = ClickedItem(DeviceTree())) {
      lanItem_ = item;
      lanUid_ = static_cast<int>(DeviceTree().GetItemData(item));
    }
  });
  MapNotify(ui::NM_CLICK, IDC_RECSEARCH_CLOUD_TREE, [this](ui::NMHDR*, ui::LRESULT*) {
    if (const ui::TreeItem item = ClickedItem(CloudTree())) {
      cloudItem_ = item;
      cloudUid_ = static_cast<int>(CloudTree().GetItemData(item));
    }
  });
  MapNotify(ui::LVN_ITEMCHANGED, IDC_RECSEARCH_LIST, &CRecFileSearchDlg::OnItemChanged);
  // Hits arrive through the message queue, which is what moves them from the engine's thread to
  // this one.
  MapMessage(kHitMessage, &CRecFileSearchDlg::OnHit);
}

// The search is stopped first because its callback posts to this window's handle. Destroying the
// window here, rather than leaving it to the base class, lets this class's OnDestroy still run
// while its members exist.
CRecFileSearchDlg::~CRecFileSearchDlg() {
  StopSearch();
  DestroyWindow();
}

// These three accessors dereference the control without a check, so they may be used only while
// the dialog's controls exist.
ui::TreeView& CRecFileSearchDlg::DeviceTree() const { return *Item<ui::TreeView>(IDC_RECSEARCH_DEVICE_TREE); }
ui::TreeView& CRecFileSearchDlg::CloudTree() const { return *Item<ui::TreeView>(IDC_RECSEARCH_CLOUD_TREE); }
ui::ListView& CRecFileSearchDlg::ResultList() const { return *Item<ui::ListView>(IDC_RECSEARCH_LIST); }

bool CRecFileSearchDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  ui::ListView& list = ResultList();
  list.SetExtendedStyle(list.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES |
                        ui::LVS_EX_SUBITEMIMAGES | ui::LVS_EX_GRIDLINES);

  AppServices& app = GetAppServices();
  ApplyLanguageTexts(AppTextLookup());
  InsertListColumns(list, app.GetString(kSection, "IDC_LIST_RECFILE"));
  auto* kinds = Item<ui::ComboBox>(IDC_RECSEARCH_KIND);
  kinds->AddString(app.GetString(kSection, "IDC_COMBO_TYPE01"));
  kinds->AddString(app.GetString(kSection, "IDC_COMBO_TYPE02"));
  kind_ = 0;

  // The default range is today from midnight until now: opened at 14:20:00, the dialog offers
  // 00:00:00 to 14:20:00.
  const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
  day_ = now;
  from_ = now;
  from_.hour = 0;
  from_.minute = 0;
  from_.second = 0;
  to_ = now;
  now_ = now;

  // The image list is global and is built only if nothing has built it yet; both trees share it.
  if (g_TreeImageList.IsNull()) BuildTreeImageList();
  DeviceTree().SetImageList(g_TreeImageList);
  CloudTree().SetImageList(g_TreeImageList);
  FillDeviceTree();
  FillCloudTree();

  // Copies the defaults set above into the controls. It must come after them, or the pickers and
  // the kind list would not show the members' values.
  UpdateData(false);
  OnShowLanTree();
  Layout();
  return true;
}

// One list serves both directions: UpdateData(true) reads the controls into the members,
// UpdateData(false) writes the members into the controls.
void CRecFileSearchDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::Dialog::DoDataExchange(dx);
  ui::DDX_CBIndex(dx, IDC_RECSEARCH_KIND, kind_);
  ui::DDX_DateTimeCtrl(dx, IDC_RECSEARCH_DAY, day_);
  ui::DDX_DateTimeCtrl(dx, IDC_RECSEARCH_FROM, from_);
  ui::DDX_DateTimeCtrl(dx, IDC_RECSEARCH_TO, to_);
  ui::DDX_DateTimeCtrl(dx, IDC_RECSEARCH_NOW, now_);
  ui::DDX_Check(dx, IDC_RECSEARCH_SELECT_ALL, selectAll_);
}

// --- the trees ------------------------------------------------------------------

void CRecFileSearchDlg::FillDeviceTree() {
  ui::TreeView& tree = DeviceTree();
  tree.DeleteAllItems();
  // Deleting the items makes a remembered handle meaningless, so the choice is cleared along with
  // them.
  lanItem_ = 0;
  lanUid_ = 0;
  if (deviceTree_ == nullptr) return;
  for (ui::TreeItem root = deviceTree_->GetRootItem(); root != 0; root = deviceTree_->GetNextSiblingItem(root)) {
    const CIDevice* node = deviceTree_->NodeOf(root);
    const ui::TreeItem copy =
        tree.InsertItem(node != nullptr ? node->GetName() : deviceTree_->GetItemText(root), 0, 0, ui::TVI_ROOT);
    // A uid of 0 marks an item without a node. FillDevice treats 0 as nothing chosen, so such an
    // item can be clicked but not searched.
    tree.SetItemData(copy, node != nullptr ? node->GetNodeUID() : 0);
    CopyBranch(root, copy);
    ExpandTreeBranch(tree, copy);
  }
}

// Copies everything below one source item, calling itself for each child. The two handles belong
// to different trees: from is in the source tree, toParent in this dialog's copy, and they must
// not be mixed.
void CRecFileSearchDlg::CopyBranch(ui::TreeItem from, ui::TreeItem toParent) {
  ui::TreeView& tree = DeviceTree();
  for (ui::TreeItem child = deviceTree_->GetChildItem(from); child != 0;
       child = deviceTree_->GetNextSiblingItem(child)) {
    const CIDevice* node = deviceTree_->NodeOf(child);
    const int image = TreeImageOf(node);
    const ui::TreeItem copy =
        tree.InsertItem(node != nullptr ? node->GetName() : deviceTree_->GetItemText(child), image, image, toParent);
    tree.SetItemData(copy, node != nullptr ? node->GetNodeUID() : 0);
    CopyBranch(child, copy);
  }
}

void CRecFileSearchDlg::FillCloudTree() {
  ui::TreeView& tree = CloudTree();
  tree.DeleteAllItems();
  cloudItem_ = 0;
  cloudUid_ = 0;
  if (cloudList_ == nullptr) return;
  for (const CCloudDeviceListView::Item& device : cloudList_->CloudDeviceItems()) {
    // Cloud devices form a flat list, and each gets the image TreeImageOf gives a channel, since
    // it is searched directly.
    const ui::TreeItem item = tree.InsertItem(device.alias, 4, 4, ui::TVI_ROOT, ui::TVI_LAST);
    tree.SetItemData(item, device.uid);
  }
}

// The click notification is not used to learn the item, so the cursor's position is converted to
// tree coordinates and tested. TVHT_ONITEM combines several bits, so any one of them counts as a
// hit.
ui::TreeItem CRecFileSearchDlg::ClickedItem(const ui::TreeView& tree) {
  ui::Point point = ui::GetCursorPos();
  tree.ScreenToClient(point);
  ui::UINT flags = 0;
  const ui::TreeItem item = tree.HitTest(point, &flags);
  return item != 0 && (flags & ui::TVHT_ONITEM) != 0 ? item : 0;
}

// Switching trees changes visibility only. Each tree keeps its own last click, and FillDevice uses
// whichever tree is visible.
void CRecFileSearchDlg::OnShowLanTree() {
  CloudTree().ShowWindow(ui::SW_HIDE);
  DeviceTree().ShowWindow(ui::SW_SHOW);
}

void CRecFileSearchDlg::OnShowCloudTree() {
  DeviceTree().ShowWindow(ui::SW_HIDE);
  CloudTree().ShowWindow(ui::SW_SHOW);
}

// --- the search ------------------------------------------------------------------

bool CRecFileSearchDlg::FillDevice(TSearchFileRequest& request) {
  if (DeviceTree().IsWindowVisible()) {
    // The uid is looked up afresh, so a device removed since the click ends in the message below.
    // An area or a camera is refused as well, because only channels pass.
    const CIDevice* channel = g_pDeviceMng != nullptr && lanUid_ != 0 ? g_pDeviceMng->FindDevice(lanUid_) : nullptr;
    if (channel == nullptr || !channel->IsChannel()) {
      ShowTipsMessage(this, "IDS_NO_SELECT_CHANEL");
      return false;
    }
    const CIDevice* camera = channel->GetParent();
    // Recordings are keyed by the camera's address and port, so two channels of one camera give
    // the same key. A channel without a parent supplies its own address.
    const CIDevice& owner = camera != nullptr ? *camera : *channel;
    platform::sys::CopyToField(request.deviceKey, sizeof request.deviceKey,
                               CameraRecordKey(owner.GetIP(), owner.GetPort()));
    request.cloudDevice = 0;
    return true;
  }
  // The shared pointer keeps the device alive while its id is read, even if the map drops it
  // meanwhile.
  const std::shared_ptr<CP2PDevice> device =
      g_pP2PDeviceMng != nullptr && cloudUid_ != 0 ? g_pP2PDeviceMng->FindByUID(cloudUid_) : nullptr;
  if (!device) {
    ShowTipsMessage(this, "IDS_NO_SELECT_CHANEL");
    return false;
  }
  platform::sys::CopyToField(request.deviceKey, sizeof request.deviceKey, CloudRecordKey(device->GetDevID()));
  request.cloudDevice = 1;
  return true;
}

void CRecFileSearchDlg::OnSearch() {
  UpdateData(true);
  ResultList().DeleteAllItems();
  // Search also acts as the stop button: while a search runs, a press empties the list, stops the
  // search and starts no new one. The next press starts one.
  if (engine_.IsRunning() != 0) {
    StopSearch();
    ShowTipsMessage(this, "IDS_FILE_SEARCHING");
    return;
  }
  TSearchFileRequest request;
  if (!FillDevice(request)) return;
  // The list's entries count from 0 and the engine's kinds from 1: entry 0 asks for kind 1, entry
  // 1 for kind 2. AddHit relies on the same numbering for the kind column.
  request.kind = kind_ + 1;
  request.exactMatch = 1;
  request.channel = 0;
  request.requestId = ++nextRequestId_;
  request.targetWindow = target_;
  std::array<std::string, 26> drives;
  int count = 0;
  EnumFixedDrives(drives, count);
  // Takes the first character of each drive text, so "D:" gives 'D' and an empty text gives 0. The
  // second bound keeps the loop inside the field, and it equals the number of letters only while
  // each takes one byte.
  for (int i = 0; i < count && i < static_cast<int>(sizeof request.driveLetters); ++i) {
    request.driveLetters[i] = drives[static_cast<std::size_t>(i)].empty() ? 0 : drives[static_cast<std::size_t>(i)][0];
  }
  const std::optional<std::int64_t> start = SecondsAt(day_, from_);
  const std::optional<std::int64_t> end = SecondsAt(day_, to_);
  // A local time that does not exist, such as one skipped when the clocks go forward, ends the
  // attempt without a message; the list is already empty by then.
  if (!start || !end) return;
  request.startTime = *start;
  request.endTime = *end;
  activeRequest_ = request.requestId;
  // The callback must be set before the start, since the engine may report a hit at once. It
  // receives the window handle, not the dialog, so the search thread never touches this object's
  // members.
  engine_.SetCallback(&CRecFileSearchDlg::SearchHitCallback, GetSafeHwnd());
  // A start that returns non-zero leaves no active request, so no hit is accepted.
  if (engine_.Start(request) != 0) activeRequest_ = -1;
}

void CRecFileSearchDlg::StopSearch() {
  engine_.Stop();
  // Hits of the stopped search still on their way are not taken.
  activeRequest_ = -1;
}

// Runs on the engine's thread. The message carries its own copy of the hit, so nothing refers to
// the engine's data after the return.
void CRecFileSearchDlg::SearchHitCallback(const TSearchFileHit* hit, std::intptr_t user) {
  if (hit == nullptr) return;
  ui::PostMessage(static_cast<ui::HWND>(user), kHitMessage, 0, 0,
                  platform::msg::MakePayload(std::make_unique<TSearchFileHit>(*hit)));
}

ui::LRESULT CRecFileSearchDlg::OnHit(ui::WPARAM, ui::LPARAM) {
  platform::msg::Message* message = CurrentMessage();
  if (message == nullptr) return 0;
  const TSearchFileHit* hit = message->PayloadAs<TSearchFileHit>();
  // If search 3 was stopped and search 4 is running, a queued hit of search 3 fails the id
  // comparison. The last test keeps a hit with id -1 from matching the idle value.
  if (hit == nullptr || hit->requestId != activeRequest_ || activeRequest_ < 0) return 0;
  AddHit(*hit);
  return 0;
}

void CRecFileSearchDlg::AddHit(const TSearchFileHit& hit) {
  ui::ListView& list = ResultList();
  AppServices& app = GetAppServices();
  const int row =
      list.InsertItem(list.GetItemCount(), std::string(platform::sys::FieldText(hit.fileName, sizeof hit.fileName)));
  if (row < 0) return;
  list.SetItemText(row, kColumnKind, app.GetString(kSection, hit.kind == 1 ? "IDC_COMBO_TYPE01" : "IDC_COMBO_TYPE02"));
  list.SetItemText(row, kColumnCreated, LocalTimeText(hit.creationTime));
  list.SetItemText(row, kColumnModified, LocalTimeText(hit.lastWriteTime));
  char size[48];
  // 1048576 bytes make one MB here, so a file of 1572864 bytes is listed as "1.5 MB".
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(hit.size64) / 1048576.0);
  list.SetItemText(row, kColumnSize, size);
  list.SetItemText(row, kColumnPath, std::string(platform::sys::FieldText(hit.fullPath, sizeof hit.fullPath)));
}

// --- ticking and adding ------------------------------------------------------------

void CRecFileSearchDlg::OnSelectAll() {
  // Read once: each row's change below sets the flag (and the box) again.
  const bool tick = IsDlgButtonChecked(IDC_RECSEARCH_SELECT_ALL) != 0;
  selectAll_ = tick ? 1 : 0;
  ui::ListView& list = ResultList();
  for (int row = 0; row < list.GetItemCount(); ++row) list.SetCheck(row, tick);
}

void CRecFileSearchDlg::OnItemChanged(ui::NMHDR*, ui::LRESULT* result) {
  *result = 0;
  ui::ListView& list = ResultList();
  bool all = true;
  // The box stays ticked only if every row is, so the loop ends at the first unticked row. A new
  // hit's unticked row therefore clears it.
  for (int row = 0; row < list.GetItemCount() && all; ++row) all = list.GetCheck(row);
  selectAll_ = all ? 1 : 0;
  CheckDlgButton(IDC_RECSEARCH_SELECT_ALL, selectAll_);
}

void CRecFileSearchDlg::OnAddToPlaylist() {
  ui::ListView& list = ResultList();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (!list.GetCheck(row)) continue;
    auto item = std::make_unique<PlaylistItem>();
    platform::sys::CopyToField(item->name, sizeof item->name, list.GetItemText(row, kColumnName));
    platform::sys::CopyToField(item->path, sizeof item->path, list.GetItemText(row, kColumnPath));
    // The start time comes from the text of the creation column, so it has whole seconds and is 0
    // when that cell is empty.
    item->startTime = SecondsOfText(list.GetItemText(row, kColumnCreated));
    // The address is taken in a statement of its own because the next line moves the item away,
    // and the order in which call arguments are evaluated is not fixed.
    const auto address = reinterpret_cast<ui::WPARAM>(item.get());
    ui::PostMessage(target_, WM_PLAYLIST_ADD, address, 0, platform::msg::MakePayload(std::move(item)));
  }
  // The dialog closes with IDOK even when no row was ticked.
  EndDialog(ui::IDOK);
}

// --- window ----------------------------------------------------------------------

void CRecFileSearchDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  Layout();
}

void CRecFileSearchDlg::Layout() {
  ui::Window* lan = GetDlgItem(IDC_RECSEARCH_SHOW_LAN);
  ui::Window* cloud = GetDlgItem(IDC_RECSEARCH_SHOW_CLOUD);
  // A size message can arrive before the controls exist; there is nothing to place then.
  if (lan == nullptr || cloud == nullptr) return;
  const ui::Rect client = GetClientRect();
  // With a column of 210 the first button is 105 wide, the second starts at 106 and is 104 wide,
  // so they end flush with the trees and leave a one-pixel gap.
  const int half = kLeftColumn / 2;
  const int lanHeight = lan->GetWindowRect().Height();
  const int cloudHeight = cloud->GetWindowRect().Height();
  lan->MoveWindow(client.left, client.top, half, lanHeight);
  cloud->MoveWindow(client.left + half + 1, client.top, kLeftColumn - half - 1, cloudHeight);
  const int top = client.top + std::max(lanHeight, cloudHeight);
  for (int id : {IDC_RECSEARCH_DEVICE_TREE, IDC_RECSEARCH_CLOUD_TREE}) {
    if (ui::Window* tree = GetDlgItem(id)) tree->MoveWindow(client.left, top, kLeftColumn, client.bottom - top);
  }
}

// Stops the search while the window still exists, so the engine posts nothing to a destroyed
// handle.
void CRecFileSearchDlg::OnDestroy() {
  StopSearch();
  ui::Dialog::OnDestroy();
}
