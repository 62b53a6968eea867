// The device tree beside the real preview grid of the live view, over camsim:
// a double-click plays a channel in the selected window, a click selects the
// window that shows it, a drag drops it into the window under the cursor, and
// the tree's commands (close preview, area preview, deleting a camera) stop
// and start the grid's own windows and their connections.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/PlayWindow.h"
#include "client/video/grid/RecordMark.h"
#include "platform/sys/Clock.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using namespace std::chrono_literals;

class TreeOnLiveGrid : public ManageTest {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    StartDeviceLibrary();
    camera_ = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.1", 2));
    const int root = InsertArea("Root", 0);
    const int cam = InsertCamera(root, "Cam", "127.0.0.1", camera_->DevicePort(), 8080);
    InsertChannel(cam, 1, "Cam-1");
    InsertChannel(cam, 2, "Cam-2");

    app_->Config().PreviewWndSpliter = 4;
    CreateOverlayObjects();  // the main window makes them at creation
    ASSERT_TRUE(gridHost_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, ui::Rect{400, 0, 1040, 480}, nullptr));
    live_.SetChannelStateView(&tree_);
    live_.SetRecordControl(&engine_);
    ASSERT_TRUE(live_.Create(&gridHost_));
    live_.MoveWindow(0, 0, 640, 480);
    live_.SetNormalRect({0, 0, 640, 480});
    live_.ShowWindow(ui::SW_SHOW);
    tree_.SetPreviewGrid(&live_);
    MakeTree();
  }
  void TearDown() override {
    // The grid lets go of its channels before the registry's nodes go.
    live_.CloseAll();
    ManageTest::TearDown();
    live_.DestroyWindow();
    gridHost_.DestroyWindow();
    ui::testing::Pump();
    DeleteOverlayObjects();
  }

  CPlayWindow& Window(int index) { return *live_.GetPlayWindow(index); }
  // Waits (bounded) until window `index` painted a new picture.
  bool ShowsPictures(int index) {
    CVideoArea& area = Window(index).VideoArea();
    const std::uint64_t before = area.ShownGeneration();
    return ui::testing::WaitUntil(
        [&] {
          ui::testing::Render(live_);
          ui::testing::Pump();
          return area.HasFrame() && area.ShownGeneration() > before;
        },
        10s);
  }
  bool CameraSessionsBecome(int count) {
    return camera_->WaitUntil([&] { return camera_->Sessions() == count; }, 5s);
  }
  // The middle of play window `index` on the screen.
  ui::Point ScreenMiddleOf(int index) {
    const ui::Rect r = Window(index).GetWindowRect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  std::unique_ptr<camsim::Camera> camera_;
  ui::Window gridHost_;
  CPlayFrame live_;
};

TEST_F(TreeOnLiveGrid, ClicksAndADragPlayChannelsInTheGridsOwnWindows) {
  // A double-click opens the channel in the selected window, with live video.
  live_.SelectWindow(2);
  ui::testing::DoubleClickAt(tree_, LabelPoint(ItemNamed("Cam-1")));
  ui::testing::Pump();
  EXPECT_EQ(Window(2).GetChannel(), NodeNamed("Cam-1"));
  EXPECT_EQ(NodeNamed("Cam-1")->GetPlayWndIndex(), 2);
  EXPECT_TRUE(ShowsPictures(2));

  // A click on a playing channel selects the window that shows it.
  live_.SelectWindow(0);
  ui::testing::ClickAt(tree_, LabelPoint(ItemNamed("Cam-1")));
  ui::testing::Pump();
  EXPECT_EQ(live_.GetSelectedIndex(), 2);

  // A drag drops the other channel into the window under the cursor.
  platform::sys::FakeClock clock{0, 1000};
  platform::sys::ScopedProcessClock installed{clock};
  const ui::Point start = LabelPoint(ItemNamed("Cam-2"));
  ui::testing::Mouse(tree_, ui::WM_LBUTTONDOWN, start);
  clock.AdvanceMs(20);
  ui::testing::Mouse(tree_, ui::WM_MOUSEMOVE, ui::Point{start.x + 12, start.y + 6}, ui::MK_LBUTTON);
  ui::Point target = ScreenMiddleOf(3);
  tree_.ScreenToClient(target);
  ui::testing::Mouse(tree_, ui::WM_MOUSEMOVE, target, ui::MK_LBUTTON);
  ui::testing::Mouse(tree_, ui::WM_LBUTTONUP, target);
  ui::testing::Pump();
  EXPECT_EQ(Window(3).GetChannel(), NodeNamed("Cam-2"));
  EXPECT_EQ(live_.GetSelectedIndex(), 3);
  EXPECT_TRUE(ShowsPictures(3));
  EXPECT_EQ(Window(2).GetChannel(), NodeNamed("Cam-1")) << "the first plays on";
}

TEST_F(TreeOnLiveGrid, TheTreesCommandsStopAndStartTheGridsWindows) {
  // Area preview: every window let go, then the area's channels from window 0.
  live_.SelectWindow(3);
  ui::testing::DoubleClickAt(tree_, LabelPoint(ItemNamed("Cam-2")));
  ChooseFromMenu(ItemNamed("Root"), ID_DEVTREE_AREAPREVIEW);
  ui::testing::Pump();
  EXPECT_EQ(Window(0).GetChannel(), NodeNamed("Cam-1"));
  EXPECT_EQ(Window(1).GetChannel(), NodeNamed("Cam-2"));
  EXPECT_EQ(Window(3).GetChannel(), nullptr);
  EXPECT_TRUE(ShowsPictures(0));
  EXPECT_TRUE(ShowsPictures(1));

  // Close preview stops that window and its connection only.
  ChooseFromMenu(ItemNamed("Cam-1"), ID_DEVTREE_CLOSEPREVIEW);
  ui::testing::Pump();
  EXPECT_EQ(Window(0).GetChannel(), nullptr);
  EXPECT_FALSE(NodeNamed("Cam-1")->IsOpen());
  EXPECT_TRUE(CameraSessionsBecome(1));
  EXPECT_TRUE(ShowsPictures(1));

  // Deleting the camera lets go of its windows and closes its connections.
  ChooseFromMenu(ItemNamed("Cam"), ID_DEVTREE_DELDEVICE);
  ui::testing::Pump();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Window(i).GetChannel(), nullptr) << i;
  EXPECT_EQ(ItemNamed("Cam"), 0);
  EXPECT_TRUE(CameraSessionsBecome(0));
}

}  // namespace
}  // namespace manage_test
