// The LAN auto-add through the engine and the program's window side: the
// device tree's auto-scan posts the search, simulated cameras on loopback
// answer, the engine adds each camera with its channels to the database, the
// registry and the tree, and opens the tree when the search falls silent.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "outside/kerrowin/LanSearchRecords.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/engine/Engine.h"
#include "client/shell/mainframe/FrameEngineWindows.h"
#include "tests/client/devices/net/LanSearchResponder.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace {

using namespace std::chrono_literals;
using devices_testing::CameraReply;
using namespace manage_test;

// The main window's part for the engine: its messages go to the engine.
class EngineHost final : public ui::Window {
 public:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
    if (engine != nullptr && engine->HandlesMessage(message)) {
      // Noted before the engine handles it, so Count includes a message whose handling is still
      // under way.
      heard.push_back(message);
      return engine->OnMessage(message, wParam, lParam);
    }
    return ui::Window::WindowProc(message, wParam, lParam);
  }
  int Count(ui::UINT message) const {
    int n = 0;
    for (ui::UINT m : heard) n += m == message ? 1 : 0;
    return n;
  }
  CEngine* engine = nullptr;
  std::vector<ui::UINT> heard;
};

// Joins the engine to the real window side and device tree, with host_ as the window its messages
// go to. Start is not called: the tests drive the engine through messages alone, either posted to
// host_ or handed over directly by Reply.
class LanAutoAddTest : public ManageTest {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    areaId_ = InsertArea("Root", 0);
    MakeTree();
    windows_.SetDeviceTree(&tree_);
    // The window must exist before the context is filled, because the engine gets its handle
    // there.
    ASSERT_TRUE(host_.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
    EngineContext context;
    context.registry = &registry_;
    context.services = app_.get();
    context.appRoot = root_.path();
    context.windows = &windows_;
    context.window = host_.GetSafeHwnd();
    engine_ = std::make_unique<CEngine>(std::move(context));
    host_.engine = engine_.get();
  }
  void TearDown() override {
    // The engine is stopped while its window still exists; host_ then lets go of it before it is
    // destroyed, so no later message can reach a dead engine.
    engine_->Stop();
    host_.engine = nullptr;
    engine_.reset();
    host_.DestroyWindow();
    ManageTest::TearDown();
  }

  CIDevice* Area() const { return NodeNamed("Root"); }
  void Reply(const LanSearchReply& reply) {
    // Goes past the message queue, so the database can be checked as soon as this returns. The
    // reply is passed by address and has to live only for the call.
    engine_->OnMessage(WM_LAN_SEARCH_REPLY, reinterpret_cast<ui::WPARAM>(&reply), 0);
  }
  // The channels of the camera at `address`, in the order they were added.
  static std::vector<std::string> ChannelNames(const std::string& address) {
    // An address that is not in DevMng gives an empty list.
    std::vector<std::string> names;
    for (DbRecordset rs = DbOpenRecordset(
             "SELECT ChName FROM [ChannelMng] WHERE DevID = (SELECT DevID FROM [DevMng] WHERE DevIP = ?) "
             "ORDER BY ChannelID",
             {address});
         !rs.IsEOF(); rs.MoveNext())
      names.push_back(DbGetString(rs.Field("ChName")));
    return names;
  }

  int areaId_ = 0;
  EngineHost host_;
  FrameEngineWindows windows_{nullptr};
  std::unique_ptr<CEngine> engine_;
};

