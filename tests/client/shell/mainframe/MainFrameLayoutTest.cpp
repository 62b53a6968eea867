// Where the main window's parts stand: the view's windows, the left pane's
// tabs, lists, PTZ toggle and panel, and the toolbar's buttons, each as a
// table of client sizes; and the toolbar's e-map button, which needs its
// right.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <set>
#include <vector>

#include "client/controls/MessageBoxHooks.h"
#include "client/controls/PngButton.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/mainframe/ChildView.h"
#include "client/shell/mainframe/LeftFrame.h"
#include "client/shell/mainframe/ToolBarDlg.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/ShellTestSupport.h"

namespace ui {
inline void PrintTo(const Rect& r, std::ostream* out) {
  *out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace ui

namespace {

TEST(MainFrameLayout, TheViewsWindowsOverClientSizes) {
  const struct {
    ui::Rect client;
    ChildViewPlaces expected;
  } cases[] = {
      {{0, 0, 1024, 600},
       {{0, 0, 1024, 40}, {0, 40, 1024, 600}, {0, 40, 210, 600}, {211, 40, 1024, 565}, {211, 566, 1024, 601}}},
      {{0, 0, 1920, 1080},
       {{0, 0, 1920, 40}, {0, 40, 1920, 1080}, {0, 40, 210, 1080}, {211, 40, 1920, 1045}, {211, 1046, 1920, 1081}}},
      // A client that does not start at the origin keeps its offsets.
      {{10, 20, 1290, 820},
       {{10, 20, 1290, 60}, {10, 60, 1290, 820}, {10, 60, 220, 820}, {221, 60, 1290, 785}, {221, 786, 1290, 821}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.client));
    const ChildViewPlaces places = PlaceChildView(c.client);
    EXPECT_EQ(places.toolbar, c.expected.toolbar);
    EXPECT_EQ(places.pages, c.expected.pages);
    EXPECT_EQ(places.leftPane, c.expected.leftPane);
    EXPECT_EQ(places.grid, c.expected.grid);
    EXPECT_EQ(places.splitBar, c.expected.splitBar);
  }
}

TEST(MainFrameLayout, TheLeftPaneWithAndWithoutItsPtzPanel) {
  const ui::Size tab{105, 28};
  const int toggle = 24;
  const struct {
    const char* what;
    ui::Rect client;
    int ptzHeight;
    bool ptzShown;
    LeftPanePlaces expected;
  } cases[] = {
      {"panel off", {0, 0, 210, 560}, 300, false,
       {{0, 0, 105, 28}, {106, 0, 210, 28}, {0, 28, 210, 536}, {0, 536, 210, 560}, {}}},
      {"panel on", {0, 0, 210, 560}, 300, true,
       {{0, 0, 105, 28}, {106, 0, 210, 28}, {0, 28, 210, 236}, {0, 236, 210, 260}, {0, 260, 210, 560}}},
      {"odd width", {0, 0, 211, 760}, 300, true,
       {{0, 0, 105, 28}, {106, 0, 211, 28}, {0, 28, 211, 436}, {0, 436, 211, 460}, {0, 460, 211, 760}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LeftPanePlaces places = PlaceLeftPanePtz(c.client, tab, toggle, c.ptzHeight, c.ptzShown);
    EXPECT_EQ(places.listTab, c.expected.listTab);
    EXPECT_EQ(places.cloudTab, c.expected.cloudTab);
    EXPECT_EQ(places.lists, c.expected.lists);
    EXPECT_EQ(places.toggle, c.expected.toggle);
    EXPECT_EQ(places.ptz, c.expected.ptz);
  }

  // A panel taller than the pane leaves the lists no room, never less.
  const LeftPanePlaces squeezed = PlaceLeftPanePtz({0, 0, 210, 200}, tab, toggle, 300, true);
  EXPECT_EQ(squeezed.lists.top, 28);
  EXPECT_EQ(squeezed.lists.bottom, 28);

  // A resize with the panel shown moves only the tabs; without it the lists
  // and the toggle follow the new height.
  const LeftPanePlaces shown = PlaceLeftPaneOnSize({0, 0, 210, 700}, tab, toggle, true);
  EXPECT_EQ(shown.cloudTab, (ui::Rect{106, 0, 210, 28}));
  EXPECT_EQ(shown.lists, ui::Rect{});
  EXPECT_EQ(shown.toggle, ui::Rect{});
  EXPECT_EQ(shown.ptz, ui::Rect{});
  const LeftPanePlaces hidden = PlaceLeftPaneOnSize({0, 0, 210, 700}, tab, toggle, false);
  EXPECT_EQ(hidden.lists, (ui::Rect{0, 28, 210, 676}));
  EXPECT_EQ(hidden.toggle, (ui::Rect{0, 676, 210, 700}));
}

TEST(MainFrameLayout, TheToolbarsButtons) {
  const std::array<ui::Size, 4> pages = {ui::Size{118, 40}, {118, 40}, {118, 40}, {118, 40}};
  const struct {
    int width;
    int firstPreviewLeft;
  } cases[] = {{1024, 504}, {1280, 632}, {1920, 952}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const ToolbarPlaces places = PlaceToolbarButtons(c.width, 40, pages);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(places.pages[i], (ui::Rect{118 * i, 0, 118 * (i + 1), 40})) << i;
    for (int i = 0; i < 7; ++i) {
      const int left = c.firstPreviewLeft + 36 * i;
      EXPECT_EQ(places.preview[i], (ui::Rect{left, 4, left + 36, 40})) << i;
    }
    // From 1024 on the preview buttons stand clear of the page buttons.
    EXPECT_GE(places.preview[0].left, places.pages[3].right);
  }
  // Page buttons of their own sizes stand one after the other.
  const ToolbarPlaces mixed = PlaceToolbarButtons(1024, 40, {ui::Size{100, 40}, {90, 38}, {120, 40}, {80, 36}});
  EXPECT_EQ(mixed.pages[1], (ui::Rect{100, 0, 190, 38}));
  EXPECT_EQ(mixed.pages[3], (ui::Rect{310, 0, 390, 36}));
}

// Each page button's caption, plain and bold (checked), in every language,
// ends clear of the button's right edge: the ink of the caption (the button
// drawn with it against the button drawn without it) stops at least four
// pixels before the edge and starts right of the glyph. The four captions
// share one size, the largest at which all of them fit: one long
// translation makes all four smaller, not itself alone.
TEST(MainFrameLayout, ThePageCaptionsEndClearOfTheirButtonsEdges) {
  for (const shell_test::ShotLanguage& language : shell_test::kEveryShotLanguage) {
    SCOPED_TRACE(language.tag);
    shell_test::TestAppRoot root;
    shell_test::TestServices services(root.Path(), language.id);
    ui::Window host;
    ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 1280, 40}, nullptr));
    CToolBarDlg toolbar;
    ASSERT_TRUE(toolbar.Create(&host));
    // As wide as the main window's: the preview buttons clear of the pages.
    toolbar.MoveWindow(0, 0, 1280, 40);
    ui::testing::Pump();
    ui::testing::SavePng(toolbar, std::string("toolbar-") + language.tag);
    std::set<int> sizes;
    for (int id : {IDC_TOOLBAR_PREVIEW, IDC_TOOLBAR_PLAYBACK, IDC_TOOLBAR_EMAP, IDC_TOOLBAR_CONTROL_PANEL}) {
      sizes.insert(toolbar.Button(id)->CaptionFontHeight());
    }
    EXPECT_EQ(sizes.size(), 1u) << "the page captions are drawn in " << sizes.size() << " sizes";
    for (int id : {IDC_TOOLBAR_PREVIEW, IDC_TOOLBAR_PLAYBACK, IDC_TOOLBAR_EMAP, IDC_TOOLBAR_CONTROL_PANEL}) {
      CPngButton& button = *toolbar.Button(id);
      std::array<ui::Bitmap, 2> captioned;
      for (int checked = 0; checked < 2; ++checked) {
        button.SetCheck(checked != 0);
        captioned[checked] = ui::testing::Render(button);
      }
      button.SetCaption(0, 0, ui::DT_LEFT, "", ui::RGB(255, 255, 255), 18);
      for (int checked = 0; checked < 2; ++checked) {
        button.SetCheck(checked != 0);
        const ui::Bitmap bare = ui::testing::Render(button);
        const ui::Bitmap& with = captioned[checked];
        ASSERT_EQ(bare.Width(), with.Width());
        int left = with.Width();
        int right = -1;
        for (int x = 0; x < with.Width(); ++x) {
          for (int y = 0; y < with.Height(); ++y) {
            if (with.GetPixel(x, y) == bare.GetPixel(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
          }
        }
        ASSERT_GE(right, 0) << id << " shows no caption";
        EXPECT_GE(left, 40) << id << ": the caption starts right of the glyph";
        EXPECT_LE(right, with.Width() - 5) << id << (checked ? " (bold)" : "") << ": the caption runs into the edge";
      }
    }
    toolbar.DestroyWindow();
    host.DestroyWindow();
  }
}

// The toolbar alone in a window, under services whose operator the test sets.
class ToolbarRights : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppServices(&services_);
    InstallMessageBoxHooks(services_.Language());
    ASSERT_TRUE(host_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 1024, 40}, nullptr));
    toolbar_.SetPageSwitch([this](int page) { pages_.push_back(page); });
    ASSERT_TRUE(toolbar_.Create(&host_));
  }
  void TearDown() override {
    toolbar_.DestroyWindow();
    host_.DestroyWindow();
    RemoveMessageBoxHooks();
    SetAppServices(nullptr);
  }
  void Press(int id) { ui::Window::SendCommandToParent(*toolbar_.Button(id), ui::BN_CLICKED); }

