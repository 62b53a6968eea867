// The device tree's menus by real right-clicks and their commands chosen with
// the mouse: which items each node kind, operator level and parent offers,
// the right and the confirmation, the deletes of areas and cameras whose
// channels play camsim video (windows, map icons and pop-ups let go, rows and
// nodes gone, or with a refused write all of it kept), closing a preview that
// records by schedule, the automatic scan, area preview and the web page.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/MyMenu.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/base/UserRights.h"
#include "platform/ui/Application.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using Texts = std::vector<std::string>;

// Each item of a tracked menu: its text, and whether it is greyed or checked.
Texts MenuItems(const ui::PopupMenu::Tracking& t) {
  Texts items;
  for (const ui::PopupMenu::Item& item : t.Menu().Items()) {
    const auto* data = reinterpret_cast<const MenuItemData*>(item.itemData);
    std::string text = data != nullptr ? (data->kind == MenuItemData::kSeparator ? "---" : data->text) : "?";
    if (item.flags & ui::MF_GRAYED) text += " (grey)";
    if (item.flags & ui::MF_CHECKED) text += " (checked)";
    items.push_back(text);
  }
  return items;
}

// Root (top level) > camera Gate (channels Gate-1, Gate-2) and area Yard >
// camera Yard cam (channel Yard-1) and the empty area Shed.
class TreeCommands : public ManageTest {
 protected:
  void Build(const std::string& gateIp = "127.0.0.1", int gatePort = 1, int yardPort = 1) {
    root_id = InsertArea("Root", 0);
    yard_id = InsertArea("Yard", root_id);
    shed_id = InsertArea("Shed", yard_id);
    gate = InsertCamera(root_id, "Gate", gateIp, gatePort, 8080);
    yardCam = InsertCamera(yard_id, "Yard cam", gateIp, yardPort, 8081);
    gate1 = InsertChannel(gate, 1, "Gate-1", 1, /*schedule*/ 2);
    gate2 = InsertChannel(gate, 2, "Gate-2", 0);
    yard1 = InsertChannel(yardCam, 1, "Yard-1");
    gateIcon = InsertIcon(gate1, gate);
    yardIcon = InsertIcon(yard1, yardCam);
    MakeTree();
  }
  Texts MenuOf(const std::string& name) {
    Texts items;
    RightClickWithMenu(ItemNamed(name), [&](ui::PopupMenu::Tracking& t) { items = MenuItems(t); });
    return items;
  }
  std::string Dev(const std::string& key) const { return app_->GetString("IDD_DLG_DEV", key); }

  int root_id = 0, yard_id = 0, shed_id = 0, gate = 0, yardCam = 0, gate1 = 0, gate2 = 0, yard1 = 0, gateIcon = 0,
      yardIcon = 0;
};

