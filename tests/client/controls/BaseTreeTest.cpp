// TBaseTree: its hooks in order for clicks, double clicks and right clicks,
// its hit rules, commands, branch deletion through the registry, its
// painting over the window behind and the drag of a channel onto the
// preview grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/BaseTree.h"
#include "client/controls/DragTreeCtrl.h"
#include "client/controls/MyMenu.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/testing/UiTesting.h"

namespace {
namespace base_tree_test_cpp {

// The pane's own colour. The painting test looks for it at a point under the last row, which shows
// that the tree lets the window behind it through there.
constexpr ui::COLORREF kGround = ui::RGB(200, 30, 30);
constexpr int kMenuView = 32801;

// While this is null, nothing is recorded. The DeleteAll test sets it before it builds its scene
// and resets it only after the scene has gone, because every Noted destructor reads it.
std::vector<std::string>* g_deleted = nullptr;  // the test's record of node deletions

// Adds a destructor to a node class that writes the node's name down. It runs before the
// destructor of the base, so GetName still reads a whole node, and the order of the names is the
// order of the deletions.
template <class Node>
class Noted : public Node {
 public:
  using Node::Node;
  ~Noted() override {
    if (g_deleted != nullptr) g_deleted->push_back(this->GetName());
  }
};

// The caller picks the id and the parent's id, but the node UID is drawn from NextNodeUID for each
// record. A test therefore reads it back from the node instead of assuming a number.
TDeviceRecord Record(const char* name, int id, int parentId) {
  TDeviceRecord record;
  record.ID = id;
  record.ParentID = parentId;
  platform::sys::CopyToField(record.Name, sizeof record.Name, name);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

// A null node becomes "none", so a hook that runs without a node still leaves an entry that can be
// compared, such as "menu:none".
std::string NameOf(CIDevice* node) { return node != nullptr ? node->GetName() : "none"; }

// The device tree as the left pane has it, with every hook recorded.
class RecordingTree : public TBaseTree {
 public:
  std::vector<std::string> calls;
  // Off, the context menu hook only records its call. On, it also tracks a real menu and picks
  // kMenuView from it, which leads on to OnTreeCommand.
  bool menuOnRightClick = false;

  int InitTree() override {
    calls.push_back("init");
    return 1;
  }
  void OnSelChanged(CIDevice* node) override { calls.push_back("sel:" + NameOf(node)); }
  void OnItemClick(CIDevice* node) override { calls.push_back("click:" + NameOf(node)); }
  void OnItemDblClk(CIDevice* node) override { calls.push_back("dblclk:" + NameOf(node)); }
  void OnContextMenu(CIDevice* node) override {
    calls.push_back("menu:" + NameOf(node));
    if (!menuOnRightClick) return;
    // The menu item holds only the address of this local, so it has to live until TrackPopupMenu
    // has returned.
    MenuItemData view{"查看", 1};
    CMyMenu menu(100, 20);
    menu.CreatePopupMenu();
    menu.AppendMenu(ui::MF_OWNERDRAW, kMenuView, reinterpret_cast<std::intptr_t>(&view));
    // The script has to be in place before TrackPopupMenu, which does not return until the menu is
    // done with. It makes the choice that a user would make.
    ui::testing::MenuScript script([](ui::PopupMenu::Tracking& t) { t.ChooseCommand(kMenuView); });
    ui::Point at = ui::GetCursorPos();
    // The tree itself is the owner, so the chosen command comes back to it and is recorded as
    // "cmd:32801:" with the node's name. The "menu:" entry was written before tracking began and
    // so comes first.
    menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, at.x, at.y, this);
  }
  void OnTreeCommand(int id, CIDevice* node) override {
    calls.push_back("cmd:" + std::to_string(id) + ":" + NameOf(node));
  }
  // Pumps first, so that hooks run by messages still in the queue are in the list too. It then
  // leaves the list empty, so the next Take returns only what happened since this one.
  std::vector<std::string> Take() {
    ui::testing::Pump();
    return std::exchange(calls, {});
  }
};

struct Pane : ui::Window {
  Pane() {
    SetClassBackground(ui::Brush::Solid(kGround));
    // Counts deletion notices from the control with id 252 only, so a tree has to be created with
    // that id for its deletions to show up here.
    MapNotify(ui::TVN_DELETEITEM, 252, [this](ui::NMHDR*, ui::LRESULT*) { ++deletions; });
  }
  int deletions = 0;
};

// Area "Root" > camera "Gate" > channels "Gate-1" and "Gate-2"; an empty
// area "Empty"; a lost channel (image 7) "Lost" under "Gate".
struct DeviceTree {
  // Builds the scene from the outside in: the pane before its child tree, the image list before it
  // is handed to the tree, and each parent item before its children. The tests' coordinates depend
  // on the sizes set here.
  DeviceTree() {
    BuildTreeImageList();
    EXPECT_TRUE(pane.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 260, 400}, nullptr));
    EXPECT_EQ(tree.CreateTree(252, &pane), 1);
    // The height of 390 keeps points such as y = 370 inside the tree yet below its six rows, where
    // the tests click on empty ground.
    tree.MoveWindow(0, 0, 250, 390);
    tree.SetImageList(g_TreeImageList);
    root = Add(std::make_unique<Noted<CDevArea>>(Record("Root", 1, 0)), true);
    rootItem = Insert(root, 0, 1, ui::TVI_ROOT);
    // The registry gets "Empty" before the camera, but its item is inserted after the camera's. In
    // the tree it therefore stands below the whole Gate branch, and the expected order of deletion
    // follows from that.
    empty = Add(std::make_unique<Noted<CDevArea>>(Record("Empty", 2, 1)), true);
    camera = Add(std::make_unique<Noted<CIPCamera>>(Record("Gate", 10, 1)), false);
    cameraItem = Insert(camera, 2, 2, rootItem);
    emptyItem = Insert(empty, 0, 1, rootItem);
    for (const char* name : {"Gate-1", "Gate-2", "Lost"}) {
      // The ids come from the number of channels so far: 100, 101 and 102. The parent id 10 is
      // that of the camera record.
      auto node = std::make_unique<Noted<CChannel>>(Record(name, 100 + static_cast<int>(channels.size()), 10));
      // The parent has to be set before the move into Add, which leaves this pointer empty.
      node->SetParent(camera);
      CIDevice* channel = Add(std::move(node), false);
      channels.push_back(channel);
      // Image 7 marks the channel as lost, and the drag test relies on it. The other two channels
      // get image 4.
      channelItems.push_back(Insert(channel, std::string(name) == "Lost" ? 7 : 4, 5, cameraItem));
    }
    // Label and RightOf expect a rectangle for the row they are asked about, and a tree view has
    // none for a row inside a folded branch.
    tree.ExpandAll(rootItem);
    // Drops "init" and whatever the set-up recorded, so a test sees only the results of its own
    // actions.
    tree.calls.clear();
  }
  // The body runs before the members are destroyed, so the globals stop pointing at the registry
  // while it is still alive, and the next test does not find a dead one.
  ~DeviceTree() { SetRegistryGlobals(nullptr, nullptr); }

