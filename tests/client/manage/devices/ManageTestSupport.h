#pragma once
// What the tests of the device tree and its dialogs share: a temporary app
// root with a database file made by make_access_db and the build's language
// files and skin; application services of the test (language, operator,
// default credential, LAN search settings); the device registry and the real
// tree in a pane; stand-ins for the preview grid (whose play windows open
// real video through CIDevice::OpenVideo), the main window and the recording
// engine; and dumps of the four device tables, the registry and the items,
// so that a test can tell that a refused write changed nothing.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/controls/hosts/DeviceTreeHost.h"
#include "client/controls/hosts/PreviewGridView.h"
#include "client/controls/hosts/RecordControl.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/net/LanSearch.h"
#include "client/manage/devices/DeviceTree.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/devices/model/DeviceTestSupport.h"
#include "tests/outside/kerrowin/TestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace manage_test {

inline constexpr int kChinese = 2052;
inline constexpr int kEnglish = 1033;

// The application object as the windows see it, for one test.
class TestAppServices : public AppServices {
 public:
  explicit TestAppServices(std::filesystem::path root) : root_(std::move(root)) { SetLanguage(kChinese); }
  int LanguageId() const override { return languageId_; }
  std::filesystem::path AppRoot() const override { return root_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return signedIn; }
  LanSearchSettings LanSearch() const override { return lanSearch; }

  // 2052 Chinese, any other English; the language file of the app root.
  void SetLanguage(int languageId);

  SignedInOperator signedIn{"admin", 1, 0x3F, 1};
  LanSearchSettings lanSearch;

 private:
  std::filesystem::path root_;
  int languageId_ = kChinese;
  CIniFile language_;
  AppConfig config_;
};

class TestGrid;

// One play window of the stand-in grid: it plays a channel by opening the
// channel's video into its own sink, as the live view's windows do.
class TestPlayWindow : public CPreviewWindowView {
 public:
  TestPlayWindow(TestGrid& grid, int index) : grid_(grid), index_(index) {}
  ~TestPlayWindow() override;
  CIDevice* GetChannel() const override { return channel_; }
  void StartPreview(CIDevice* channel) override;
  void StopPreview() override;
  void DetachPreview() override;
  void UpdateTitle() override;

  int Index() const { return index_; }
  kerrowin_test::TestSink& Sink() { return sink_; }
  const std::string& Title() const { return title_; }
  int titleUpdates = 0;

 private:
  TestGrid& grid_;
  int index_;
  CIDevice* channel_ = nullptr;
  std::string title_;
  kerrowin_test::TestSink sink_{160, 120};
};

// The preview grid's stand-in: 64 play windows in a window of its own, every
// call recorded.
class TestGrid : public ui::Window, public CPreviewGridView {
 public:
  TestGrid();
  ~TestGrid() override;
  ui::Window* GetDropWindow() const override { return const_cast<TestGrid*>(this); }
  int WindowIndexFromPoint(ui::Point screenPoint) const override;
  void OpenInSelectedWindow(std::intptr_t object, int kind) override;
  void CloseAll() override;
  CPreviewWindowView* GetPlayWindow(int index) override;
  void SelectWindow(int index) override;

  TestPlayWindow& Play(int index) { return *windows_[static_cast<std::size_t>(index)]; }
  // The windows that show a channel now.
  int PlayingCount() const;
  void SetTree(CChannelStateView* tree) { tree_ = tree; }
  CChannelStateView* Tree() const { return tree_; }

  int selected = 0;
  std::vector<std::string> calls;  // "open:<name>", "select:<i>", "closeall", "drop:<name>:<i>"

 private:
  std::array<std::unique_ptr<TestPlayWindow>, 64> windows_;
  CChannelStateView* tree_ = nullptr;
};

// The main window's side: four pop-ups, the e-map's icons, the LAN auto-add.
class TestHost : public CDeviceTreeHost {
 public:
  TestHost();
  bool FindPopupOfChannel(int channelId, int& index) override;
  void ClosePopup(int index) override;
  void DeleteIconByID(int iconId) override;
  ui::Window* LanSearchTarget() override { return &target_; }

  std::array<int, 4> popups{0, 0, 0, 0};  // the ChannelID each pop-up shows, 0 none
  std::vector<int> closedPopups;
  std::vector<int> deletedIcons;
  std::vector<CIDevice*> lanSearches;  // the areas of WM_START_LAN_SEARCH

 private:
  struct Target : ui::Window {
    Target();
    std::vector<CIDevice*>* searches = nullptr;
  };
  Target target_;
};

// The recording engine's side: schedules that record now, and the toggles.
class TestRecordControl : public CRecordControl {
 public:
  int ToggleRecord(CIDevice* channel) override;
  bool IsScheduleActive(int scheduleId) const override { return activeSchedules.count(scheduleId) > 0; }
  // The tree and its dialogs do not use the record drive.
  char GetRecordDrive() const override { return 'C'; }
  void SetRecordDrive(char) override {}
  char ChooseRecordDrive() const override { return 'C'; }
  ui::Window* RestartRecordsTarget() override { return nullptr; }