TEST_F(TreeCommands, EachNodeKindOffersItsItemsByLevelParentAndPreview) {
  for (int language : {kChinese, kEnglish}) {
    SCOPED_TRACE(language);
    app_->SetLanguage(language);
    if (!tree_.IsWindow()) Build();
    const std::string start = Msg("IDS_START_PREVIEW"), close = Msg("IDS_CLOSE_PREVIEW");
    const std::string property = Dev("ID_MENU_PROPERTY");
    ASSERT_FALSE(start.empty());
    // A channel that plays nowhere: close greyed. On the main stream in a
    // window: start checked and greyed. On the sub stream: both offered.
    EXPECT_EQ(MenuOf("Gate-1"), (Texts{start, close + " (grey)", "---", property}));
    NodeNamed("Gate-2")->SetPlayWndIndex(4);
    EXPECT_EQ(MenuOf("Gate-2"), (Texts{start + " (grey) (checked)", close, "---", property}));
    NodeNamed("Gate-1")->SetPlayWndIndex(5);
    EXPECT_EQ(MenuOf("Gate-1"), (Texts{start, close, "---", property}));
    NodeNamed("Gate-1")->SetPlayWndIndex(-1);
    NodeNamed("Gate-2")->SetPlayWndIndex(-1);

    // Cameras: delete only for an administrator.
    const Texts camera{Dev("ID_MENU_OPENWEB"), Dev("ID_MENU_REMOTE_CONFIG"), property};
    Texts admin = camera;
    admin.push_back(Dev("ID_MENU_DELDEVICE"));
    EXPECT_EQ(MenuOf("Gate"), admin);
    app_->signedIn.userLevel = USER_LEVEL_COMMON;
    EXPECT_EQ(MenuOf("Gate"), camera);
    app_->signedIn.userLevel = USER_LEVEL_ADMIN;

    // The top level scans but cannot be deleted; every other area the other way round.
    EXPECT_EQ(MenuOf("Root"), (Texts{Dev("ID_MENU_ADDREGION"), Dev("ID_MENU_MODIFYREGION"), "---",
                                     Dev("ID_MENU_ADDDEVICE"), Dev("ID_MENU_REGIONPREVIEW"), Dev("ID_MENU_AUTOSCANF")}));
    EXPECT_EQ(MenuOf("Shed"), (Texts{Dev("ID_MENU_ADDREGION"), Dev("ID_MENU_MODIFYREGION"), Dev("ID_MENU_DELREGION"),
                                     "---", Dev("ID_MENU_ADDDEVICE"), Dev("ID_MENU_REGIONPREVIEW")}));
  }
  // A right-click beside every item shows no menu.
  int tracked = 0;
  ui::PopupMenu::SetTrackHook([&](ui::PopupMenu::Tracking& t) {
    ++tracked;
    t.Dismiss();
  });
  ui::testing::Mouse(tree_, ui::WM_RBUTTONDOWN, ui::Point{100, 400});
  ui::testing::Mouse(tree_, ui::WM_RBUTTONUP, ui::Point{100, 400});
  ui::PopupMenu::SetTrackHook(nullptr);
  EXPECT_EQ(tracked, 0);
}

TEST_F(TreeCommands, WithoutTheRightOrAtCancelNothingChanges) {
  Build();
  ui::testing::ModalScript dialogs;
  app_->signedIn.userRight = RIGHT_ALL & ~RIGHT_DEVICEMGR;
  const State before = Snapshot();
  struct Case {
    const char* node;
    int command;
  };
  const Case guarded[] = {
      {"Root", ID_DEVTREE_ADDAREA},  {"Yard", ID_DEVTREE_MODIFYAREA}, {"Yard", ID_DEVTREE_DELAREA},
      {"Root", ID_DEVTREE_ADDDEVICE}, {"Root", ID_DEVTREE_AUTOSCAN},  {"Gate", ID_DEVTREE_DEVPROPERTY},
      {"Gate", ID_DEVTREE_DELDEVICE}, {"Gate-1", ID_DEVTREE_CHPROPERTY},
  };
  for (const Case& c : guarded) {
    SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.command));
    const std::size_t asked = boxes_->Asked().size();
    ChooseFromMenu(ItemNamed(c.node), c.command);
    ASSERT_EQ(boxes_->Asked().size(), asked + 1);
    EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_NO_RIGHT"));
    EXPECT_EQ(boxes_->Asked().back().caption, app_->GetString("SYS_STRING", "MB_CAPTION_TIPS"));
    EXPECT_EQ(boxes_->Asked().back().mode, ui::MB_MODE_OK);
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_TRUE(dialogs.Runs().empty());
  EXPECT_TRUE(host_.lanSearches.empty());

  // With the right, Cancel at the question keeps both.
  app_->signedIn.userRight = RIGHT_ALL;
  for (const Case& c : {Case{"Yard", ID_DEVTREE_DELAREA}, Case{"Gate", ID_DEVTREE_DELDEVICE}}) {
    boxes_->Answer(ui::IDCANCEL);
    ChooseFromMenu(ItemNamed(c.node), c.command);
    EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_SURE_DEL"));
    EXPECT_EQ(boxes_->Asked().back().mode, ui::MB_MODE_OKCANCEL);
    EXPECT_EQ(Snapshot(), before);
  }
  // Remote configuration does nothing.
  ChooseFromMenu(ItemNamed("Gate"), ID_DEVTREE_REMOTECONFIG);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(grid_.calls.empty());
}

