// Screenshots for people: the grid in its 1, 4, 16 and 64 splits with live
// pictures, one window selected and one recording; a window with a state
// text in both languages; the PTZ panel; a pop-up; the picture window.
#include <gtest/gtest.h>

#include "client/video/popup/VideoPopupDlg.h"
#include "client/video/popup/VideoPopupSet.h"
#include "client/video/ptz/PTZBar.h"
#include "client/video/tools/PictureWnd.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"

namespace video_test {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 450;

struct Split {
  int count;
  const char* name;
};

// Shows one split and saves its picture. With channelsOfOneCamera, window i takes camera i / 4 and
// channel i % 4 + 1, so window 13 shows camera 3, channel 2; otherwise it takes channel 1 of
// camera i, and the split may not exceed the number of cameras.
void ShootGrid(CameraFleet& fleet, int split, const std::string& name, bool channelsOfOneCamera) {
  GridScene scene(split, kWidth, kHeight);
  for (int i = 0; i < split; ++i) {
    CIDevice* channel = channelsOfOneCamera ? fleet.Channel(i / 4, i % 4 + 1) : fleet.Channel(i, 1);
    scene.OpenIn(i, channel);
  }
  // All windows are opened before the first wait, so they connect side by side.
  for (int i = 0; i < split; ++i) ASSERT_TRUE(scene.WaitForPictures(i)) << name << " window " << i;
  // Recording starts once the channel is connected, and shows from the next pictures on.
  const int recording = split > 1 ? 2 : 0;
  CPlayWindow& recorder = *scene.grid.GetPlayWindow(recording);
  recorder.ToggleRecord();
  ASSERT_TRUE(recorder.IsManualRecording()) << name;
  // With several windows the selected one (1) is not the recording one (2), so both marks can be
  // told apart; a single window carries both.
  scene.grid.SelectWindow(split > 1 ? 1 : 0);
  // Each call wants a picture newer than the one at its start, so two rounds leave time for the
  // recording to show.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(scene.WaitForPictures(recording));
  SaveShot(ui::testing::Render(scene.host), name);
  // The channels belong to the fleet and serve the next split, so the recording must not outlive
  // this scene.
  recorder.ToggleRecord();
  EXPECT_FALSE(recorder.GetChannel()->IsRecording()) << name;
}

TEST(Shots, TheGridInEachOfItsSplits) {
  CameraFleet fleet;
  for (int k = 0; k < 16; ++k) {
    // Four channels on each of 16 cameras make the 64 that the largest split needs.
    camsim::CameraConfig config = SlowCamera("Cam " + std::to_string(k + 1), FleetColour(k), 4);
    // Lower than SlowCamera's 5, as up to 64 streams run at once.
    config.frameRate = 3;
    fleet.Add(std::move(config));
  }
  fleet.LoadRegistry();
  App().SetLanguage(1033);
  ShootGrid(fleet, 1, "liveview-split1-en", false);
  ShootGrid(fleet, 4, "liveview-split4-en", false);
  ShootGrid(fleet, 16, "liveview-split16-en", false);
  ShootGrid(fleet, 64, "liveview-split64-en", true);
}

TEST(Shots, AWindowWithItsStateTextInBothLanguages) {
  CameraFleet fleet;
  fleet.Start(3, 1, false, "Door ");
  camsim::CameraConfig refusing = SlowCamera("Yard", 0x808080);
  fleet.Add(std::move(refusing));
  // Has to be in force before window 3 opens, or that camera would connect and show a picture.
  fleet.Camera(3).sim->RefuseLogins(60s);
  fleet.LoadRegistry();
  for (const auto& [language, suffix] : {std::pair{1033, "en"}, std::pair{2052, "cn"}}) {
    App().SetLanguage(language);
    // Built anew after the language change, so its windows are created in that language.
    GridScene scene(4, kWidth, kHeight);
    for (int k = 0; k < 4; ++k) scene.OpenIn(k, fleet.Channel(k));
    scene.grid.SelectWindow(0);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(scene.WaitForPictures(k));
    // Taken from the current language's file, so the same check holds in both rounds.
    const std::string failed = App().GetString("MSG_STRING", "IDS_CONNECT_STATUS04");
    ASSERT_TRUE(
        ui::testing::WaitUntil([&] { return scene.grid.GetPlayWindow(3)->VideoArea().GetText() == failed; }, 15s));
    SaveShot(ui::testing::Render(scene.host), std::string("liveview-states-") + suffix);
    // Closes the channels so that the next round opens them afresh.
    scene.grid.CloseAll();
  }
  App().SetLanguage(1033);
}

// The panel is drawn without a grid behind it. The picture window then shows a snapshot of the
// pop-up, so the pop-up must have a frame first.
TEST(Shots, ThePtzPanelThePopupAndThePictureWindow) {
  for (const auto& [language, suffix] : {std::pair{1033, "en"}, std::pair{2052, "cn"}}) {
    App().SetLanguage(language);
    ui::Window pane;
    ASSERT_TRUE(pane.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 210, 370}, nullptr));
    CPTZBar bar;
    ASSERT_TRUE(bar.Create(&pane));
    bar.MoveWindow(0, 0, 210, 370);
    bar.ShowWindow(ui::SW_SHOW);
    SaveShot(ui::testing::Render(pane), std::string("liveview-ptz-") + suffix);
  }
  App().SetLanguage(1033);

  CameraFleet fleet;
  fleet.Start(1, 1, false, "Lobby");
  fleet.LoadRegistry();
  CVideoPopupDlg popup;
  ASSERT_TRUE(popup.Create(nullptr));
  CVideoPopupSet set;
  set.Attach(0, &popup);
  set.PopupChannelVideo(fleet.Channel(0), 1);
  popup.MoveWindow(40, 40, 442, 280);
  ASSERT_TRUE(ui::testing::WaitUntil(
      [&] {
        ui::testing::Render(popup);
        return popup.VideoArea().HasFrame();
      },
      10s));
  SaveShot(ui::testing::Render(popup), "liveview-popup-en");

  CPictureWnd picture;
  ASSERT_TRUE(picture.Create(nullptr));
  picture.MoveWindow(0, 0, 532, 434);
  // Lies in the temporary app root, which goes away with the whole run.
  const std::string file = (App().AppRoot() / "snapshot.png").string();
  ASSERT_TRUE(ui::testing::Render(popup).SavePng(file));
  ASSERT_EQ(picture.LoadPicture(file), 1);
  // A file that cannot be loaded gives 0 and leaves the earlier picture's path in place.
  EXPECT_EQ(picture.LoadPicture(file + ".missing"), 0);
  EXPECT_EQ(picture.PicturePath(), file);
  picture.ShowWindow(ui::SW_SHOW);
  SaveShot(ui::testing::Render(picture), "liveview-picture-en");
  ui::testing::CloseBox(picture);
  EXPECT_FALSE(picture.IsWindowVisible());
  EXPECT_TRUE(picture.IsWindow());
}

}  // namespace
}  // namespace video_test