  std::set<int> activeSchedules;
  std::vector<std::string> toggles;  // "start:<name>", "stop:<name>"
  std::filesystem::path folder;      // where recordings go
};

// A small simulated camera that answers the LAN search on `discoveryPort`
// (0: a free one).
camsim::CameraConfig SearchableCamera(const std::string& name, const std::string& address,
                                      std::uint16_t discoveryPort);

// Simulated cameras that answer the LAN search, each on a loopback address of
// its own, all on one discovery port (the search sends to each address).
class LoopbackCameras {
 public:
  // Starts one camera per address, named "cam" A, B, C ...; a few attempts
  // when the port chosen for the first is taken on another address.
  bool Start(const std::vector<std::string>& addresses);
  camsim::Camera& At(std::size_t i) { return *cameras_.at(i); }
  std::size_t Count() const { return cameras_.size(); }
  std::uint16_t Port() const { return port_; }

 private:
  std::vector<std::unique_ptr<camsim::Camera>> cameras_;
  std::uint16_t port_ = 0;
};

// The left pane that holds the tree.
struct TreePane : ui::Window {
  TreePane() { SetClassBackground(ui::Brush::Solid(ui::RGB(255, 255, 255))); }
};

// Rows of the four device tables, one text per row with every column.
std::vector<std::string> DumpTables();
// The registry: one text per node (kind, ids, name, address, map icon).
std::vector<std::string> DumpRegistry(const CDeviceMng& registry);
// The items, depth first: indent, text, image and the node's name and uid.
std::vector<std::string> DumpItems(const ui::TreeView& tree);

// A fresh app root with the shipped database, the services, the registry and
// the tree in a pane, with the three stand-ins set. The tree's window is made
// (and the database loaded) by MakeTree.
class ManageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the tree window, which loads it from the database.
  void MakeTree();
  // Rows written straight into the tables; the new key.
  int InsertArea(const std::string& name, int parentId);
  int InsertCamera(int areaId, const std::string& name, const std::string& ip, int port, int httpPort = 80,
                   int nType = 4, const std::string& login = "qelwo", const std::string& password = "qelwo");
  int InsertChannel(int devId, int number, const std::string& name, int streamType = 1, int schedule = 0,
                    int motion = 0, int alarmInput = 0);
  int InsertIcon(int channelId, int devId);
  // A trigger that refuses every write of that kind to the table
  // ("INSERT", "UPDATE", "DELETE").
  void RefuseWrites(const std::string& table, const std::string& kind);

  // The database, the registry and the items, all at once.
  struct State {
    std::vector<std::string> tables, registry, items;
    bool operator==(const State&) const = default;
  };
  State Snapshot() const;

  // The item whose text is `text` (first in a depth-first walk), 0 for none.
  ui::TreeItem ItemNamed(const std::string& text) const;
  CIDevice* NodeNamed(const std::string& text) const;
  // The middle of an item's label in the tree's client coordinates.
  ui::Point LabelPoint(ui::TreeItem item);
  // A real right-click on the item's label (at its start, or with `atEnd` at
  // its end); `act` runs with the menu it shows in place of the user, and may
  // choose an item or dismiss it.
  void RightClickWithMenu(ui::TreeItem item, const std::function<void(ui::PopupMenu::Tracking&)>& act,
                          bool atEnd = false);
  // Right-clicks the item and clicks the menu item with this command with the
  // mouse; the command then runs.
  void ChooseFromMenu(ui::TreeItem item, int command);
  // The [MSG_STRING] text of a key in the current language.
  std::string Msg(const std::string& key) const;

  // Starts the device library for tests whose channels log in to cameras;
  // it ends after every node.
  void StartDeviceLibrary() { library_ = std::make_unique<devices_testing::DeviceLibrarySession>(); }

  platform::sys::testing_support::TempDir root_;
  std::filesystem::path savedRoot_;
  std::unique_ptr<devices_testing::DeviceLibrarySession> library_;
  std::unique_ptr<TestAppServices> app_;
  std::unique_ptr<ui::testing::MessageBoxScript> boxes_;
  CDeviceMng registry_;
  TreePane pane_;
  CDeviceTree tree_;
  TestGrid grid_;
  TestHost host_;
  TestRecordControl engine_;
};

// Real input on a dialog: a mouse click in the middle of a control, text
// typed into an emptied edit as the user types it (the edit's limit and
// digits rule apply), keys to the dialog.
void ClickControl(ui::Dialog& dialog, int id);
void TypeInto(ui::Dialog& dialog, int id, const std::string& text);
void PressKeyIn(ui::Dialog& dialog, int virtualKey);

// Texts of the message boxes asked for so far.
std::vector<std::string> BoxTexts(const ui::testing::MessageBoxScript& boxes);

}  // namespace manage_test
