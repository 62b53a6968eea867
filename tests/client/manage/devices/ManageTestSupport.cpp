/*
 * Builds a throwaway application around a device tree and gives tests the means to drive it and
 * read the outcome. SetUp makes a root folder with its own database, installs the services and
 * joins the tree to a grid, a host and a recorder whose logs a test can read. A test inserts rows,
 * calls MakeTree so that the tree loads them, and then works the tree with mouse input. The grid
 * takes requests as messages or direct calls, and its windows open a channel's video and report
 * its state back to the tree. Tree and grid share the device nodes, so TearDown stops the previews
 * before it deletes the nodes.
 */
#include "tests/client/manage/devices/ManageTestSupport.h"

#include <functional>

#include "client/controls/ArtResources.h"
#include "client/controls/MessageBoxHooks.h"
#include "client/controls/WindowPieces.h"
#include "platform/ui/Controls.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/sys/AppRoot.h"
#include "platform/ui/PopupMenu.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestNamespaces.h"

namespace manage_test {

// --- services ----------------------------------------------------------------------

void TestAppServices::SetLanguage(int languageId) {
  // The id is kept as given, while any id other than kChinese selects the English file. The
  // constructor calls this too, so root_ has to be set by then.
  languageId_ = languageId;
  const char* file = languageId == kChinese ? "Lang_CN.ini" : "Lang_EN.ini";
  language_.SetFile((root_ / "lang" / file).string().c_str());
}

// --- the grid's stand-in -------------------------------------------------------------

TestPlayWindow::~TestPlayWindow() {
  // Runs while sink_ still exists, because members are destroyed after this body; the video must
  // not outlive the sink it was opened into. Nothing is logged or reported to the tree here.
  if (channel_ != nullptr) channel_->CloseVideo();
}

// A null channel leaves the current preview running. Any other channel replaces it, and the one
// already shown is stopped and opened again. The "start" entry is logged before the video opens,
// so it does not prove that opening worked; the last argument to SetChannelState, 1 or 0 from
// IsOpen, tells that.
void TestPlayWindow::StartPreview(CIDevice* channel) {
  if (channel == nullptr) return;
  if (channel_ != nullptr) StopPreview();
  channel_ = channel;
  grid_.calls.push_back("start:" + std::to_string(index_) + ":" + channel->GetName());
  channel->OpenVideo(&sink_);
  channel->SetPlayWndIndex(index_);
  title_ = channel->GetName();
  if (grid_.Tree() != nullptr) grid_.Tree()->SetChannelState(channel, 2, channel->IsOpen() ? 1 : 0);
}

// Does nothing, and logs nothing, when the window is empty, so callers may stop a window without
// asking first. channel_ is cleared before the video closes and the tree is told, so whoever asks
// GetChannel during those calls already sees an empty window.
void TestPlayWindow::StopPreview() {
  if (channel_ == nullptr) return;
  CIDevice* channel = channel_;
  channel_ = nullptr;
  grid_.calls.push_back("stop:" + std::to_string(index_) + ":" + channel->GetName());
  channel->CloseVideo();
  channel->SetPlayWndIndex(-1);
  if (grid_.Tree() != nullptr) grid_.Tree()->SetChannelState(channel, 5, 0);
  title_.clear();
}

// Unlike StopPreview, this only takes the window away from the channel: it does not call
// CloseVideo and does not report a state to the tree.
void TestPlayWindow::DetachPreview() {
  if (channel_ == nullptr) return;
  grid_.calls.push_back("detach:" + std::to_string(index_) + ":" + channel_->GetName());
  channel_->AttachWindow(nullptr);
  channel_->SetPlayWndIndex(-1);
  channel_ = nullptr;
  title_.clear();
}

// The count goes up for an empty window too, so it tells how often an update was asked for, not
// how often a title changed.
void TestPlayWindow::UpdateTitle() {
  if (channel_ != nullptr) title_ = channel_->GetName();
  ++titleUpdates;
}

// Both messages carry the node's address in WPARAM, so the node must still exist when the message
// is handled. A drop selects the window first and then opens there. Dropping Cam-2, not yet
// playing, on an empty window 3 logs "drop:Cam-2:3", "select:3", "open:Cam-2", "start:3:Cam-2".
TestGrid::TestGrid() {
  for (int i = 0; i < 64; ++i) windows_[static_cast<std::size_t>(i)] = std::make_unique<TestPlayWindow>(*this, i);
  MapMessage(WM_OPEN_IN_SELECTED, [this](ui::WPARAM object, ui::LPARAM kind) {
    OpenInSelectedWindow(static_cast<std::intptr_t>(object), static_cast<int>(kind));
    return ui::LRESULT{0};
  });
  MapMessage(WM_DROP_CHANNEL, [this](ui::WPARAM object, ui::LPARAM index) {
    auto* channel = reinterpret_cast<CIDevice*>(object);
    calls.push_back("drop:" + channel->GetName() + ":" + std::to_string(index));
    SelectWindow(static_cast<int>(index));
    OpenInSelectedWindow(static_cast<std::intptr_t>(object), 0);
    return ui::LRESULT{0};
  });
}

// The windows are stopped here, not left to their own destructors, because StopPreview uses the
// call log and the tree pointer of this grid. The tree and the channels still shown must be alive
// at this point.
TestGrid::~TestGrid() {
  for (auto& window : windows_) window->StopPreview();
}

int TestGrid::WindowIndexFromPoint(ui::Point screen) const {
  const ui::Rect r = GetWindowRect();
  if (!r.Contains(screen) || r.Width() <= 0 || r.Height() <= 0) return -1;
  // The window is cut into 8 columns and 8 rows, numbered row by row. With left 400, top 0, width
  // 640 and height 480, the point 650,130 gives column 250*8/640 = 3 and row 130*8/480 = 2, so
  // index 3 + 8*2 = 19.
  return (screen.x - r.left) * 8 / r.Width() + 8 * ((screen.y - r.top) * 8 / r.Height());
}

// Keeps a channel in one window at a time: the window it plays in is stopped before the selected
// one starts. With Cam-1 in window 2 and an empty window 5 selected, the log reads "open:Cam-1",
// "stop:2:Cam-1", "start:5:Cam-1". A kind other than 0 or a zero object is ignored without a log
// entry.
void TestGrid::OpenInSelectedWindow(std::intptr_t object, int kind) {
  if (kind != 0 || object == 0) return;
  auto* channel = reinterpret_cast<CIDevice*>(object);
  calls.push_back("open:" + channel->GetName());
  if (CPreviewWindowView* where = GetPlayWindow(channel->GetPlayWndIndex())) {
    // The index kept in the node alone is not enough: that window may show another channel by now,
    // which must play on.
    if (where->GetChannel() == channel) where->StopPreview();
  }
  Play(selected).StopPreview();
  Play(selected).StartPreview(channel);
}

// Logged even when nothing plays; the "stop" entries of the busy windows follow in index order.
void TestGrid::CloseAll() {
  calls.push_back("closeall");
  for (auto& window : windows_) window->StopPreview();
}

// Out of range gives null, which covers the -1 that StopPreview and DetachPreview store in a
// channel without a window.
CPreviewWindowView* TestGrid::GetPlayWindow(int index) {
  if (index < 0 || index >= 64) return nullptr;
  return windows_[static_cast<std::size_t>(index)].get();
}

// An index outside 0 to 63 is logged but leaves the selection as it was, so a following open goes
// to the window selected before.
void TestGrid::SelectWindow(int index) {
  calls.push_back("select:" + std::to_string(index));
  if (index >= 0 && index < 64) selected = index;
}

int TestGrid::PlayingCount() const {
  int n = 0;
  for (const auto& window : windows_) n += window->GetChannel() != nullptr;
  return n;
}

// --- the main window's and the engine's stand-ins -------------------------------

TestHost::Target::Target() {
  MapMessage(WM_START_LAN_SEARCH, [this](ui::WPARAM area, ui::LPARAM) {
    if (searches != nullptr) searches->push_back(reinterpret_cast<CIDevice*>(area));
    return ui::LRESULT{0};
  });
}

// The target needs a real window to receive WM_START_LAN_SEARCH. It writes through a pointer into
// lanSearches, which is declared before target_ and so outlives it.
TestHost::TestHost() {
  target_.searches = &lanSearches;
  target_.Create("", ui::WS_POPUP, ui::Rect{0, 0, 1, 1}, nullptr);
}

// The first match wins, and index is left untouched when there is none. Pass a real channel id: 0
// marks an idle pop-up and would match one.
bool TestHost::FindPopupOfChannel(int channelId, int& index) {
  for (int i = 0; i < 4; ++i) {
    if (popups[static_cast<std::size_t>(i)] == channelId) {
      index = i;
      return true;
    }
  }
  return false;
}

void TestHost::ClosePopup(int index) {
  closedPopups.push_back(index);
  if (index >= 0 && index < 4) popups[static_cast<std::size_t>(index)] = 0;
}

// The row really leaves the database, so a DumpTables taken afterwards shows the deletion.
void TestHost::DeleteIconByID(int iconId) {
  deletedIcons.push_back(iconId);
  DbExecute("DELETE FROM [MapIconMng] WHERE IconID = ?", {iconId});  // as the e-map does
}

// The toggle is logged before the recorder is called, so the entry is there even if the call
// fails. The file is named after the channel id, so a second recording of the same channel goes to
// the same path.
int TestRecordControl::ToggleRecord(CIDevice* channel) {
  if (channel->IsRecording()) {
    toggles.push_back("stop:" + channel->GetName());
    return channel->StopRecord();
  }
  toggles.push_back("start:" + channel->GetName());
  return channel->StartRecord((folder / (std::to_string(channel->GetID()) + ".avi")).string(), 600);
}

camsim::CameraConfig SearchableCamera(const std::string& name, const std::string& address,
                                      std::uint16_t discoveryPort) {
  camsim::CameraConfig config = kerrowin_test::SmallCamera(address);
  config.name = name;
  config.discovery = true;
  config.discoveryPort = discoveryPort;
  config.audio = false;
  return config;
}

// The first camera starts with port 0 and picks a free port, which the others must then get on
// their own addresses. If the second of three fails, one camera is running instead of three, so
// all are dropped and the next attempt begins with a new port. After five failed attempts no
// camera is left running.
bool LoopbackCameras::Start(const std::vector<std::string>& addresses) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    cameras_.clear();
    std::uint16_t port = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      auto camera = std::make_unique<camsim::Camera>(
          SearchableCamera(std::string("cam") + static_cast<char>('A' + i), addresses[i], port));
      if (!camera->Start()) break;
      port = camera->DiscoveryPort();
      cameras_.push_back(std::move(camera));
    }
    port_ = port;
    if (cameras_.size() == addresses.size()) return true;
  }
  cameras_.clear();
  return false;
}

