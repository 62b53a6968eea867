// The device tree built from the database: items, their order and images,
// the registry's nodes, the root area item, damaged files (a ParentAreaID
// cycle, a missing table), the icons of node states, and what clicks,
// double-clicks and drags of each node kind do to the preview grid.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/devices/model/DeviceNodes.h"
#include "platform/sys/Clock.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using Texts = std::vector<std::string>;

class DeviceTreeLoad : public ManageTest {};

int ImageOf(const CDeviceTree& tree, const CIDevice* node) {
  int image = -1, selected = -1;
  tree.GetItemImage(static_cast<ui::TreeItem>(node->GetTreeItem()), image, selected);
  EXPECT_EQ(image, selected);
  return image;
}

TEST_F(DeviceTreeLoad, RowsBecomeItemsAndNodesInKeyOrderCamerasBeforeSubAreas) {
  // Areas written out of key order, a camera row of another kind, a name
  // with quotes and Chinese, two icons of one channel, and a row that makes
  // a ParentAreaID cycle (AreaID 0 under area 9, whose loading would ask for
  // the children of 0, the top level, again).
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (1, '设备列表', 0)"));
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (9, 'North', 1)"));
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (5, 'East', 1)"));
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (0, 'Loop', 9)"));
  const int gate = InsertCamera(1, "O'Brien \"北门\"", "10.1.1.20", 8000, 8080);
  const int nvr = InsertCamera(1, "Recorder", "10.1.1.21", 8000, 80, 7);
  const int east = InsertCamera(5, "East gate", "10.1.1.22", 8001, 81);
  const int gate1 = InsertChannel(gate, 1, "Gate-1");
  const int gate2 = InsertChannel(gate, 2, "Gate-2");
  InsertChannel(nvr, 1, "Recorder-1");
  InsertChannel(east, 1, "East-1");
  ASSERT_TRUE(DbExecute("INSERT INTO MapIconMng (IconID, ChannelID, DevID) VALUES (20, ?, ?)", {gate1, gate}));
  ASSERT_TRUE(DbExecute("INSERT INTO MapIconMng (IconID, ChannelID, DevID) VALUES (12, ?, ?)", {gate1, gate}));
  const int before = InsertCamera(9, "Before", "10.1.1.23", 8000);

  MakeTree();
  EXPECT_EQ(DumpItems(tree_), (Texts{
                                  "设备列表 [0/1] 32:1",
                                  "  O'Brien \"北门\" [2/2] 4:" + std::to_string(gate),
                                  "    Gate-1 [4/4] 2:" + std::to_string(gate1),
                                  "    Gate-2 [4/4] 2:" + std::to_string(gate2),
                                  "  East [0/1] 32:5",
                                  "    East gate [2/2] 4:" + std::to_string(east),
                                  "      East-1 [4/4] 2:" + std::to_string(gate2 + 2),
                                  "  North [0/1] 32:9",
                                  "    Before [2/2] 4:" + std::to_string(before),
                                  "    Loop [0/1] 32:0",
                              }));
  EXPECT_TRUE(boxes_->Asked().empty());
  EXPECT_EQ(tree_.GetRootAreaItem(), ItemNamed("设备列表"));
  EXPECT_TRUE(tree_.IsExpanded(ItemNamed("North")));

  // Each node as its row says, the password unprotected; channels answer
  // their camera's address; the lower icon id wins.
  CIDevice* camera = NodeNamed("O'Brien \"北门\"");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(registry_.FindDevice(camera->GetNodeUID()), camera);
  EXPECT_EQ(camera->GetIP(), "10.1.1.20");
  EXPECT_EQ(camera->GetPort(), 8000);
  EXPECT_EQ(camera->GetHttpPort(), 8080);
  EXPECT_EQ(camera->GetLoginPsw(), "qelwo");
  EXPECT_EQ(camera->GetAreaID(), 1);
  CIDevice* channel = NodeNamed("Gate-1");
  EXPECT_EQ(channel->GetParent(), camera);
  EXPECT_EQ(channel->GetIP(), "10.1.1.20");
  EXPECT_EQ(channel->GetMapIconID(), 12);
  EXPECT_EQ(NodeNamed("Gate-2")->GetMapIconID(), 0);
  EXPECT_EQ(NodeNamed("East-1")->GetAreaID(), 5);
  EXPECT_EQ(NodeNamed("North")->GetParentID(), 1);
  EXPECT_EQ(NodeNamed("设备列表")->GetParentID(), 0);
  EXPECT_EQ(registry_.HasChildArea(9), 1);
  CDeviceMng::NodeList cameras;
  registry_.GetDevicesByType(NODE_TYPE_CAMERA, cameras);
  EXPECT_EQ(cameras.size(), 3u);  // the recorder row is no camera
}