// The same branch with camsim cameras whose channels play.
class TreeDeletes : public TreeCommands {
 protected:
  void SetUp() override {
    TreeCommands::SetUp();
    StartDeviceLibrary();
    gateCamera_ = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.1", 2));
    yardCamera_ = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.1", 1));
    Build("127.0.0.1", gateCamera_->DevicePort(), yardCamera_->DevicePort());
  }
  // Plays the channel in the window and waits for its frames.
  void Play(const std::string& name, int window) {
    grid_.Play(window).StartPreview(NodeNamed(name));
    ASSERT_NE(grid_.Play(window).Sink().WaitFrames(2), nullptr) << name;
  }
  std::unique_ptr<camsim::Camera> gateCamera_, yardCamera_;
};

TEST_F(TreeDeletes, DeletingAnAreaLetsGoOfItsPlayingChannelsThenRemovesRowsNodesAndItems) {
  Play("Gate-1", 0);
  Play("Yard-1", 1);
  host_.popups = {0, yard1, 0, 0};
  CIDevice* yardChannel = NodeNamed("Yard-1");
  const int yardUid = yardChannel->GetNodeUID();
  const int yardCamUid = NodeNamed("Yard cam")->GetNodeUID();

  ChooseFromMenu(ItemNamed("Yard"), ID_DEVTREE_DELAREA);
  EXPECT_EQ(boxes_->Asked().back().text, Msg("IDS_SURE_DEL"));
  // The area's channel let go of its window, icon and pop-up; the other plays on.
  EXPECT_EQ(grid_.Play(1).GetChannel(), nullptr);
  EXPECT_EQ(grid_.Play(0).GetChannel(), NodeNamed("Gate-1"));
  EXPECT_EQ(host_.deletedIcons, std::vector<int>{yardIcon});
  EXPECT_EQ(host_.closedPopups, std::vector<int>{1});
  EXPECT_EQ(registry_.FindDevice(yardUid), nullptr);
  EXPECT_EQ(registry_.FindDevice(yardCamUid), nullptr);
  EXPECT_EQ(registry_.HasChildArea(yard_id), 0);
  EXPECT_EQ(ItemNamed("Yard"), 0);
  EXPECT_EQ(ItemNamed("Shed"), 0);
  EXPECT_EQ(tree_.GetHitNode(), nullptr);
  // The rows below the area went; the rest stayed.
  EXPECT_EQ(DbCountRows("AreaMng"), 1);
  EXPECT_EQ(DbCountRows("DevMng"), 1);
  EXPECT_EQ(DbCountRows("ChannelMng"), 2);
  EXPECT_EQ(DbCountRows("MapIconMng"), 1);
  EXPECT_TRUE(yardCamera_->WaitUntil([&] { return yardCamera_->Sessions() == 0; }, std::chrono::seconds(5)));
  const int frames = grid_.Play(0).Sink().Count();
  EXPECT_NE(grid_.Play(0).Sink().WaitFrames(frames + 2), nullptr) << "the other channel plays on";
}