// --- dumps -------------------------------------------------------------------------

std::vector<std::string> DumpTables() {
  std::vector<std::string> rows;
  for (const char* table : {"AreaMng", "DevMng", "ChannelMng", "MapIconMng"}) {
    // The fixed table order and the sort by rowid make two dumps of unchanged data equal, which
    // comparing snapshots relies on.
    DbRecordset set = AppDatabase().OpenRecordset(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    EXPECT_TRUE(set.IsOpen()) << table;
    for (; !set.IsEOF(); set.MoveNext()) {
      std::string text = table;
      for (const std::string& column : set.Columns()) text += "|" + set.Field(column).ToText();
      rows.push_back(text);
    }
  }
  return rows;
}

// Cameras come first, then channels; other node types are left out, so a change to an area has to
// be looked for in the tables or the items.
std::vector<std::string> DumpRegistry(const CDeviceMng& registry) {
  std::vector<std::string> nodes;
  for (int type : {NODE_TYPE_CAMERA, NODE_TYPE_CHANNEL}) {
    CDeviceMng::NodeList list;
    registry.GetDevicesByType(type, list);
    for (const CIDevice* node : list) {
      nodes.push_back(std::to_string(node->GetType()) + ":" + std::to_string(node->GetID()) + ":" +
                      std::to_string(node->GetParentID()) + ":" + std::to_string(node->GetAreaID()) + ":" +
                      node->GetName() + ":" + node->GetIP() + ":" + std::to_string(node->GetPort()) + ":" +
                      node->GetLoginName() + ":" + node->GetLoginPsw() + ":" + std::to_string(node->GetMapIconID()));
    }
  }
  return nodes;
}

namespace {

// Writes an item before its children and indents each level by two more spaces. The item data is
// read as a node pointer, so items must not outlast their nodes when this runs.
void DumpBranch(const ui::TreeView& tree, ui::TreeItem parent, const std::string& indent,
                std::vector<std::string>& out) {
  for (ui::TreeItem item = tree.GetChildItem(parent); item != 0; item = tree.GetNextSiblingItem(item)) {
    int image = -1, selected = -1;
    tree.GetItemImage(item, image, selected);
    const auto* node = reinterpret_cast<const CIDevice*>(tree.GetItemData(item));
    std::string text = indent + tree.GetItemText(item) + " [" + std::to_string(image) + "/" + std::to_string(selected) + "]";
    if (node != nullptr) {
      text += " " + std::to_string(node->GetType()) + ":" + std::to_string(node->GetID());
      // Item and node point at each other; this marks a node whose link back was not kept in step,
      // for instance after an item was made anew.
      if (node->GetTreeItem() != item) text += " (node keeps another item)";
    } else {
      text += " (no node)";
    }
    out.push_back(text);
    DumpBranch(tree, item, indent + "  ", out);
  }
}

}  // namespace

// Without a tree window the list is empty, so a snapshot can also be taken before MakeTree.
std::vector<std::string> DumpItems(const ui::TreeView& tree) {
  std::vector<std::string> items;
  if (tree.IsWindow()) DumpBranch(tree, ui::TVI_ROOT, "", items);
  return items;
}

// A missing control fails the test, but the assertion only leaves this helper; the calling test
// goes on with its next line. TypeInto and MakeTree behave the same way.
void ClickControl(ui::Dialog& dialog, int id) {
  ui::Window* control = dialog.GetDlgItem(id);
  ASSERT_NE(control, nullptr) << id;
  const ui::Rect r = control->GetClientRect();
  ui::testing::ClickAt(*control, ui::Point{r.Width() / 2, r.Height() / 2});
  ui::testing::Pump();
}

// The cast gives null for a control of another kind as well as for a missing one, so both are
// reported here.
void TypeInto(ui::Dialog& dialog, int id, const std::string& text) {
  auto* edit = dynamic_cast<ui::Edit*>(dialog.GetDlgItem(id));
  ASSERT_NE(edit, nullptr) << id;
  edit->SetFocus();
  edit->SetWindowText("");
  edit->TypeText(text);
}

void PressKeyIn(ui::Dialog& dialog, int virtualKey) {
  ui::testing::Key(dialog, virtualKey);
  ui::testing::Pump();
}

std::vector<std::string> BoxTexts(const ui::testing::MessageBoxScript& boxes) {
  std::vector<std::string> texts;
  for (const ui::MessageBoxRequest& request : boxes.Asked()) texts.push_back(request.text);
  return texts;
}

// --- the fixture -------------------------------------------------------------------

void ManageTest::SetUp() {
  savedRoot_ = platform::sys::AppRoot();
  const std::filesystem::path root = root_.path();
  std::string output;
  ASSERT_EQ(test_support::RunProgram({test_support::kMakeAccessDb, "--schema",
                                      std::string(test_support::kSourceDir) + "/data/schema.sql",
                                      "--output", (root / "access").string()},
                                     &output),
            0)
      << output;
  // Language files and skin are linked, not copied, while config and rec are real folders, so what
  // is written to those two stays in the temporary root.
  std::filesystem::create_symlink(std::filesystem::path(test_support::kAppRoot) / "lang", root / "lang");
  std::filesystem::create_symlink(std::filesystem::path(test_support::kAppRoot) / "Skin", root / "Skin");
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "rec");
  platform::sys::SetAppRoot(root);
  RegisterArtResources();
  BuildTreeImageList();

  // The constructor already names a language file under root/lang, so the link to that folder is
  // made before this.
  app_ = std::make_unique<TestAppServices>(root);
  SetAppServices(app_.get());
  SetProcessStoreContext(app_.get());
  ASSERT_TRUE(OpenAppDatabase());
  InstallMessageBoxHooks(app_->Language());
  boxes_ = std::make_unique<ui::testing::MessageBoxScript>(ui::IDOK);
  AlarmSchemeStore::GetInstance().Load();
  StoreSchemeStore::GetInstance().Load();

  SetRegistryGlobals(&registry_, nullptr);
  // Tree and grid are joined both ways: the tree asks the grid to play, and the grid's windows
  // report channel states back. A test may set another grid before MakeTree.
  tree_.SetPreviewGrid(&grid_);
  tree_.SetHost(&host_);
  tree_.SetRecordControl(&engine_);
  grid_.SetTree(&tree_);
  engine_.folder = root / "rec";
  // The pane ends at x 260 and the grid begins at 400, so they do not overlap and a screen point
  // belongs to one of them at most.
  ASSERT_TRUE(pane_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, ui::Rect{0, 0, 260, 480}, nullptr));
  ASSERT_TRUE(grid_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, ui::Rect{400, 0, 1040, 480}, nullptr));
}