  // Hands the node over to the registry and keeps a plain pointer, taken before the move. That
  // pointer is good only until the registry deletes the node.
  CIDevice* Add(std::unique_ptr<CIDevice> node, bool area) {
    CIDevice* raw = node.get();
    if (area) {
      registry.AddArea(std::move(node));
    } else {
      registry.AddDevice(std::move(node));
    }
    return raw;
  }
  // Stores the node's address as the item's data, which ties an item to its node. GetHitNode is
  // compared with these same pointers.
  ui::TreeItem Insert(CIDevice* node, int image, int selected, ui::TreeItem parent) {
    const ui::TreeItem item = tree.InsertItem(node->GetName(), image, selected, parent);
    tree.SetItemData(item, reinterpret_cast<std::intptr_t>(node));
    return item;
  }
  // Points of an item's row in the tree's client coordinates.
  ui::Point Label(ui::TreeItem item) const {
    ui::Rect label;
    EXPECT_TRUE(tree.GetItemRect(item, label, true)) << item << " exists " << tree.ItemExists(item);
    // Three pixels inside the left edge and halfway down the row, so the point is on the label
    // however short the name is.
    return ui::Point{label.left + 3, (label.top + label.bottom) / 2};
  }
  // A point in the same row but 30 pixels past the end of the label, so it hits neither the label
  // nor the icon.
  ui::Point RightOf(ui::TreeItem item) const {
    ui::Rect label;
    EXPECT_TRUE(tree.GetItemRect(item, label, true));
    return ui::Point{label.right + 30, (label.top + label.bottom) / 2};
  }
  ui::Point Button(ui::TreeItem item) const {
    const ui::Rect icon = tree.GetItemIconRect(item);
    const ui::Point label = Label(item);
    // The expand button stands left of the icon, so the point is taken 12 pixels before the icon's
    // left edge, at the height of the label.
    return ui::Point{icon.left - 12, label.y};
  }

