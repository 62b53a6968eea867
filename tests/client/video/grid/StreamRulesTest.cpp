// Main or sub stream by the split count and by maximising, as the cameras'
// session logs see it, with the ChannelMng rows following.
#include <gtest/gtest.h>

#include "client/devices/model/DbFunctions.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"

namespace video_test {
namespace {

int StoredStream(int channelId) {
  return DbGetInt(
      DbOpenRecordset("SELECT StreamType FROM ChannelMng WHERE ChannelID = ?", {channelId}).Field("StreamType"));
}

struct StreamScene {
  explicit StreamScene(int cameras, int split) : scene(split) {
    fleet.Start(cameras);
    fleet.LoadRegistry();
    for (int k = 0; k < cameras; ++k) scene.OpenIn(k, fleet.Channel(k));
    for (int k = 0; k < cameras; ++k) EXPECT_TRUE(scene.WaitForPictures(k)) << "window " << k;
  }
  // Runs the posted split messages, then waits until every camera has one
  // running session on `streams[k]` and the windows show pictures again.
  bool Settle(const std::vector<int>& streams) {
    return ui::testing::WaitUntil(
        [&] {
          for (int k = 0; k < fleet.Count(); ++k) {
            if (fleet.RunningSessions(k, streams[k]) != 1 || fleet.RunningSessions(k, 1 - streams[k]) != 0)
              return false;
          }
          return true;
        },
        10s);
  }
  CameraFleet fleet;
  GridScene scene;
};

TEST(StreamRules, SplitsOfOneAndFourPlayMainAndLargerSplitsPlaySub) {
  StreamScene s(6, 16);
  ASSERT_TRUE(s.Settle({1, 1, 1, 1, 1, 1}));
  std::vector<std::size_t> before;
  for (int k = 0; k < 6; ++k) before.push_back(s.fleet.LogSize(k));

  // 16 -> 4: windows 0..3 reopen on the main stream; 4 and 5, hidden now,
  // keep their sub sessions.
  s.scene.grid.SetSplitCount(4);
  ASSERT_TRUE(s.Settle({0, 0, 0, 0, 1, 1}));
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(s.fleet.SessionsSince(k, before[k]), k < 4 ? 1 : 0) << "camera " << k;
    EXPECT_EQ(StoredStream(s.fleet.Camera(k).channelIds[0]), k < 4 ? 0 : 1) << "camera " << k;
  }
  EXPECT_TRUE(s.scene.grid.GetPlayWindow(5)->Plays());

  // 4 -> 9: the four that were visible go to the sub stream.
  s.scene.grid.SetSplitCount(9);
  ASSERT_TRUE(s.Settle({1, 1, 1, 1, 1, 1}));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(StoredStream(s.fleet.Camera(k).channelIds[0]), 1);

  // The same split, or the stream in use, again: no session and no write.
  for (int k = 0; k < 6; ++k) before[k] = s.fleet.LogSize(k);
  DbExecute("UPDATE ChannelMng SET StreamType = 7 WHERE ChannelID = ?", {s.fleet.Camera(0).channelIds[0]});
  s.scene.grid.SetSplitCount(9);
  s.scene.grid.GetPlayWindow(0)->SwitchStream(1);
  ui::testing::Pump(300);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s.fleet.LogSize(k), before[k]);
  EXPECT_EQ(StoredStream(s.fleet.Camera(0).channelIds[0]), 7);
}

TEST(StreamRules, MaximisingASubWindowPlaysMainAndRestoringPlaysSubAgain) {
  StreamScene s(2, 9);
  ASSERT_TRUE(s.Settle({1, 1}));
  CPlayWindow& window = *s.scene.grid.GetPlayWindow(1);
  const ui::Rect area = window.VideoArea().GetClientRect();
  const ui::Point middle{area.Width() / 2, area.Height() / 2};
  ui::testing::DoubleClickAt(window.VideoArea(), middle);
  EXPECT_TRUE(window.IsMaximised());
  EXPECT_TRUE(s.scene.grid.IsMaximised());
  ASSERT_TRUE(s.Settle({1, 0}));
  EXPECT_FALSE(s.scene.grid.GetPlayWindow(0)->IsWindowVisible());
  ASSERT_TRUE(s.scene.WaitForPictures(1));

  ui::testing::DoubleClickAt(window.VideoArea(), middle);
  EXPECT_FALSE(window.IsMaximised());
  EXPECT_FALSE(s.scene.grid.IsMaximised());
  ASSERT_TRUE(s.Settle({1, 1}));
  EXPECT_TRUE(s.scene.grid.GetPlayWindow(0)->IsWindowVisible());
  EXPECT_EQ(s.scene.grid.GetSelectedIndex(), 1);
}

TEST(StreamRules, TheRightClickMenuSwitchesTheStreamAndClosesThePreview) {
  StreamScene s(1, 4);
  ASSERT_TRUE(s.Settle({0}));
  CPlayWindow& window = *s.scene.grid.GetPlayWindow(0);
  auto rightClick = [&](CPlayWindow& target) {
    ui::testing::Mouse(target.VideoArea(), ui::WM_RBUTTONDOWN, ui::Point{30, 30});
    ui::testing::Mouse(target.VideoArea(), ui::WM_RBUTTONUP, ui::Point{30, 30});
  };
  {
    ui::testing::MenuScript menu([](ui::PopupMenu::Tracking& t) {
      ui::PopupMenu::Tracking* streams = t.OpenSubmenu(0);
      ASSERT_NE(streams, nullptr);
      EXPECT_EQ(streams->Menu().GetMenuState(ID_PLAY_MAIN_STREAM, ui::MF_BYCOMMAND) & ui::MF_CHECKED, ui::MF_CHECKED);
      EXPECT_TRUE(streams->ChooseCommand(ID_PLAY_SUB_STREAM));
    });
    rightClick(window);
    ui::testing::Pump();
    EXPECT_EQ(menu.Tracked(), 1);
  }
  ASSERT_TRUE(s.Settle({1}));
  EXPECT_EQ(StoredStream(s.fleet.Camera(0).channelIds[0]), 1);
  {
    ui::testing::MenuScript menu(
        [](ui::PopupMenu::Tracking& t) { EXPECT_TRUE(t.ChooseCommand(ID_PLAY_CLOSE_PREVIEW)); });
    rightClick(window);
    ui::testing::Pump();
    EXPECT_EQ(menu.Tracked(), 1);
  }
  EXPECT_FALSE(window.Plays());
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return s.fleet.RunningSessions(0, 1) == 0; }));
  // An idle window shows no menu; a stream switch for more windows than there are is bounded.
  ui::testing::MenuScript none([](ui::PopupMenu::Tracking&) {});
  rightClick(window);
  s.scene.grid.PostMessage(WM_SWITCH_STREAMS, 1, 100000);
  s.scene.grid.PostMessage(WM_SWITCH_STREAMS, 5, 4);
  ui::testing::Pump();
  EXPECT_EQ(none.Tracked(), 0);
}

}  // namespace
}  // namespace video_test