TEST_F(DeviceTreeLoad, AnEmptyTableLeavesTheTreeEmptyAndAMissingTableIsReportedOnce) {
  MakeTree();
  EXPECT_TRUE(DumpItems(tree_).empty());
  EXPECT_EQ(tree_.GetRootAreaItem(), 0);

  struct Case {
    const char* table;
    Texts items;
  };
  const Case cases[] = {
      {"MapIconMng", {"Root [0/1] 32:1", "  A [2/2] 4:1", "    A-1 [4/4] 2:1", "  B [2/2] 4:2", "    B-1 [4/4] 2:2"}},
      {"ChannelMng", {"Root [0/1] 32:1", "  A [2/2] 4:1", "  B [2/2] 4:2"}},
      {"DevMng", {"Root [0/1] 32:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_TRUE(DbExecute("DROP TABLE IF EXISTS AreaMng"));
    ASSERT_TRUE(AppDatabase().ExecuteScript(
        "DROP TABLE IF EXISTS DevMng; DROP TABLE IF EXISTS ChannelMng; DROP TABLE IF EXISTS MapIconMng;"
        "CREATE TABLE AreaMng (AreaID INTEGER PRIMARY KEY AUTOINCREMENT, AreaName TEXT, ParentAreaID INTEGER);"
        "CREATE TABLE DevMng (DevID INTEGER PRIMARY KEY AUTOINCREMENT, AreaID INTEGER, ServerName TEXT, DevIP TEXT,"
        " DevPort TEXT, HttpPort TEXT, nType INTEGER, ChannelNum INTEGER, DevModel TEXT, LoginName TEXT, LoginPsw TEXT);"
        "CREATE TABLE ChannelMng (ChannelID INTEGER PRIMARY KEY AUTOINCREMENT, DevID INTEGER, ChNo INTEGER, ChName TEXT,"
        " ChType INTEGER, ProtocolType INTEGER, StreamType INTEGER, RecScheduleID INTEGER DEFAULT 0,"
        " TriggerID_md INTEGER DEFAULT 0, TriggerID_input INTEGER DEFAULT 0);"
        "CREATE TABLE MapIconMng (IconID INTEGER PRIMARY KEY AUTOINCREMENT, MapID INTEGER, PinX INTEGER, PinY INTEGER,"
        " ChannelID INTEGER, DevID INTEGER, PinName TEXT, IcoIndex INTEGER, TextRgb TEXT);"));
    const int root = InsertArea("Root", 0);
    const int a = InsertCamera(root, "A", "10.0.0.1", 8000);
    const int b = InsertCamera(root, "B", "10.0.0.2", 8000);
    InsertArea("Sub", root);
    InsertChannel(a, 1, "A-1");
    InsertChannel(b, 1, "B-1");
    InsertIcon(1, a);
    ASSERT_TRUE(DbExecute(std::string("DROP TABLE ") + c.table));
    const std::size_t asked = boxes_->Asked().size();
    tree_.LoadTree();
    Texts items = DumpItems(tree_);
    // The sub-area comes after the cameras.
    Texts expected = c.items;
    expected.push_back("  Sub [0/1] 32:2");
    EXPECT_EQ(items, expected);
    ASSERT_EQ(boxes_->Asked().size(), asked + 1);
    EXPECT_NE(boxes_->Asked().back().text.find(std::string("no such table: ") + c.table), std::string::npos)
        << boxes_->Asked().back().text;
    EXPECT_EQ(boxes_->Asked().back().caption, app_->GetString("SYS_STRING", "MB_CAPTION_TIPS"));
    // Loading again removed every node of the previous load.
    CDeviceMng::NodeList nodes;
    registry_.GetDevicesByType(NODE_TYPE_CAMERA, nodes);
    EXPECT_EQ(nodes.size(), std::string(c.table) == "DevMng" ? 0u : 2u);
  }
}

// A channel with a real connection to a simulated camera.
class DeviceTreeState : public ManageTest {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    StartDeviceLibrary();
    camera_ = devices_testing::StartCamera(kerrowin_test::SmallCamera());
    const int root = InsertArea("Root", 0);
    const int dev = InsertCamera(root, "Cam", camera_->Config().address, camera_->DevicePort(), camera_->HttpPort());
    InsertChannel(dev, 1, "Cam-1");
    InsertChannel(dev, 2, "Cam-2");
    MakeTree();
  }
  std::unique_ptr<camsim::Camera> camera_;
};

TEST_F(DeviceTreeState, ChannelIconsFollowPlayWindowStatesAndCameraIconsThePoll) {
  CIDevice* open = NodeNamed("Cam-1");
  CIDevice* closed = NodeNamed("Cam-2");
  kerrowin_test::TestSink sink(160, 120);
  ASSERT_TRUE(open->OpenVideo(&sink));
  ASSERT_TRUE(open->IsOpen());
  ASSERT_FALSE(closed->IsOpen());

  struct Case {
    int state, flag;
    int openImage, closedImage;  // -1: unchanged
  };
  const Case cases[] = {
      {2, 1, 5, 5}, {2, 0, 4, 4}, {3, 7, 5, 5}, {5, 0, 4, 4}, {5, 1, 5, 5},
      {4, 0, 7, -1},             // a connection text: only an open channel shows the lost camera
      {6, 1, 6, 6}, {6, 0, 5, 4}, {6, 2, 5, 4},
      {7, 1, -1, -1}, {1, 1, -1, -1}, {0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " flag " + std::to_string(c.flag));
    for (CIDevice* node : {open, closed}) {
      tree_.SetItemImage(static_cast<ui::TreeItem>(node->GetTreeItem()), 9, 9);
      tree_.SetChannelState(node, c.state, c.flag);
      const int expected = node == open ? c.openImage : c.closedImage;
      EXPECT_EQ(ImageOf(tree_, node), expected == -1 ? 9 : expected) << node->GetName();
    }
  }
  // Other nodes and none are ignored.
  CIDevice* camera = NodeNamed("Cam");
  tree_.SetChannelState(camera, 2, 1);
  tree_.SetChannelState(nullptr, 2, 1);
  EXPECT_EQ(ImageOf(tree_, camera), 2);

  struct Poll {
    int code;
    int image, online;
  };
  for (const Poll& p : {Poll{13, 3, 0}, Poll{12, 2, 1}, Poll{11, 2, 1}, Poll{13, 3, 0}, Poll{0, 3, 0}}) {
    SCOPED_TRACE(p.code);
    tree_.SetDeviceOnline(camera, p.code);
    EXPECT_EQ(ImageOf(tree_, camera), p.image);
    EXPECT_EQ(camera->GetOnline(), p.online);
  }
  tree_.SetDeviceOnline(open, 13);  // not a camera
  tree_.SetDeviceOnline(nullptr, 13);
  EXPECT_EQ(ImageOf(tree_, open), 9);
  open->CloseVideo();
}

TEST_F(DeviceTreeState, ClicksAndDoubleClicksReachTheGridOnlyForChannels) {
  CIDevice* channel = NodeNamed("Cam-1");
  // A double-click on a channel opens it in the grid's selected window: real video.
  grid_.selected = 3;
  ui::testing::DoubleClickAt(tree_, LabelPoint(ItemNamed("Cam-1")));
  EXPECT_EQ(grid_.calls, (Texts{"open:Cam-1", "start:3:Cam-1"}));
  EXPECT_EQ(channel->GetPlayWndIndex(), 3);
  EXPECT_NE(grid_.Play(3).Sink().WaitFrames(2), nullptr);
  EXPECT_EQ(camera_->LoginsAccepted(), 1);
  EXPECT_EQ(ImageOf(tree_, channel), 5);

  // A click on it selects its window; on a channel that plays nowhere, an
  // area or a camera nothing happens; nor on a double-click of those two.
  grid_.calls.clear();
  grid_.selected = 0;
  ui::testing::ClickAt(tree_, LabelPoint(ItemNamed("Cam-1")));
  EXPECT_EQ(grid_.calls, (Texts{"select:3"}));
  grid_.calls.clear();
  for (const char* name : {"Cam-2", "Cam", "Root"}) ui::testing::ClickAt(tree_, LabelPoint(ItemNamed(name)));
  for (const char* name : {"Cam", "Root"}) ui::testing::DoubleClickAt(tree_, LabelPoint(ItemNamed(name)));
  EXPECT_TRUE(grid_.calls.empty()) << grid_.calls.front();
}

TEST_F(DeviceTreeState, AChannelIsDraggedOntoTheGridUnlessItShowsTheLostCamera) {
  platform::sys::FakeClock clock{0, 1000};
  platform::sys::ScopedProcessClock installed{clock};
  const auto drag = [&](const char* name) {
    const ui::Point start = LabelPoint(ItemNamed(name));
    ui::testing::Mouse(tree_, ui::WM_LBUTTONDOWN, start);
    clock.AdvanceMs(20);
    ui::testing::Mouse(tree_, ui::WM_MOUSEMOVE, ui::Point{start.x + 12, start.y + 6}, ui::MK_LBUTTON);
    ui::Point target{900, 400};  // window 8 * 6 + 6 of the grid
    tree_.ScreenToClient(target);
    ui::testing::Mouse(tree_, ui::WM_MOUSEMOVE, target, ui::MK_LBUTTON);
    ui::testing::Mouse(tree_, ui::WM_LBUTTONUP, target);
    ui::testing::Pump();
  };
  drag("Cam-2");
  EXPECT_EQ(grid_.calls, (Texts{"drop:Cam-2:54", "select:54", "open:Cam-2", "start:54:Cam-2"}));

  // The lost camera: an open channel whose window reports a connection text.
  grid_.calls.clear();
  CIDevice* channel = NodeNamed("Cam-1");
  kerrowin_test::TestSink sink(160, 120);
  ASSERT_TRUE(channel->OpenVideo(&sink));
  tree_.SetChannelState(channel, 4, 0);
  ASSERT_EQ(ImageOf(tree_, channel), 7);
  drag("Cam-1");
  EXPECT_TRUE(grid_.calls.empty());
  channel->CloseVideo();
}

}  // namespace
}  // namespace manage_test