  // Members are destroyed from the bottom up: the tree goes first, then the pane, then the
  // registry. The nodes thus outlive the tree items that hold their addresses.
  CDeviceMng registry;
  Pane pane;
  RecordingTree tree;
  CIDevice* root = nullptr;
  CIDevice* empty = nullptr;
  CIDevice* camera = nullptr;
  // Does not own the nodes. It runs in step with channelItems: index 0 is "Gate-1", 1 is "Gate-2"
  // and 2 is "Lost".
  std::vector<CIDevice*> channels;
  ui::TreeItem rootItem = 0, emptyItem = 0, cameraItem = 0;
  std::vector<ui::TreeItem> channelItems;
};

using Calls = std::vector<std::string>;

TEST(BaseTree, CreatesTheTreeThenInitialisesIt) {
  Pane pane;
  ASSERT_TRUE(pane.Create("", ui::WS_POPUP, {0, 0, 100, 100}, nullptr));
  RecordingTree tree;
  EXPECT_EQ(tree.CreateTree(252, &pane), 1);
  EXPECT_EQ(tree.GetDlgCtrlID(), 252);
  const ui::DWORD style = tree.GetStyle();
  for (ui::DWORD bit : {ui::WS_CHILD, ui::WS_VISIBLE, ui::WS_BORDER, ui::TVS_HASBUTTONS, ui::TVS_HASLINES,
                        ui::TVS_LINESATROOT, ui::TVS_SHOWSELALWAYS}) {
    EXPECT_TRUE((style & bit) == bit) << bit;
  }
  const ui::TreeItem old = tree.InsertItem("Device List");
  // A selection made by code, without any click, sets the hit item as well.
  tree.SelectItem(old);
  EXPECT_EQ(tree.GetHitItem(), old);
  EXPECT_EQ(tree.CreateTree(253, &pane), 1);  // made again, empty
  EXPECT_EQ(tree.GetDlgCtrlID(), 253);
  EXPECT_EQ(tree.GetCount(), 0);
  EXPECT_EQ(tree.GetHitItem(), 0);
  // The "Device List" item carries no node, so selecting it is recorded as "sel:none". With such
  // entries taken out, one "init" for each successful CreateTree has to remain.
  tree.calls.erase(std::remove(tree.calls.begin(), tree.calls.end(), "sel:none"), tree.calls.end());
  EXPECT_EQ(tree.calls, (Calls{"init", "init"}));
  RecordingTree orphan;
  EXPECT_EQ(orphan.CreateTree(252, nullptr), 0);  // a child needs its parent
}

TEST(BaseTree, ClickDoubleClickAndRightClickRunTheirHooksInOrder) {
  DeviceTree t;
  ui::testing::ClickAt(t.tree, t.Label(t.cameraItem));
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate", "click:Gate"}));
  EXPECT_EQ(t.tree.GetHitNode(), t.camera);
  EXPECT_EQ(t.tree.GetHitItem(), t.cameraItem);

  ui::testing::ClickAt(t.tree, t.Label(t.cameraItem));  // already selected: no selection change
  EXPECT_EQ(t.tree.Take(), (Calls{"click:Gate"}));

  ui::testing::DoubleClickAt(t.tree, t.Label(t.channelItems[0]));
  // The first press of the pair selects and clicks, and the second adds only the double click:
  // there is no second "click:Gate-1".
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate-1", "click:Gate-1", "dblclk:Gate-1"}));
  EXPECT_EQ(t.tree.GetHitNode(), t.channels[0]);

  // A right click on an item that is not selected selects it first.
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONDOWN, t.Label(t.channelItems[1]));
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONUP, t.Label(t.channelItems[1]));
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate-2", "menu:Gate-2"}));
  EXPECT_EQ(t.tree.GetSelectedItem(), t.channelItems[1]);
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONDOWN, t.Label(t.channelItems[1]));
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONUP, t.Label(t.channelItems[1]));
  EXPECT_EQ(t.tree.Take(), (Calls{"menu:Gate-2"}));
  // Anywhere else the menu hook runs with no node.
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONDOWN, ui::Point{100, 370});
  // The point is below the last row. The selected channel stays selected, so no "sel:" entry comes
  // with the menu call.
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONUP, ui::Point{100, 370});
  EXPECT_EQ(t.tree.Take(), (Calls{"menu:none"}));
}

