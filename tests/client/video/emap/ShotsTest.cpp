/*
 * Drives a map page through simulated mouse input and saves PNG shots of its states, failing when
 * the shot checker reports a problem. One test walks a single scene from map list to device list,
 * menus, a deeper zoom level and a video pop-up, so each step starts from the lock state and
 * highlight the previous one left. The other empties a map's picture file and shoots the notice
 * shown instead. Both clear the map tables and build a new scene per language.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "client/devices/model/DbFunctions.h"
#include "client/video/popup/VideoPopupDlg.h"
#include "tests/client/video/emap/EmapScene.h"

namespace {

using namespace std::chrono_literals;
using emap_test::EmapScene;

class EmapShotsTest : public emap_test::EmapTest {
 protected:
  // The language is set on the shared application object, so it is put back here even when an
  // ASSERT ends a test early or the last pass ran in 1000.
  void TearDown() override {
    video_test::App().SetLanguage(1033);
    emap_test::EmapTest::TearDown();
  }
};

// An empty string means no problems; EXPECT lets the remaining shots be taken after a bad one.
void Check(const std::string& path) { EXPECT_EQ(ui::testing::ShotProblems(path), "") << path; }

void SaveMenu(ui::PopupMenu::Tracking& tracking, const std::string& name) {
  const std::string path = ui::testing::ShotsFolder() + "/" + name + ".png";
  ASSERT_TRUE(tracking.Render().SavePng(path));
  Check(path);
  tracking.Dismiss();
}

TEST_F(EmapShotsTest, ThePageItsMapsMenusAndAPopupInChineseAndEnglish) {
  for (const int language : {2052, 1033}) {
    video_test::App().SetLanguage(language);
    const std::string tag = language == 2052 ? "zh" : "en";
    // Cleared before the scene is built, so the second language does not start with the first
    // one's maps and icons.
    ASSERT_TRUE(DbExecute("DELETE FROM MapIconMng"));
    ASSERT_TRUE(DbExecute("DELETE FROM MapMng"));
    EmapScene s;
    emap_test::WritePicture(s.files.path() / "floor plan.jpg", 1000, 800, 0xE8DCC0, 0xC8D4E0);
    emap_test::WritePicture(s.files.path() / "yard.bmp", 600, 400, 0xB8D8A8, 0xD8E8C0);
    s.AddMap(s.files.path() / "yard.bmp");
    s.AddMap(s.files.path() / "floor plan.jpg");
    // Each call flips the lock: unlocked here to place icons, locked for the zoom, unlocked to
    // highlight, locked again for the pop-up.
    s.ToggleLock();
    // Drops land at (320,260), (540,410) and (760,560), far enough apart that icons do not
    // overlap.
    for (int k = 0; k < 3; ++k) s.DragChannel(*s.Channel(k), {320 + 220 * k, 260 + 150 * k});
    ASSERT_EQ(s.View().Icons().size(), 3u);
    CMapIcon& pressed = *s.View().Icons()[1];
    ui::testing::Mouse(pressed, ui::WM_LBUTTONDOWN, {4, 4});
    ui::testing::Mouse(pressed, ui::WM_LBUTTONUP, {4, 4});
    ui::testing::Pump();
    ASSERT_TRUE(pressed.IsHighlighted());
    Check(ui::testing::SavePng(s.Page(), "emap_page_maps_level4_" + tag));

    ui::testing::Click(s.Page(), IDC_EMAP_BTN_DEVICESLIST);
    Check(ui::testing::SavePng(s.Page(), "emap_page_devices_" + tag));
    ui::testing::Click(s.Page(), IDC_EMAP_BTN_MAPLIST);

    // The icon's menu while unlocked, then the view's menu (lock).
    {
      // The script must exist before the click that opens the menu; SaveMenu dismisses the menu
      // after its shot.
      ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& t) { SaveMenu(t, "emap_icon_menu_" + tag); });
      ui::testing::Mouse(pressed, ui::WM_RBUTTONDOWN, {4, 4});
      ui::testing::WaitUntil([&] { return menu.Tracked() == 1; });
    }
    {
      ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& t) { SaveMenu(t, "emap_lock_menu_" + tag); });
      ui::testing::Mouse(s.View(), ui::WM_RBUTTONDOWN, {5, 5});
      ui::testing::Pump();
    }

    // Level 5, one icon highlighted again.
    s.ToggleLock();
    ui::testing::DoubleClickAt(s.View(), {20, 880});
    ui::testing::Pump();
    ASSERT_EQ(s.View().ZoomLevel(), 5);
    s.ToggleLock();
    ui::testing::Mouse(pressed, ui::WM_LBUTTONDOWN, {4, 4});
    ui::testing::Mouse(pressed, ui::WM_LBUTTONUP, {4, 4});
    ui::testing::Pump();
    Check(ui::testing::SavePng(s.Page(), "emap_page_maps_level5_" + tag));

    // A pop-up from an icon on the locked map.
    s.ToggleLock();
    ui::testing::DoubleClickAt(*s.View().Icons()[0], {6, 6});
    ui::testing::Pump();
    int index = -1;
    ASSERT_TRUE(s.Page().Popups().FindPopupOfChannel(s.Channel(0)->GetID(), index));
    CVideoPopupDlg& popup = s.Page().Popup(index);
    // Rendering inside the poll lets the video area take up a frame as it arrives.
    ASSERT_TRUE(ui::testing::WaitUntil(
        [&] {
          ui::testing::Render(popup);
          return popup.VideoArea().HasFrame();
        },
        20s));
    Check(ui::testing::SavePng(popup, "emap_popup_from_icon_" + tag));
    s.Page().Popups().ClosePopup(index);
  }
}

TEST_F(EmapShotsTest, AMapWhosePictureCannotBeReadInEachLanguage) {
  for (const auto& [language, tag] : {std::pair{2052, "zh"}, std::pair{1033, "en"}, std::pair{1000, "pt"}}) {
    video_test::App().SetLanguage(language);
    ASSERT_TRUE(DbExecute("DELETE FROM MapIconMng"));
    ASSERT_TRUE(DbExecute("DELETE FROM MapMng"));
    EmapScene s;
    emap_test::WritePicture(s.files.path() / "warehouse.jpg", 1000, 800, 0xE8DCC0, 0xC8D4E0);
    s.AddMap(s.files.path() / "warehouse.jpg");
    // Leaves the map first, so the later click selects it afresh and meets the emptied file.
    s.ClickMap(s.RootItem());
    platform::sys::testing_support::WriteBytes(Maps()[0].path, "");
    s.ClickMap(s.Page().FindMapItem(Maps()[0].mapId));
    ASSERT_FALSE(s.View().HasPicture());
    ASSERT_EQ(s.View().Notice().size(), 2u);
    Check(ui::testing::SavePng(s.Page(), std::string("emap_page_unreadable_map_") + tag));
  }
}

}  // namespace
