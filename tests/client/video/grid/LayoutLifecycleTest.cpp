// The layout kept across restarts in "Layout.xml", and the grid's life with
// connections: attaching to one that is open, a failed open, and going away
// while pictures with marks arrive.
#include <gtest/gtest.h>

#include <random>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/stores/LayoutStore.h"
#include "client/devices/logs/LogCodes.h"
#include "platform/sys/Encoding.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace video_test {
namespace {
namespace fs = std::filesystem;

// Takes the saved layout from one grid to the next, then follows channels whose connection
// outlives a window, fails to open or is dropped with the grid. The layout tests fill the file
// through SaveLayout or by hand with WriteLayout and Item, and restore it by a call or a posted
// message. The app's config carries the save flag and the split from one grid to the next. In each
// test the fleet is declared before the scene, so the grid is destroyed while the cameras still
// run.
fs::path LayoutFile() { return App().AppRoot() / "config" / "Layout.xml"; }

std::string LayoutText() {
  return *platform::sys::Utf8FromGb18030(platform::sys::testing_support::ReadBytes(LayoutFile()));
}

void WriteLayout(const std::string& items) {
  LayoutStore::GetInstance().Clear();  // the store's own copy empties with the file
  platform::sys::testing_support::WriteBytes(
      LayoutFile(), "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Layout>\r\n" + items + "</Layout>\r\n");
}

// Nothing is checked here, so a test can name windows and channels that do not exist. Item(3, 1,
// second) is entry 3 and asks for window 1.
std::string Item(int index, int window, int channelId) {
  return "<Item Index=\"" + std::to_string(index) + "\" WndIndex=\"" + std::to_string(window) + "\" ChannelID=\"" +
         std::to_string(channelId) + "\"/>\r\n";
}

TEST(Layout, SavedWindowsReopenInAFreshGridOnTheirStoredStreams) {
  CameraFleet fleet;
  fleet.Start(2, 1, false, "lay");
  fleet.LoadRegistry();
  App().Config().PreviewWndSave = 1;
  App().saves = 0;
  {
    GridScene scene(16, 640, 360);
    scene.OpenIn(5, fleet.Channel(0));
    scene.OpenIn(7, fleet.Channel(1));
    ASSERT_TRUE(scene.WaitForPictures(7));
    // A split of 16 opens on the sub stream. Moving this one to main makes the stored stream
    // differ from the split's choice, which the last check of the test relies on.
    scene.grid.GetPlayWindow(7)->SwitchStream(0);  // stored: channel 2 plays main
    scene.grid.SaveLayout();
    EXPECT_EQ(App().Config().PreviewWndSpliter, 16);
    EXPECT_EQ(App().saves, 1);
    const std::string text = LayoutText();
    // Index counts the saved entries, not the windows: windows 5 and 7 become entries 0 and 1.
    EXPECT_NE(text.find("Index=\"0\" WndIndex=\"5\" ChannelID=\"" + std::to_string(fleet.Camera(0).channelIds[0])),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Index=\"1\" WndIndex=\"7\" ChannelID=\"" + std::to_string(fleet.Camera(1).channelIds[0])),
              std::string::npos)
        << text;
    scene.grid.CloseAll();
  }
  // The next start: the registry from the rows, a grid of the stored split.
  fleet.LoadRegistry();
  GridScene scene(App().Config().PreviewWndSpliter, 640, 360);
  // Posted, so the restore runs inside the Pump below and not in this call.
  scene.grid.PostMessage(WM_RESTORE_LAYOUT);
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.GetPlayWindow(5)->GetChannel(), fleet.Channel(0));
  EXPECT_EQ(scene.grid.GetPlayWindow(7)->GetChannel(), fleet.Channel(1));
  ASSERT_TRUE(scene.WaitForPictures(5));
  ASSERT_TRUE(scene.WaitForPictures(7));
  EXPECT_EQ(fleet.RunningSessions(0, 1), 1);
  EXPECT_EQ(fleet.RunningSessions(1, 0), 1) << "the stored stream, not the split's";
  // The config outlives this test, so the flag is switched off again for those that follow.
  App().Config().PreviewWndSave = 0;
}