TEST(BaseTree, OnlyTheIconOrLabelCountsAsAClickOnTheItem) {
  DeviceTree t;
  // The expand button: selected on the press, then the selection goes; the
  // branch folds, and the click hook does not run.
  ASSERT_TRUE(t.tree.IsExpanded(t.cameraItem));
  ui::testing::ClickAt(t.tree, t.Button(t.cameraItem));
  // The selection is cleared again without a "sel:none" entry, so a listener to OnSelChanged hears
  // only of Gate.
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate"}));
  EXPECT_EQ(t.tree.GetSelectedItem(), 0);
  EXPECT_EQ(t.tree.GetHitNode(), nullptr);
  EXPECT_FALSE(t.tree.IsExpanded(t.cameraItem));
  // Unfolds the branch again, because the steps below need the rows of the channels.
  t.tree.Expand(t.cameraItem, ui::TVE_EXPAND);

  // Right of the label: the same.
  ui::testing::ClickAt(t.tree, t.RightOf(t.channelItems[0]));
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate-1"}));
  EXPECT_EQ(t.tree.GetSelectedItem(), 0);

  // The icon counts.
  const ui::Rect icon = t.tree.GetItemIconRect(t.channelItems[0]);
  ui::testing::ClickAt(t.tree, ui::Point{icon.left + 8, icon.top + 8});
  // The step before left nothing selected, which is why "sel:Gate-1" is expected again ahead of
  // the click.
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate-1", "click:Gate-1"}));

  // Below the last item the press is ignored altogether.
  ui::testing::ClickAt(t.tree, ui::Point{60, 370});
  EXPECT_TRUE(t.tree.Take().empty());
  EXPECT_EQ(t.tree.GetSelectedItem(), t.channelItems[0]);

  // A double click right of a label runs no hook and forgets the node.
  ui::testing::Mouse(t.tree, ui::WM_LBUTTONDBLCLK, t.RightOf(t.channelItems[1]));
  ui::testing::Mouse(t.tree, ui::WM_LBUTTONUP, t.RightOf(t.channelItems[1]));
  // rfind with position 0 returns 0 only if the text starts with "dblclk". Other hooks, such as a
  // selection change, are allowed here.
  for (const std::string& call : t.tree.Take()) EXPECT_NE(call.rfind("dblclk", 0), 0u) << call;
  EXPECT_EQ(t.tree.GetHitNode(), nullptr);
}

TEST(BaseTree, CommandsCarryTheNodeOfTheLastClickWhileItsItemLives) {
  DeviceTree t;
  // The real path: a context menu tracked with the tree as owner.
  t.tree.menuOnRightClick = true;
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONDOWN, t.Label(t.cameraItem));
  ui::testing::Mouse(t.tree, ui::WM_RBUTTONUP, t.Label(t.cameraItem));
  // Shows the whole chain: the press selects, the hook records the menu and tracks it, and the
  // command arrives last with the node that was clicked.
  EXPECT_EQ(t.tree.Take(), (Calls{"sel:Gate", "menu:Gate", "cmd:32801:Gate"}));
  t.tree.menuOnRightClick = false;

  // The clicked item is deleted: it is forgotten (the selection, and with it
  // the hit item, moves on to a live item), so no command reads its node.
  ui::testing::ClickAt(t.tree, t.Label(t.channelItems[1]));
  t.tree.Take();
  t.tree.DeleteItem(t.channelItems[1]);
  EXPECT_NE(t.tree.GetHitItem(), t.channelItems[1]);
  EXPECT_NE(t.tree.GetHitNode(), t.channels[1]);
  // Which item the selection moves to is left open. The hit item only has to be none or one that
  // still exists.
  EXPECT_TRUE(t.tree.GetHitItem() == 0 || t.tree.ItemExists(t.tree.GetHitItem()));
  EXPECT_GT(t.pane.deletions, 0);  // the pane hears of deletions too
  // Sent straight to the tree in the form of a menu choice, with the command id in the low word
  // and zero in the high word. The hook has run by the time SendMessage returns.
  t.tree.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(kMenuView, 0), 0);
  EXPECT_NE(t.tree.Take().back(), "cmd:32801:Gate-2");

  // A branch goes with its nodes (deleted by the registry) while one of them
  // was clicked: the command that follows reads no deleted node.
  SetRegistryGlobals(&t.registry, nullptr);
  ui::testing::ClickAt(t.tree, t.Label(t.channelItems[0]));
  t.tree.Take();
  t.tree.DeleteChildren(t.cameraItem);
  EXPECT_FALSE(t.tree.ItemHasChildren(t.cameraItem));
  t.tree.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(kMenuView, 0), 0);
  const std::string last = t.tree.Take().back();
  // After the channels have gone, the selection may rest on nothing, on their parent Gate or on
  // Gate's sibling Empty. Any of these will do, as none is a deleted channel.
  EXPECT_TRUE(last == "cmd:32801:none" || last == "cmd:32801:Gate" || last == "cmd:32801:Empty") << last;

  // An empty tree gives no node either.
  ui::testing::ClickAt(t.tree, t.Label(t.cameraItem));
  t.tree.Take();
  t.tree.DeleteAllItems();
  t.tree.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(kMenuView, 0), 0);
  EXPECT_EQ(t.tree.Take().back(), "cmd:32801:none");
}