TEST_F(TreeDeletes, DeletingACameraLetsGoOfItsChannelsAndItsParentBecomesCurrent) {
  Play("Gate-1", 2);
  Play("Gate-2", 3);
  host_.popups = {0, 0, gate2, 0};
  ChooseFromMenu(ItemNamed("Gate"), ID_DEVTREE_DELDEVICE);
  EXPECT_EQ(grid_.PlayingCount(), 0);
  EXPECT_EQ(host_.deletedIcons, std::vector<int>{gateIcon});
  EXPECT_EQ(host_.closedPopups, std::vector<int>{2});
  EXPECT_EQ(ItemNamed("Gate"), 0);
  EXPECT_EQ(tree_.GetHitNode(), NodeNamed("Root"));
  CDeviceMng::NodeList nodes;
  registry_.GetDevicesByType(NODE_TYPE_CHANNEL, nodes);
  EXPECT_EQ(nodes.size(), 1u);  // Yard-1
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM DevMng WHERE DevID = ?", {gate}).RowCount(), 0u);
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM ChannelMng WHERE DevID = ?", {gate}).RowCount(), 0u);
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM MapIconMng WHERE DevID = ?", {gate}).RowCount(), 0u);
  EXPECT_TRUE(gateCamera_->WaitUntil([&] { return gateCamera_->Sessions() == 0; }, std::chrono::seconds(5)));
}