TEST(Layout, WithoutSavingTheFileIsEmptiedAndTheSplitStaysAsItWas) {
  CameraFleet fleet;
  fleet.Start(1);
  fleet.LoadRegistry();
  App().Config().PreviewWndSave = 0;
  App().saves = 0;
  GridScene scene(9, 640, 360);
  scene.OpenIn(0, fleet.Channel(0));
  // The grid now shows 4 while the config holds 9; with saving off, SaveLayout must not carry the
  // 4 over.
  scene.grid.SetSplitCount(4);
  // An entry left in the file beforehand, so that finding it empty proves SaveLayout cleared it.
  WriteLayout(Item(0, 3, 77));
  scene.grid.SaveLayout();
  EXPECT_EQ(LayoutText(), "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Layout></Layout>");
  EXPECT_EQ(App().Config().PreviewWndSpliter, 9);
  EXPECT_EQ(App().saves, 0);
}

TEST(Layout, AHostileFileOpensOnlyWhatItCanAndAChannelOnlyOnce) {
  CameraFleet fleet;
  fleet.Start(2, 1, false, "bad");
  fleet.LoadRegistry();
  const int first = fleet.Camera(0).channelIds[0];
  const int second = fleet.Camera(1).channelIds[0];
  // Windows 70, -1 and 64 lie outside 0 to 63, and the ids 999999 and 0 name no channel. That
  // leaves the second camera, asked for in window 1 and then in window 2: the later entry wins and
  // window 1 ends up idle.
  WriteLayout(Item(0, 70, first) + Item(1, -1, first) + Item(2, 3, 999999) + Item(3, 1, second) + Item(4, 2, second) +
              Item(5, 4, 0) + Item(6, 64, first));
  GridScene scene(9, 640, 360);
  scene.grid.RestoreLayout();
  ui::testing::Pump();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(scene.grid.GetPlayWindow(i)->Plays(), i == 2) << "window " << i;
  }
  EXPECT_EQ(scene.grid.GetPlayWindow(2)->GetChannel(), fleet.Channel(1));
  EXPECT_EQ(fleet.Channel(1)->GetPlayWndIndex(), 2);
  ASSERT_TRUE(scene.WaitForPictures(2));
  EXPECT_EQ(fleet.RunningSessions(1, 1), 1) << "one connection, in one window";
  // The first camera is named only with impossible windows, so it must never be contacted.
  EXPECT_EQ(fleet.LogSize(0), 0u);
}

TEST(Lifecycle, AChannelDetachedWhileRecordingReattachesWithoutALoginOrALogEntry) {
  CameraFleet fleet;
  fleet.Start(1, 1, false, "keep");
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  CIDevice* channel = fleet.Channel(0);
  scene.OpenIn(0, channel);
  ASSERT_TRUE(scene.WaitForPictures(0));
  ASSERT_TRUE(WaitForLog(LOG_SUB_PREVIEW, "Open preview keep1"));
  scene.recorder.ToggleRecord(channel);  // as a record schedule would
  ASSERT_TRUE(channel->IsRecording());
  // Only the window lets go: the channel stays open and goes on recording, which lets window 2
  // attach to it below.
  scene.grid.GetPlayWindow(0)->DetachPreview();
  EXPECT_FALSE(scene.grid.GetPlayWindow(0)->Plays());
  EXPECT_TRUE(channel->IsOpen());
  EXPECT_TRUE(channel->IsRecording());
  // Both counts are taken after the detach, so any growth comes from attaching again.
  const int logins = fleet.Camera(0).sim->LoginsAccepted();
  const std::size_t entries = LogDetails(LOG_SUB_PREVIEW).size();

  scene.OpenIn(2, channel);
  EXPECT_TRUE(scene.grid.GetPlayWindow(2)->Plays());
  EXPECT_TRUE(scene.grid.GetPlayWindow(2)->IsManualRecording());
  ASSERT_TRUE(scene.WaitForPictures(2));
  EXPECT_EQ(fleet.Camera(0).sim->LoginsAccepted(), logins);
  // Log entries can arrive late; the wait gives an unwanted one time to show up before the counts
  // are compared.
  ui::testing::Pump(300);
  EXPECT_EQ(LogDetails(LOG_SUB_PREVIEW).size(), entries);
  scene.recorder.ToggleRecord(channel);
}