TEST(BaseTree, DeleteAllRemovesEveryNodeFromTheRegistryChildrenFirst) {
  std::vector<std::string> deleted;
  g_deleted = &deleted;
  {
    // The inner block ends the scene while the vector still exists and g_deleted still points to
    // it, so nodes that die with the registry can write their names too.
    DeviceTree t;
    SetRegistryGlobals(&t.registry, nullptr);
    // The UIDs are copied now because the nodes cannot be asked for them once DeleteAll has run.
    const int cameraUid = t.camera->GetNodeUID();
    const int channelUid = t.channels[0]->GetNodeUID();
    ui::testing::ClickAt(t.tree, t.Label(t.channelItems[0]));
    t.tree.DeleteAll();
    EXPECT_EQ(t.tree.GetCount(), 0);
    EXPECT_EQ(t.tree.GetHitNode(), nullptr);
    EXPECT_EQ(t.registry.FindDevice(cameraUid), nullptr);
    EXPECT_EQ(t.registry.FindDevice(channelUid), nullptr);
    // 1 is the record id of "Root", which is the parent id of "Empty".
    EXPECT_EQ(t.registry.HasChildArea(1), 0);
    // A branch is emptied before its own node goes: the three channels, then Gate, then its
    // sibling Empty, and Root last. A parent deleted earlier would change this order.
    EXPECT_EQ(deleted, (std::vector<std::string>{"Gate-1", "Gate-2", "Lost", "Gate", "Empty", "Root"}));
  }
  g_deleted = nullptr;
}

TEST(BaseTree, ThePictureKeepsItsItemsTonedAndLeavesItsWhiteOut) {
  ui::Bitmap picture = ui::Bitmap::Create(4, 1, ui::RGB(255, 255, 255));
  picture.SetPixel(1, 0, ui::RGB(0, 0, 0));
  picture.SetPixel(2, 0, ui::RGB(255, 0, 255));
  picture.SetPixel(3, 0, ui::RGB(10, 36, 106));
  TBaseTree::TonePicture(picture);
  EXPECT_EQ(picture.GetPixel(0, 0), ui::RGB(255, 255, 255));
  EXPECT_EQ(picture.GetPixel(1, 0), ui::RGB(0, 0, 0));
  EXPECT_EQ(picture.GetPixel(2, 0), ui::RGB(205, 0, 207));
  // The toned values fit a bitwise AND on each channel: 10 & 205 = 8 and 106 & 207 = 74, with 205
  // and 207 taken from the magenta pixel above. Pure white is the exception and stays as it is.
  EXPECT_EQ(picture.GetPixel(3, 0), ui::RGB(8, 4, 74));

  DeviceTree t;
  t.tree.SelectItem(t.cameraItem);
  const ui::Bitmap shown = ui::testing::Render(t.pane);
  EXPECT_EQ(shown.GetPixel(120, 360), kGround);  // the pane behind the empty part
  ui::Rect row;
  ASSERT_TRUE(t.tree.GetItemRect(t.cameraItem, row, true));
  // A point near the corner of the selected label, away from the letters, so that it shows the
  // plain selection colour.
  ui::Point corner{row.right - 2, row.top + 1};
  // The pane is a borderless popup at the screen's origin, so screen coordinates are also the
  // coordinates in the rendered picture.
  t.tree.ClientToScreen(corner);
  EXPECT_EQ(shown.GetPixel(corner.x, corner.y), ui::RGB(8, 4, 74));  // the selection, toned
}

