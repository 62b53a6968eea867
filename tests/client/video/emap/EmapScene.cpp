/*
 * Puts a device tree and an e-map page side by side in one window and drives them with simulated
 * clicks, drags and commands. The simulated cameras are shared through Fleet(), while each scene
 * publishes a registry of its own through the globals. BuildPage may be called again for a new
 * page, which the tree's host then reaches through pagePointer_.
 */
#include "tests/client/video/emap/EmapScene.h"

#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/WindowMessages.h"

namespace emap_test {

namespace {

constexpr int kTreeWidth = 160;

ui::Point LabelCentre(const ui::TreeView& tree, ui::TreeItem item) {
  ui::Rect rect;
  tree.GetItemRect(item, rect, true);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Depth first: an item's subtree is searched before its next sibling. Gives 0 for an empty tree or
// when nothing matches.
ui::TreeItem FindByData(const ui::TreeView& tree, ui::TreeItem item, std::intptr_t data) {
  for (; item != 0; item = tree.GetNextSiblingItem(item)) {
    if (tree.GetItemData(item) == data) return item;
    if (ui::TreeItem found = FindByData(tree, tree.GetChildItem(item), data)) return found;
  }
  return 0;
}

}  // namespace

namespace {

// Stops the shared cameras after the last test, before the program's own
// objects (its clock among them) go while their threads still run.
class FleetEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { fleet.reset(); }
  std::unique_ptr<video_test::CameraFleet> fleet;
};

}  // namespace

video_test::CameraFleet& Fleet() {
  // Made on the first call only. GoogleTest owns the environment once it is added; after its
  // TearDown the fleet is null, so Fleet() must not be called later than that.
  static FleetEnvironment* environment = [] {
    // The cameras hang under area 1, the root of the device tree.
    EXPECT_TRUE(DbExecute("INSERT OR IGNORE INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (1, ?, 0)",
                          {"Device List"}));
    auto* made = new FleetEnvironment;
    made->fleet = std::make_unique<video_test::CameraFleet>();
    made->fleet->Start(5, 1, false, "gate");
    // Torn down first, as the one added last.
    ::testing::AddGlobalTestEnvironment(made);
    return made;
  }();
  return *environment->fleet;
}

EmapScene::EmapScene() {
  Fleet();
  registry_ = std::make_unique<CDeviceMng>();
  SetRegistryGlobals(registry_.get(), nullptr);
  EXPECT_TRUE(host_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, kTreeWidth + 1500, 1000}, nullptr));
  tree_.CreateTree(IDC_DEVICE_TREE, &host_);
  tree_.MoveWindow(0, 0, kTreeWidth, 1000);
  tree_.SetHost(&treeHost_);
  BuildPage();
}

EmapScene::~EmapScene() {
  // The page goes first, while its parent window and device source still exist; the globals are
  // cleared before the registry they point to is freed.
  DestroyPage();
  tree_.SetHost(nullptr);
  tree_.DestroyWindow();
  host_.DestroyWindow();
  SetRegistryGlobals(nullptr, nullptr);
  registry_.reset();
}

void EmapScene::BuildPage() {
  DestroyPage();
  page_ = std::make_unique<CElectronicMapMng>();
  pagePointer_ = page_.get();
  page_->SetDeviceSource(&tree_);
  EXPECT_TRUE(page_->Create(&host_));
  page_->MoveWindow(kTreeWidth, 0, 1400, 950);
  ui::testing::Pump();
  // The view's border takes part of its window; the page grows by it.
  const ui::Rect window = View().GetWindowRect();
  const ui::Rect client = View().GetClientRect();
  // Measured at the provisional size above: a view window 1104 wide with a client of 1100 gives 4,
  // so the page becomes kColumnWidth + 1204 wide.
  const int borderX = window.Width() - client.Width();
  const int borderY = window.Height() - client.Height();
  page_->MoveWindow(kTreeWidth, 0, CElectronicMapMng::kColumnWidth + kViewClient.cx + borderX,
                    kViewClient.cy + borderY);
  page_->ShowWindow(ui::SW_SHOW);
  page_->SendMessage(WM_EMAP_RELOAD, 0, 0);
  ui::testing::Pump();
}

void EmapScene::DestroyPage() {
  if (!page_) return;
  page_->DestroyWindow();
  page_.reset();
  // TreeHost refers to this very pointer, so null turns its calls into no-ops until BuildPage sets
  // the next page.
  pagePointer_ = nullptr;
}

void EmapScene::ClickMap(ui::TreeItem item) {
  ui::testing::Click(*page_, IDC_EMAP_BTN_MAPLIST);
  page_->MapTree().EnsureVisible(item);
  ui::testing::ClickAt(page_->MapTree(), LabelCentre(page_->MapTree(), item));
  ui::testing::Pump();
}

void EmapScene::AddMap(const std::filesystem::path& file) {
  ClickMap(RootItem());
  // Queued before the command, since the file dialog takes its answer while the command runs.
  modals.AnswerFile(file.string());
  ui::testing::FireCommand(*page_, ID_EMAP_ADDMAP, 0);
  ui::testing::Pump();
}

void EmapScene::DragChannel(const CIDevice& channel, ui::Point inView) {
  ui::testing::Click(*page_, IDC_EMAP_BTN_DEVICESLIST);
  ui::TreeView& copy = page_->DeviceCopy();
  const ui::TreeItem item = FindByData(copy, copy.GetRootItem(), channel.GetNodeUID());
  // A failure returns from this function only; the caller goes on with the device-list tab still
  // showing.
  ASSERT_NE(item, 0);
  copy.EnsureVisible(item);
  const ui::Point start = LabelCentre(copy, item);
  ui::testing::Mouse(copy, ui::WM_LBUTTONDOWN, start);
  ui::testing::Mouse(copy, ui::WM_MOUSEMOVE, {start.x + 20, start.y + 10}, ui::MK_LBUTTON);
  // The remaining mouse messages go to the page, so the drop point is converted from view to
  // screen to page coordinates.
  ui::Point at = inView;
  View().ClientToScreen(at);
  page_->ScreenToClient(at);
  ui::testing::Mouse(*page_, ui::WM_MOUSEMOVE, at, ui::MK_LBUTTON);
  ui::testing::Mouse(*page_, ui::WM_LBUTTONUP, at);
  ui::testing::Pump();
  ui::testing::Click(*page_, IDC_EMAP_BTN_MAPLIST);
}

void EmapScene::ToggleLock() {
  ui::testing::MenuScript menu([](ui::PopupMenu::Tracking& tracking) { tracking.ChooseCommand(ID_EMAP_LOCK); });
  ui::testing::Mouse(View(), ui::WM_RBUTTONDOWN, {5, 5});
  ui::testing::Pump();
}

// Looks in this scene's registry, not the fleet's, so the node is valid only as long as the scene.
CIDevice* EmapScene::Channel(int k) const {
  return registry_->FindChannelByID(Fleet().Camera(k).channelIds.at(0));
}

}  // namespace emap_test