TEST_F(LanAutoAddTest, TwoCamerasAnsweringTheSearchAreAddedOnceWithTheirChannels) {
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  std::uint16_t port = 0;
  const char* const addresses[] = {"127.0.0.61", "127.0.0.62"};
  for (int i = 0; i < 2; ++i) {
    camsim::CameraConfig config = SearchableCamera(std::string("lan") + char('A' + i), addresses[i], port);
    config.channels = i == 0 ? 2 : 4;
    cameras.push_back(std::make_unique<camsim::Camera>(config));
    ASSERT_TRUE(cameras.back()->Start());
    // The search has a single port setting, so both cameras must listen on the same one. The first
    // is configured with port 0 and the second with the port the first reports; their different
    // loopback addresses keep them apart.
    port = cameras.back()->DiscoveryPort();
  }
  app_->lanSearch.destinations = {addresses[0], addresses[1]};
  app_->lanSearch.port = port;
  app_->lanSearch.pauseMs = 10;
  // A short silence ends each search soon after the last answer, well within the 15 seconds
  // allowed per round.
  app_->lanSearch.silenceMs = 400;

  // The second round finds the same two cameras again, and the counts must stay at 2 cameras and 2
  // + 4 = 6 channels.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    host_.PostMessage(WM_START_LAN_SEARCH, reinterpret_cast<ui::WPARAM>(Area()), 0);
    // `heard` is not cleared between rounds, so the end message has been counted once after the
    // first round and twice after the second.
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return host_.Count(WM_LAN_SEARCH_END) == round; }, 15s));
    EXPECT_EQ(DbCountRows("DevMng"), 2);
    EXPECT_EQ(DbCountRows("ChannelMng"), 6);
  }
  // The cameras may answer in either order: each has its own channels.
  const std::string channel = Msg("IDS_CHANNEL");
  EXPECT_EQ(ChannelNames(addresses[0]), (std::vector<std::string>{channel + "01", channel + "02"}));
  EXPECT_EQ(ChannelNames(addresses[1]),
            (std::vector<std::string>{channel + "01", channel + "02", channel + "03", channel + "04"}));
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    const DbRecordset row = DbOpenRecordset("SELECT * FROM [DevMng] WHERE DevIP = ?", {address});
    ASSERT_FALSE(row.IsEOF());
    EXPECT_EQ(DbGetString(row.Field("ServerName")), std::string("IPC") + address);
    EXPECT_EQ(DbGetInt(row.Field("AreaID")), areaId_);
    // Never the password in the clear.
    EXPECT_NE(DbGetString(row.Field("LoginPsw")), app_->DeviceLogin().password);
    const ui::TreeItem item = ItemNamed(std::string("IPC") + address);
    ASSERT_NE(item, ui::TreeItem{});
    // The parent is the item the camera was added under; that one has to be open for the camera to
    // be visible.
    EXPECT_TRUE(tree_.IsExpanded(tree_.GetParentItem(item)));
  }
}

TEST_F(LanAutoAddTest, OnlySoundRepliesOfCamerasIntoAKnownAreaAddAnything) {
  // CameraReply is given no area, so it is this message that tells the engine where the replies
  // below belong.
  host_.PostMessage(WM_START_LAN_SEARCH, reinterpret_cast<ui::WPARAM>(Area()), 0);
  // Lets the posted message arrive before the first reply is handed over directly.
  ui::testing::Pump(50);
  ASSERT_NE(Area(), nullptr);
  const struct {
    const char* what;
    LanSearchReply reply;
    // A running total, so the order of the cases matters: "known address" repeats the address that
    // the case before it added.
    int cameras;  // DevMng rows after it
  } cases[] = {
      {"no channels counts as one", CameraReply("a", "10.9.0.1", 80, 8000, 0), 1},
      {"known address", CameraReply("b", "10.9.0.1", 81, 8001, 2), 1},
      {"not IPv4", CameraReply("c", "10.9.0.300", 80, 8000, 1), 1},
      {"a quote", CameraReply("d", "10.9.0.2'", 80, 8000, 1), 1},
      {"a name", CameraReply("e", "camera.local", 80, 8000, 1), 1},
      {"port 0", CameraReply("f", "10.9.0.3", 0, 8000, 1), 1},
      {"port over 65535", CameraReply("g", "10.9.0.4", 80, 70000, 1), 1},
      {"a second camera", CameraReply("h", "10.9.0.5", 80, 8000, 3), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply(c.reply);
    EXPECT_EQ(DbCountRows("DevMng"), c.cameras);
  }
  // One channel for the camera that reported 0 and three for the second camera; the refused
  // replies, one of them with 2 channels, add none.
  EXPECT_EQ(DbCountRows("ChannelMng"), 4);

  LanSearchReply unterminated = CameraReply("i", "10.9.0.6", 80, 8000, 1);
  // Fills the whole field, leaving no terminating zero, so the address has no end within its own
  // bounds.
  std::memset(unterminated.address, '1', sizeof unterminated.address);
  Reply(unterminated);
  LanSearchReply notACamera = CameraReply("j", "10.9.0.7", 80, 8000, 1);
  // Everything else in this reply is sound and its address is new, so only the kind can keep it
  // out.
  notACamera.SetDeviceKind("NVR");
  Reply(notACamera);
  EXPECT_EQ(DbCountRows("DevMng"), 2);

  // The area deleted meanwhile: the reply has nowhere to go.
  CIDevice* area = Area();
  // The tree item goes first, as its handle is read from the node that the next line removes from
  // the registry.
  tree_.DeleteItem(static_cast<ui::TreeItem>(area->GetTreeItem()));
  registry_.RemoveDevice(area);
  // A new address in a sound reply: only the missing area can hold the count at 2.
  Reply(CameraReply("k", "10.9.0.8", 80, 8000, 1));
  EXPECT_EQ(DbCountRows("DevMng"), 2);
}

}  // namespace