// The preview grid's stand-in: 2 x 2 windows over its area above the 38-pixel bar.
struct Grid : ui::Window, CChannelDropTarget {
  // Both drop messages carry the dragged thing in the first parameter and the window index in the
  // second. Each kind gets its own list, so a test can see which message was posted.
  Grid() {
    MapMessage(WM_DROP_CHANNEL, [this](ui::WPARAM channel, ui::LPARAM index) {
      drops.emplace_back(reinterpret_cast<CIDevice*>(channel), static_cast<int>(index));
      return ui::LRESULT{0};
    });
    MapMessage(WM_DROP_P2PDEVICE, [this](ui::WPARAM device, ui::LPARAM index) {
      cloudDrops.emplace_back(static_cast<std::intptr_t>(device), static_cast<int>(index));
      return ui::LRESULT{0};
    });
  }
  ui::Window* GetDropWindow() const override { return const_cast<Grid*>(this); }
  // Halves the whole window, bar included. With the grid at 400 to 800 by 0 to 338, the point
  // (700, 250) gives 300 * 2 / 400 = 1 and 250 * 2 / 338 = 1, so 1 + 2 * 1 = 3. The point (450,
  // 320) gives 0 + 2 * 1 = 2. The Contains check has to come first, or points outside would get an
  // index too.
  int WindowIndexFromPoint(ui::Point screen) const override {
    if (refuse) return -1;
    const ui::Rect r = GetWindowRect();
    if (!r.Contains(screen)) return -1;
    return (screen.x - r.left) * 2 / r.Width() + 2 * ((screen.y - r.top) * 2 / r.Height());
  }
  // When set, the grid reports no window for any point, even one that lies over it.
  bool refuse = false;
  std::vector<std::pair<CIDevice*, int>> drops;
  std::vector<std::pair<std::intptr_t, int>> cloudDrops;
};

struct DragScene {
  DragScene() {
    // The grid starts at x = 400, clear of the pane that ends at 260. A release at x = 100 is thus
    // over the tree and one at x = 850 is past the grid.
    EXPECT_TRUE(grid.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {400, 0, 800, 338}, nullptr));
    t.tree.SetDropTarget(&grid);
  }
  // A point of the screen in the tree's client coordinates.
  ui::Point InTree(ui::Point screen) const {
    t.tree.ScreenToClient(screen);
    return screen;
  }
  // Presses on the item, waits `waitMs`, moves far enough to drag, then to
  // `screen` and releases there.
  void DragTo(ui::TreeItem item, ui::Point screen, std::int64_t waitMs = 20, ui::StandardCursor* cursor = nullptr) {
    const ui::Point start = t.Label(item);
    ui::testing::Mouse(t.tree, ui::WM_LBUTTONDOWN, start);
    // Only the fake clock moves, so the time between press and move is exact and the test does not
    // have to sleep.
    clock.AdvanceMs(waitMs);
    ui::testing::Mouse(t.tree, ui::WM_MOUSEMOVE, ui::Point{start.x + 12, start.y + 6}, ui::MK_LBUTTON);
    // Has to be read before the release, which ends the drag.
    dragged = t.tree.IsDragging();
    ui::testing::Mouse(t.tree, ui::WM_MOUSEMOVE, InTree(screen), ui::MK_LBUTTON);
    // Sampled while the button is still down over the target, since this is the cursor that tells
    // the user whether a drop is taken.
    if (cursor != nullptr) *cursor = ui::CurrentCursor().Shape();
    ui::testing::Mouse(t.tree, ui::WM_LBUTTONUP, InTree(screen));
    // The drop is posted, so the grid records it only once the queue has been run.
    ui::testing::Pump();
  }
  // The clock and its installation stand before the tree, so the tree lives entirely under the
  // fake clock and the real one comes back only after it is gone.
  platform::sys::FakeClock clock{0, 1000};
  platform::sys::ScopedProcessClock installed{clock};
  DeviceTree t;
  Grid grid;
  bool dragged = false;
};