// The order matters: previews stop while their channels still exist, then the nodes go, then the
// windows. GoogleTest also runs this after a failed SetUp, and the tree has a window only after
// MakeTree, hence the check on it.
void ManageTest::TearDown() {
  grid_.CloseAll();
  tree_.DeleteAll();
  if (tree_.IsWindow()) tree_.DestroyWindow();
  grid_.DestroyWindow();
  pane_.DestroyWindow();
  SetRegistryGlobals(nullptr, nullptr);
  RemoveMessageBoxHooks();
  boxes_.reset();
  AppDatabase().Close();
  // The global pointers are cleared here because app_ is destroyed with the fixture, after this
  // returns.
  SetProcessStoreContext(nullptr);
  SetAppServices(nullptr);
  platform::sys::SetAppRoot(savedRoot_);
}

// Rows the tree should show must be inserted before this call, as creating the window is what
// loads them.
void ManageTest::MakeTree() {
  ASSERT_EQ(tree_.CreateTree(IDC_DEVICE_TREE, &pane_), 1);
  tree_.MoveWindow(0, 0, 260, 480);
  ui::testing::Pump();
}

int ManageTest::InsertArea(const std::string& name, int parentId) {
  return DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {name, parentId});
}

// The password is stored in protected form, or as given when protecting it yields no value.
// ChannelNum is written as 1 however many channels are inserted later.
int ManageTest::InsertCamera(int areaId, const std::string& name, const std::string& ip, int port, int httpPort,
                             int nType, const std::string& login, const std::string& password) {
  return DbInsertAndGetKey(
      "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
      "LoginPsw) VALUES (?, ?, ?, ?, ?, ?, 1, '0', ?, ?)",
      {areaId, name, ip, std::to_string(port), std::to_string(httpPort), nType, login,
       ProtectLoginPsw(password).value_or(password)});
}