  shell_test::TestAppRoot root_;
  shell_test::TestServices services_{root_.Path(), 1033};
  ui::Window host_;
  CToolBarDlg toolbar_;
  std::vector<int> pages_;
};

TEST_F(ToolbarRights, TheEmapButtonNeedsItsRightTheOtherPagesNone) {
  services_.signedIn.userRight = RIGHT_ALL & ~RIGHT_EMAPCFG;
  {
    ui::testing::ModalScript dialogs;
    ui::testing::MessageBoxScript boxes;
    Press(IDC_TOOLBAR_EMAP);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, services_.GetString("MSG_STRING", "IDS_NO_RIGHT"));
    EXPECT_TRUE(dialogs.Runs().empty());
  }
  EXPECT_TRUE(pages_.empty()) << "nothing opened";
  EXPECT_TRUE(toolbar_.Button(IDC_TOOLBAR_PREVIEW)->IsChecked());
  EXPECT_FALSE(toolbar_.Button(IDC_TOOLBAR_EMAP)->IsChecked());

  // The other pages need no right.
  services_.signedIn.userRight = 0;
  Press(IDC_TOOLBAR_PLAYBACK);
  Press(IDC_TOOLBAR_CONTROL_PANEL);
  EXPECT_EQ(pages_, (std::vector<int>{kPagePlayback, kPageControlPanel}));

  services_.signedIn.userRight = RIGHT_EMAPCFG;
  ui::testing::MessageBoxScript boxes;
  Press(IDC_TOOLBAR_EMAP);
  EXPECT_TRUE(boxes.Asked().empty());
  EXPECT_EQ(pages_.back(), kPageEmap);
  EXPECT_TRUE(toolbar_.Button(IDC_TOOLBAR_EMAP)->IsChecked());
  EXPECT_FALSE(toolbar_.Button(IDC_TOOLBAR_CONTROL_PANEL)->IsChecked());
}

}  // namespace