TEST(BaseTree, DraggingAChannelOntoTheGridPostsTheDropWithTheWindowIndex) {
  DragScene s;
  // Starts as a shape that the drag is not expected to show, so a cursor that was never read
  // cannot pass the check.
  ui::StandardCursor cursor = ui::StandardCursor::Wait;
  s.DragTo(s.t.channelItems[0], ui::Point{700, 250}, 20, &cursor);
  EXPECT_TRUE(s.dragged);
  EXPECT_EQ(cursor, ui::StandardCursor::Arrow);
  EXPECT_FALSE(s.t.tree.IsDragging());
  EXPECT_FALSE(ui::DragImage::IsDragging());
  EXPECT_EQ(s.grid.drops, (std::vector<std::pair<CIDevice*, int>>{{s.t.channels[0], 3}}));

  // The bottom bar shows that no drop is taken there, yet a release there drops.
  s.grid.drops.clear();
  s.DragTo(s.t.channelItems[1], ui::Point{450, 320}, 20, &cursor);
  EXPECT_EQ(cursor, ui::StandardCursor::No);
  // At y = 320 the point is in the bottom 38 pixels of the 338. That changes the cursor only: the
  // index still comes from WindowIndexFromPoint, here 2.
  EXPECT_EQ(s.grid.drops, (std::vector<std::pair<CIDevice*, int>>{{s.t.channels[1], 2}}));
}

TEST(BaseTree, NoDragTooSoonOrForABranchAndNoDropOfAnythingButALiveChannel) {
  DragScene s;
  s.DragTo(s.t.channelItems[0], ui::Point{700, 100}, 5);  // within 10 ms of the press
  EXPECT_FALSE(s.dragged);
  s.DragTo(s.t.cameraItem, ui::Point{700, 100});  // an item with children
  EXPECT_FALSE(s.dragged);
  EXPECT_TRUE(s.grid.drops.empty());

  ui::StandardCursor cursor = ui::StandardCursor::Wait;
  s.DragTo(s.t.channelItems[2], ui::Point{700, 100}, 20, &cursor);  // a lost channel (image 7)
  EXPECT_TRUE(s.dragged);
  EXPECT_EQ(cursor, ui::StandardCursor::No);
  s.DragTo(s.t.emptyItem, ui::Point{700, 100});  // an area without children
  EXPECT_TRUE(s.dragged);
  s.DragTo(s.t.channelItems[0], ui::Point{100, 100});  // released over the tree
  s.DragTo(s.t.channelItems[0], ui::Point{850, 100});  // beside the grid
  s.grid.refuse = true;
  s.DragTo(s.t.channelItems[0], ui::Point{700, 100});  // the grid finds no window
  // One check for the five drags since the last one: the lost channel, the area, the release over
  // the tree, the one beside the grid and the refused one. The list is not cleared in between.
  EXPECT_TRUE(s.grid.drops.empty());

  s.t.tree.SetDragEnabled(false);
  // The grid accepts drops again, so only the switch in the tree can be what stops this drag.
  s.grid.refuse = false;
  s.DragTo(s.t.channelItems[0], ui::Point{700, 100});
  EXPECT_FALSE(s.dragged);
  EXPECT_TRUE(s.grid.drops.empty());
}

// The cloud device list's tree: devices as item data (stand-in values),
// online (image 4) and offline (image 7).
struct CloudDragScene {
  CloudDragScene() {
    BuildTreeImageList();
    EXPECT_TRUE(pane.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 260, 400}, nullptr));
    EXPECT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::TVS_SHOWSELALWAYS, {0, 0, 250, 390}, &pane, 16188));
    tree.SetImageList(g_TreeImageList);
    for (int i = 0; i < 3; ++i) {
      items.push_back(tree.InsertItem("cloud-" + std::to_string(i), i == 2 ? 7 : 4, i == 2 ? 7 : 4, ui::TVI_ROOT));
      // The data are the numbers 0x1000 to 0x1002, so a recorded drop can be traced back to its
      // item.
      tree.SetItemData(items.back(), 0x1000 + i);
    }
    EXPECT_TRUE(grid.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {400, 0, 800, 338}, nullptr));
    tree.SetDropTarget(&grid);
  }
  ui::Point InTree(ui::Point screen) const {
    tree.ScreenToClient(screen);
    return screen;
  }
  // Works like DragScene::DragTo, but with a default wait of 10 ms, the shortest one that the
  // cases below expect to start a drag.
  void DragTo(ui::TreeItem item, ui::Point screen, std::int64_t waitMs = 10, ui::StandardCursor* cursor = nullptr) {
    ui::Rect row;
    ASSERT_TRUE(tree.GetItemRect(item, row, true));
    const ui::Point start{row.left + 4, (row.top + row.bottom) / 2};
    ui::testing::Mouse(tree, ui::WM_LBUTTONDOWN, start);
    clock.AdvanceMs(waitMs);
    ui::testing::Mouse(tree, ui::WM_MOUSEMOVE, ui::Point{start.x + 12, start.y + 6}, ui::MK_LBUTTON);
    dragged = tree.IsDragging();
    ui::testing::Mouse(tree, ui::WM_MOUSEMOVE, InTree(screen), ui::MK_LBUTTON);
    if (cursor != nullptr) *cursor = ui::CurrentCursor().Shape();
    ui::testing::Mouse(tree, ui::WM_LBUTTONUP, InTree(screen));
    ui::testing::Pump();
  }
  platform::sys::FakeClock clock{0, 1000};
  platform::sys::ScopedProcessClock installed{clock};
  ui::Window pane;
  CDragTreeCtrl tree;
  std::vector<ui::TreeItem> items;
  Grid grid;
  bool dragged = false;
};