// The values are bound by position, so a new column needs its placeholder and its value at the
// same place. devId is the key InsertCamera returned.
int ManageTest::InsertChannel(int devId, int number, const std::string& name, int streamType, int schedule,
                              int motion, int alarmInput) {
  return DbInsertAndGetKey(
      "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType, RecScheduleID, TriggerID_md, "
      "TriggerID_input) VALUES (?, ?, ?, 0, 1, ?, ?, ?, ?)",
      {devId, number, name, streamType, schedule, motion, alarmInput});
}

int ManageTest::InsertIcon(int channelId, int devId) {
  return DbInsertAndGetKey(
      "INSERT INTO MapIconMng (MapID, PinX, PinY, ChannelID, DevID, PinName, IcoIndex, TextRgb) "
      "VALUES (1, 10, 10, ?, ?, 'pin', 0, '')",
      {channelId, devId});
}

// The pair "DELETE" and "DevMng" makes the trigger refuse_DELETE_DevMng, so asking for the same
// pair twice fails. The trigger fires per row: a statement that touches no row still succeeds.
// Both names go into the SQL unquoted and must be plain identifiers.
void ManageTest::RefuseWrites(const std::string& table, const std::string& kind) {
  ASSERT_TRUE(DbExecute("CREATE TRIGGER refuse_" + kind + "_" + table + " BEFORE " + kind + " ON " + table +
                        " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
}

ManageTest::State ManageTest::Snapshot() const {
  return State{DumpTables(), DumpRegistry(registry_), DumpItems(tree_)};
}

namespace {

// Compares the whole text, so "Cam" does not find "Cam-1". An item's children are searched before
// its next sibling, and with equal texts the first one met is returned.
ui::TreeItem FindItem(const ui::TreeView& tree, ui::TreeItem parent, const std::string& text) {
  for (ui::TreeItem item = tree.GetChildItem(parent); item != 0; item = tree.GetNextSiblingItem(item)) {
    if (tree.GetItemText(item) == text) return item;
    if (const ui::TreeItem found = FindItem(tree, item, text)) return found;
  }
  return 0;
}

}  // namespace

ui::TreeItem ManageTest::ItemNamed(const std::string& text) const { return FindItem(tree_, ui::TVI_ROOT, text); }

CIDevice* ManageTest::NodeNamed(const std::string& text) const { return tree_.NodeOf(ItemNamed(text)); }

// Scrolls the item into view first, since an item out of view has no place to click. The point
// lies 3 pixels inside the label's left edge and halfway down: a label from top 20 to bottom 36
// gives y 28.
ui::Point ManageTest::LabelPoint(ui::TreeItem item) {
  tree_.EnsureVisible(item);
  ui::Rect label;
  EXPECT_TRUE(tree_.GetItemRect(item, label, true)) << item;
  return ui::Point{label.left + 3, (label.top + label.bottom) / 2};
}

void ManageTest::RightClickWithMenu(ui::TreeItem item, const std::function<void(ui::PopupMenu::Tracking&)>& act,
                                    bool atEnd) {
  int tracked = 0;
  // The hook refers to locals of this call, so it must be removed before returning. A menu that
  // act leaves open is dismissed, as otherwise its tracking would go on.
  ui::PopupMenu::SetTrackHook([&](ui::PopupMenu::Tracking& tracking) {
    ++tracked;
    act(tracking);
    if (!tracking.Ended()) tracking.Dismiss();
  });
  ui::Point at = LabelPoint(item);
  if (atEnd) {
    ui::Rect label;
    tree_.GetItemRect(item, label, true);
    at.x = label.right - 3;
  }
  ui::testing::Mouse(tree_, ui::WM_RBUTTONDOWN, at);
  ui::testing::Mouse(tree_, ui::WM_RBUTTONUP, at);
  // The menu has to come up during the two mouse messages above, because the hook is gone and the
  // count is checked before the queue is pumped.
  ui::PopupMenu::SetTrackHook(nullptr);
  EXPECT_EQ(tracked, 1) << "the right-click showed no menu";
  ui::testing::Pump();
}

void ManageTest::ChooseFromMenu(ui::TreeItem item, int command) {
  // Where the command's item lies in the menu, from a look at it first.
  ui::Rect place;
  // This first pass only measures: it chooses nothing, so the menu is dismissed and no command
  // runs. If the command is not in the menu, place stays empty and the assertion below stops here.
  RightClickWithMenu(item, [&](ui::PopupMenu::Tracking& t) {
    const auto& items = t.Menu().Items();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      if (items[static_cast<std::size_t>(i)].id == static_cast<ui::UINT>(command)) place = t.ItemRect(i);
    }
  });
  ASSERT_FALSE(place.IsEmpty()) << "the menu has no item " << command;
  // Then the operator's way: the menu shown, the item clicked with the mouse.
  // The act may run after this returns (when no menu showed), so it owns what it uses.
  auto clicked = std::make_shared<bool>(false);
  // Queued before the right-click, because the mouse call returns only once the menu has closed;
  // the click must come from work that runs while the menu is up.
  ui::testing::RunSoon([clicked, place] {
    const std::vector<ui::Rect> shown = ui::testing::ShownMenus();
    if (shown.empty()) return;
    // place is relative to the menu, so the menu's screen corner is added. With place from 2,24 to
    // 150,46 and the menu at 100,200, the click lands at 176,235.
    const ui::Point point{shown[0].left + (place.left + place.right) / 2, shown[0].top + (place.top + place.bottom) / 2};
    ui::testing::ScreenMouse(ui::WM_MOUSEMOVE, point);
    ui::testing::ScreenMouse(ui::WM_LBUTTONDOWN, point);
    ui::testing::ScreenMouse(ui::WM_LBUTTONUP, point);
    *clicked = true;
  });
  const ui::Point at = LabelPoint(item);
  ui::testing::Mouse(tree_, ui::WM_RBUTTONDOWN, at);
  ui::testing::Mouse(tree_, ui::WM_RBUTTONUP, at);
  ASSERT_TRUE(*clicked) << "the menu was not shown";
  ui::testing::Pump();  // the command is posted to the tree
}

std::string ManageTest::Msg(const std::string& key) const { return app_->GetString("MSG_STRING", key); }

}  // namespace manage_test