TEST(Lifecycle, AFailedOpenIsLoggedAndShownAndLeavesTheWindowIdle) {
  CameraFleet fleet;
  fleet.Start(1, 1, false, "gone");
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  CIDevice* channel = fleet.Channel(0);
  channel->GetParent()->SetPort(0);  // a block the device library refuses
  scene.OpenIn(1, channel);
  CPlayWindow& window = *scene.grid.GetPlayWindow(1);
  EXPECT_FALSE(window.Plays());
  EXPECT_EQ(window.GetChannel(), nullptr);
  EXPECT_EQ(window.Title(), "");
  EXPECT_FALSE(window.VideoArea().IsWindowVisible());
  // -1 means the channel is shown in no window, so the failed open has left no link on either
  // side.
  EXPECT_EQ(channel->GetPlayWndIndex(), -1);
  ASSERT_EQ(scene.hostLinks.toasts.size(), 1u);
  // The 0 at the end is the port set above.
  EXPECT_EQ(scene.hostLinks.toasts[0], "Preview failed:gone1( 127.0.0.1_0)");
  EXPECT_TRUE(WaitForLog(LOG_SUB_PREVIEW, "Preview failed:gone1( 127.0.0.1_0)"));
}

// Under the sanitizers: connections push frames and the draw hook reads the
// window table while windows swap and while the grid goes, with its windows
// closed first and without.
TEST(Lifecycle, TheGridGoesWhileMarkedStreamsArriveAndWindowsSwapMeanwhile) {
  CameraFleet fleet;
  fleet.Start(16, 1, false, "life");
  fleet.LoadRegistry();
  // A fixed seed repeats the same swaps from run to run, though the timing of the arriving frames
  // still varies.
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    GridScene scene(16, 640, 360);
    for (int k = 0; k < 16; ++k) {
      scene.OpenIn(k, fleet.Channel(k));
      fleet.Channel(k)->SetRecordState(6);  // the mark shows as while recording
      scene.grid.GetPlayWindow(k)->ShowStatus(kStateRecording, 1);
    }
    // Only the window opened last is waited for; others may still be without a picture when the
    // swaps begin.
    ASSERT_TRUE(scene.WaitForPictures(15));
    for (int i = 0; i < 30; ++i) {
      // Both indexes may be equal, so swapping a window with itself is covered too.
      scene.grid.SwapWindows(static_cast<int>(random() % 16), static_cast<int>(random() % 16));
      ui::testing::Pump(5);
    }
    for (int k = 0; k < 16; ++k) {
      // After the swaps, channel and window must still name each other. An index of -1 would give
      // a null window and stop the test here.
      CPlayWindow* window = scene.grid.GetPlayWindow(fleet.Channel(k)->GetPlayWndIndex());
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->GetChannel(), fleet.Channel(k));
    }
    // Rounds 0 and 2 close every window first; rounds 1 and 3 leave the scene's destructor to deal
    // with channels that are still playing.
    if (round % 2 == 0) {
      scene.grid.CloseAll();
      for (int k = 0; k < 16; ++k) EXPECT_FALSE(fleet.Channel(k)->IsOpen());
    }
  }
  // The state was forced on channels that outlive each scene, so it is taken back once the last
  // grid has gone.
  for (int k = 0; k < 16; ++k) fleet.Channel(k)->SetRecordState(0);
}

}  // namespace
}  // namespace video_test