TEST(CloudDrag, ADeviceDraggedOntoTheGridIsPostedWithTheWindowIndexUnderTheCursor) {
  CloudDragScene s;
  using Drops = std::vector<std::pair<std::intptr_t, int>>;
  struct Case {
    const char* what;
    int item;
    ui::Point release;
    std::int64_t waitMs;
    bool drags;
    ui::StandardCursor cursor;
    Drops drops;
  };
  // The indexes follow from WindowIndexFromPoint: (700, 250) is 3, (450, 320) is 2 and (700, 100)
  // is 1. Unlike a lost channel in TBaseTree, an offline device with image 7 is still dropped
  // here, although the cursor says no.
  const Case cases[] = {
      {"10 ms after the press, onto window 3", 0, {700, 250}, 10, true, ui::StandardCursor::Arrow, {{0x1000, 3}}},
      {"5 ms after the press: no drag", 1, {700, 250}, 5, false, ui::StandardCursor::Arrow, {}},
      {"onto the bottom bar: no-entry, yet dropped", 1, {450, 320}, 10, true, ui::StandardCursor::No, {{0x1001, 2}}},
      {"an offline device: no-entry, yet dropped", 2, {700, 100}, 10, true, ui::StandardCursor::No, {{0x1002, 1}}},
      {"released over the tree", 0, {100, 100}, 10, true, ui::StandardCursor::No, {}},
      {"released beside the grid", 0, {850, 100}, 10, true, ui::StandardCursor::No, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one scene, so the drops of the case before have to be cleared.
    s.grid.cloudDrops.clear();
    ui::StandardCursor cursor = ui::StandardCursor::Wait;
    s.DragTo(s.items[static_cast<std::size_t>(c.item)], c.release, c.waitMs, &cursor);
    EXPECT_EQ(s.dragged, c.drags);
    // Without a drag the tree is not expected to set a cursor, so the case's value is not
    // compared.
    if (c.drags) {
      EXPECT_EQ(cursor, c.cursor);
    }
    EXPECT_FALSE(s.tree.IsDragging());
    EXPECT_FALSE(ui::DragImage::IsDragging());
    EXPECT_EQ(s.grid.cloudDrops, c.drops);
    // This tree reports through WM_DROP_P2PDEVICE, so nothing may turn up in the list of channel
    // drops.
    EXPECT_TRUE(s.grid.drops.empty());
  }
  // The grid finds no window: nothing.
  s.grid.refuse = true;
  s.grid.cloudDrops.clear();
  s.DragTo(s.items[0], ui::Point{700, 100});
  EXPECT_TRUE(s.grid.cloudDrops.empty());
}

TEST(CloudDrag, APressOutsideAnyItemDoesNothingAndADeletedCurrentItemIsForgotten) {
  CloudDragScene s;
  s.tree.SelectItem(s.items[1]);
  ui::testing::Mouse(s.tree, ui::WM_LBUTTONDOWN, ui::Point{100, 300});
  ui::testing::Mouse(s.tree, ui::WM_LBUTTONUP, ui::Point{100, 300});
  // The press at y = 300 is below the three rows. It must neither select anything nor clear what
  // was selected.
  EXPECT_EQ(s.tree.GetSelectedItem(), s.items[1]);
  s.tree.SetCurrentItem(s.items[1]);
  EXPECT_EQ(s.tree.GetCurrentData(), 0x1001);
  s.tree.DeleteItem(s.items[1]);
  // Deleting the item resets the current item to 0. The data then reads as 0 too, instead of being
  // looked up through an item that no longer exists.
  EXPECT_EQ(s.tree.GetCurrentItem(), 0);
  EXPECT_EQ(s.tree.GetCurrentData(), 0);
}

}  // namespace base_tree_test_cpp
}  // namespace