TEST_F(TreeDeletes, ARefusedDeleteOrScanKeepsRowsNodesItemsAndVideo) {
  Play("Yard-1", 0);
  RefuseWrites("ChannelMng", "DELETE");
  const State before = Snapshot();
  const int logins = yardCamera_->LoginsAccepted();
  for (const auto& [node, command] : {std::pair{"Yard", ID_DEVTREE_DELAREA}, std::pair{"Yard cam", ID_DEVTREE_DELDEVICE},
                                      std::pair{"Root", ID_DEVTREE_AUTOSCAN}}) {
    SCOPED_TRACE(node);
    const std::size_t asked = boxes_->Asked().size();
    ChooseFromMenu(ItemNamed(node), command);
    ASSERT_GT(boxes_->Asked().size(), asked);
    EXPECT_NE(boxes_->Asked().back().text.find("refused by the test"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(grid_.Play(0).GetChannel(), NodeNamed("Yard-1"));
  }
  EXPECT_TRUE(host_.lanSearches.empty());
  EXPECT_TRUE(host_.deletedIcons.empty());
  EXPECT_EQ(yardCamera_->LoginsAccepted(), logins);
}

TEST_F(TreeDeletes, ClosingAPreviewThatRecordsByScheduleKeepsTheConnection) {
  // Gate-1 has record schedule 2 and records; Gate-2 has none.
  Play("Gate-1", 0);
  Play("Gate-2", 1);
  CIDevice* scheduled = NodeNamed("Gate-1");
  ASSERT_TRUE(gateCamera_->WaitUntil([&] { return scheduled->GetConnectState() == 1; }, std::chrono::seconds(5)));
  ASSERT_EQ(engine_.ToggleRecord(scheduled), 1);
  ASSERT_TRUE(scheduled->IsRecording());

  ChooseFromMenu(ItemNamed("Gate-1"), ID_DEVTREE_CLOSEPREVIEW);
  EXPECT_EQ(grid_.calls.back(), "detach:0:Gate-1");
  EXPECT_TRUE(scheduled->IsOpen());
  EXPECT_TRUE(scheduled->IsRecording());
  EXPECT_EQ(scheduled->GetPlayWndIndex(), -1);

  ChooseFromMenu(ItemNamed("Gate-2"), ID_DEVTREE_CLOSEPREVIEW);
  EXPECT_EQ(grid_.calls.back(), "stop:1:Gate-2");
  EXPECT_FALSE(NodeNamed("Gate-2")->IsOpen());
  scheduled->StopRecord();

  // Start preview opens the channel in the selected window.
  grid_.selected = 6;
  ChooseFromMenu(ItemNamed("Gate-2"), ID_DEVTREE_STARTPREVIEW);
  EXPECT_EQ(grid_.Play(6).GetChannel(), NodeNamed("Gate-2"));
  EXPECT_NE(grid_.Play(6).Sink().WaitFrames(2), nullptr);
}

TEST_F(TreeDeletes, AutomaticScanKeepsTheTopLevelRowAndAsksTheMainWindowToSearch) {
  Play("Yard-1", 0);
  ChooseFromMenu(ItemNamed("Root"), ID_DEVTREE_AUTOSCAN);
  EXPECT_EQ(grid_.PlayingCount(), 0);
  EXPECT_EQ(DumpTables(), (Texts{"AreaMng|" + std::to_string(root_id) + "|Root|0"}));
  EXPECT_EQ(DumpItems(tree_), (Texts{"Root [0/1] 32:" + std::to_string(root_id)}));
  EXPECT_EQ(DumpRegistry(registry_), Texts{});
  EXPECT_EQ(registry_.HasChildArea(root_id), 0);
  EXPECT_TRUE(boxes_->Asked().empty()) << "no question";
  ui::testing::Pump();
  ASSERT_EQ(host_.lanSearches.size(), 1u);
  EXPECT_EQ(host_.lanSearches[0], NodeNamed("Root"));
}

TEST_F(TreeCommands, TheTopLevelAreaIsNeverDeleted) {
  Build();
  const State before = Snapshot();
  // The menu does not offer it; a command that names it anyway does nothing
  // and asks nothing.
  const Texts menu = MenuOf("Root");
  EXPECT_EQ(std::count(menu.begin(), menu.end(), Dev("ID_MENU_DELREGION")), 0);
  tree_.OnTreeCommand(ID_DEVTREE_DELAREA, NodeNamed("Root"));
  EXPECT_TRUE(boxes_->Asked().empty());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(ItemNamed("Root"), 0);
}

TEST_F(TreeCommands, AreaPreviewPlaysTheFirst64ChannelsOfTheAreasCameras) {
  const int root = InsertArea("Root", 0);
  const int only = InsertArea("Only areas", root);
  InsertArea("Inner", only);
  for (int c = 0; c < 5; ++c) {
    const int dev = InsertCamera(root, "Cam" + std::to_string(c), "127.0.0.1", 1);
    for (int n = 1; n <= 14; ++n) InsertChannel(dev, n, "C" + std::to_string(c * 14 + n));
  }
  MakeTree();
  grid_.Play(10).StartPreview(NodeNamed("C1"));
  grid_.calls.clear();

  // An area with only sub-areas plays nothing and leaves the grid as it was.
  ChooseFromMenu(ItemNamed("Only areas"), ID_DEVTREE_AREAPREVIEW);
  EXPECT_TRUE(grid_.calls.empty());
  EXPECT_EQ(grid_.Play(10).GetChannel(), NodeNamed("C1"));

  ChooseFromMenu(ItemNamed("Root"), ID_DEVTREE_AREAPREVIEW);
  EXPECT_EQ(grid_.calls.front(), "closeall");
  for (int i = 0; i < 64; ++i) EXPECT_EQ(grid_.Play(i).GetChannel(), NodeNamed("C" + std::to_string(i + 1))) << i;
  EXPECT_EQ(NodeNamed("C65")->GetPlayWndIndex(), -1);
  EXPECT_EQ(NodeNamed("C64")->GetPlayWndIndex(), 63);
}

TEST_F(TreeCommands, TheWebPageOpensOnlyForAnAddressOrAHostName) {
  Build();
  std::vector<std::string> opened;
  ui::SetShellOpenHandler([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  struct Case {
    const char* ip;
    const char* url;  // null: nothing opens
  };
  const Case cases[] = {
      {"127.0.0.1", "http://127.0.0.1:8080"},
      {"cam-7.example", "http://cam-7.example:8080"},
      {"1.2.3.4/evil", nullptr},
      {"host:99@x", nullptr},
      {"a b", nullptr},
      {"file:///etc/passwd", nullptr},
      {"", nullptr},
  };
  CIDevice* camera = NodeNamed("Gate");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    opened.clear();
    camera->SetIP(c.ip);
    ChooseFromMenu(ItemNamed("Gate"), ID_DEVTREE_OPENWEB);
    EXPECT_EQ(opened, c.url ? Texts{c.url} : Texts{});
  }
  ui::SetShellOpenHandler(nullptr);
}

}  // namespace
}  // namespace manage_test
