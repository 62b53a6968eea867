// CMyMenu with MenuItemData: measuring (separators 4 pixels high whatever
// the item height, items of kind -1 without room), drawing by pixels
// (strip, check mark, highlight, separator line, greyed text), the item data
// on the caller's stack, every menu of the program whole in each language,
// and screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/controls/MyMenu.h"
#include "platform/sys/AppRoot.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"

namespace {

using controls_test::CountColor;
using controls_test::DarkestChannel;

struct Owner : ui::Window {
  Owner() {
    MapCommandRange(100, 200, [this](int id) { commands.push_back(id); });
  }
  std::vector<int> commands;
};

struct OwnerWindow {
  OwnerWindow() { EXPECT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr)); }
  Owner owner;
};

// Tracks `menu` and hands the tracking to `act` in place of the user.
void Track(CMyMenu& menu, Owner& owner, const std::function<void(ui::PopupMenu::Tracking&)>& act) {
  ui::testing::MenuScript script(act);
  menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, 200, 150, &owner);
  EXPECT_EQ(script.Tracked(), 1);
}

ui::Bitmap Skin(const char* file) { return ui::Bitmap::Load(ui::SkinPath(file).string()); }

TEST(MyMenu, SeparatorsAreFourPixelsHighAndItemsOfNoSizeTakeNoRoom) {
  OwnerWindow w;
  for (int height : {20, 25}) {
    SCOPED_TRACE(height);
    MenuItemData show{"Show", MenuItemData::kText}, gap{"", MenuItemData::kSeparator},
        hidden{"Hidden", MenuItemData::kNoSize}, exit{"Exit", MenuItemData::kText}, odd{"Odd", 5};
    CMyMenu menu(165, height);
    ASSERT_TRUE(menu.CreatePopupMenu());
    menu.AppendMenu(ui::MF_OWNERDRAW, 101, reinterpret_cast<std::intptr_t>(&show));
    menu.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&gap));
    menu.AppendMenu(ui::MF_OWNERDRAW, 102, reinterpret_cast<std::intptr_t>(&hidden));
    menu.AppendMenu(ui::MF_OWNERDRAW, 103, reinterpret_cast<std::intptr_t>(&exit));
    menu.AppendMenu(ui::MF_OWNERDRAW, 104, reinterpret_cast<std::intptr_t>(&odd));
    Track(menu, w.owner, [&](ui::PopupMenu::Tracking& t) {
      EXPECT_EQ(t.ItemRect(0), (ui::Rect{0, 0, 165, height}));
      EXPECT_EQ(t.ItemRect(1), (ui::Rect{0, height, 165, height + 4}));
      EXPECT_TRUE(t.ItemRect(2).IsEmpty());
      EXPECT_FALSE(t.Choose(2));  // nothing to click
      EXPECT_EQ(t.ItemRect(3), (ui::Rect{0, height + 4, 165, 2 * height + 4}));
      // A kind the menu does not know keeps the framework's measure (a height of 20, no width).
      EXPECT_EQ(t.ItemRect(4).Height(), 20);
      t.Dismiss();
    });
  }
}

TEST(MyMenu, DrawsTheStripCheckMarkHighlightSeparatorAndGreyedText) {
  OwnerWindow w;
  const ui::Bitmap strip = Skin("MenuBK.bmp");
  const ui::Bitmap check = Skin("MenuCheck.bmp");
  ASSERT_FALSE(strip.IsNull());
  ASSERT_FALSE(check.IsNull());
  const int text = strip.Width();  // the text area starts where the strip ends
  MenuItemData preview{"开始预览", 1}, gap{"", 0}, capture{"抓图", 1}, record{"录像", 1};
  CMyMenu menu(100, 25);
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(ui::MF_OWNERDRAW, 101, reinterpret_cast<std::intptr_t>(&preview));
  menu.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&gap));
  menu.AppendMenu(ui::MF_OWNERDRAW, 102, reinterpret_cast<std::intptr_t>(&capture));
  menu.AppendMenu(ui::MF_OWNERDRAW, 103, reinterpret_cast<std::intptr_t>(&record));
  menu.CheckMenuItem(102, ui::MF_CHECKED);
  menu.EnableMenuItem(103, ui::MF_GRAYED);
  Track(menu, w.owner, [&](ui::PopupMenu::Tracking& t) {
    // Nothing selected: the strip at the left, the plain text area, no check mark.
    ui::Bitmap plain = t.Render();
    EXPECT_EQ(plain.GetPixel(5, 5), strip.GetPixel(5, 5));
    EXPECT_EQ(plain.GetPixel(90, 12), CMyMenu::kBackColor);
    EXPECT_EQ(CountColor(plain, ui::Rect{text, 0, 100, 25}, CMyMenu::kHighlightFill), 0);
    // The separator: one line across the text area at its middle, 2 rows down.
    const int sep = 25;
    EXPECT_EQ(CountColor(plain, ui::Rect{text + 1, sep + 2, 99, sep + 3}, CMyMenu::kSeparatorColor), 99 - text - 1);
    EXPECT_EQ(CountColor(plain, ui::Rect{text, sep, 100, sep + 2}, CMyMenu::kSeparatorColor), 0);
    EXPECT_EQ(CountColor(plain, ui::Rect{text, sep + 3, 100, sep + 4}, CMyMenu::kSeparatorColor), 0);

    // Checked and selected: the check mark on the strip and the highlight over the text area.
    t.Highlight(2);
    ui::Bitmap selected = t.Render();
    const int top = 29;
    int differ = 0;
    for (int y = 0; y < CMyMenu::kCheckSize; ++y) {
      for (int x = 0; x < CMyMenu::kCheckSize; ++x)
        differ += selected.GetPixel(2 + x, top + 2 + y) != check.GetPixel(x, y);
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(selected.GetPixel(text + 1, top + 12), CMyMenu::kHighlightFrame);  // the outline, 1 inside the area
    EXPECT_EQ(selected.GetPixel(90, top + 1), CMyMenu::kHighlightFrame);
    EXPECT_EQ(selected.GetPixel(90, top + 12), CMyMenu::kHighlightFill);
    EXPECT_EQ(selected.GetPixel(text, top + 12), CMyMenu::kBackColor);

    // Greyed and selected: grey text and no highlight.
    t.Highlight(3);
    ui::Bitmap greyed = t.Render();
    const ui::Rect area{text, 54, 100, 79};
    EXPECT_EQ(CountColor(greyed, area, CMyMenu::kHighlightFill), 0);
    EXPECT_EQ(CountColor(greyed, area, CMyMenu::kHighlightFrame), 0);
    // Text is drawn, and nothing of it is darker than its grey (edges blend into the ground).
    EXPECT_GE(DarkestChannel(greyed, area), 192);
    EXPECT_LT(DarkestChannel(greyed, area), 220);
    t.Dismiss();
  });
  menu.EnableMenuItem(103, ui::MF_ENABLED);
  Track(menu, w.owner, [&](ui::PopupMenu::Tracking& t) {
    t.Highlight(3);
    EXPECT_LT(DarkestChannel(t.Render(), ui::Rect{text, 54, 100, 79}), 64);  // black text
    EXPECT_GT(CountColor(t.Render(), ui::Rect{text, 54, 100, 79}, CMyMenu::kHighlightFill), 0);
    t.Dismiss();
  });
}

TEST(MyMenu, WithoutSkinFilesTheTextAreaStartsAtTheLeftEdge) {
  platform::sys::testing_support::TempDir empty;
  platform::sys::SetAppRoot(empty.path());
  CMyMenu menu(100, 20);
  platform::sys::SetAppRoot(test_support::kAppRoot);
  OwnerWindow w;
  MenuItemData item{"Show", 1};
  menu.CreatePopupMenu();
  menu.AppendMenu(ui::MF_OWNERDRAW | ui::MF_CHECKED, 101, reinterpret_cast<std::intptr_t>(&item));
  Track(menu, w.owner, [&](ui::PopupMenu::Tracking& t) {
    t.Highlight(0);
    const ui::Bitmap picture = t.Render();
    EXPECT_EQ(picture.GetPixel(1, 10), CMyMenu::kHighlightFrame);
    EXPECT_EQ(picture.GetPixel(0, 10), CMyMenu::kBackColor);
    EXPECT_TRUE(t.ClickAt(ui::Point{50, 10}));  // still a working menu
  });
  ui::testing::Pump();
  EXPECT_EQ(w.owner.commands, std::vector<int>{101});
}

// The pattern of every caller: the items live on the stack of the function
// that shows the menu. Tracking is modal, so by the time the command arrives
// the items are gone and nothing reads them any more.
int ShowStreamMenu(Owner& owner, bool byUser) {
  MenuItemData mainStream{"主码流", 1}, subStream{"子码流", 1}, change{"切换码流", 1}, gap{"", 0}, close{"关闭预览", 1};
  CMyMenu menu(165, 20);
  CMyMenu streams(150, 20);
  menu.CreatePopupMenu();
  streams.CreatePopupMenu();
  streams.AppendMenu(ui::MF_OWNERDRAW, 110, reinterpret_cast<std::intptr_t>(&mainStream));
  streams.AppendMenu(ui::MF_OWNERDRAW, 111, reinterpret_cast<std::intptr_t>(&subStream));
  streams.CheckMenuItem(110, ui::MF_CHECKED);
  menu.AppendSubMenu(ui::MF_OWNERDRAW, streams, "", reinterpret_cast<std::intptr_t>(&change));
  menu.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&gap));
  menu.AppendMenu(ui::MF_OWNERDRAW, 130, reinterpret_cast<std::intptr_t>(&close));
  if (byUser) {
    ui::testing::RunSoon([] {
      const std::vector<ui::Rect> shown = ui::testing::ShownMenus();
      ASSERT_EQ(shown.size(), 1u);
      const ui::Point item{shown[0].left + 30, shown[0].top + 20 + 4 + 10};
      ui::testing::ScreenMouse(ui::WM_MOUSEMOVE, item);
      ui::testing::ScreenMouse(ui::WM_LBUTTONDOWN, item);
      ui::testing::ScreenMouse(ui::WM_LBUTTONUP, item);
    });
    return static_cast<int>(menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, 300, 200, &owner));
  }
  ui::testing::MenuScript script([](ui::PopupMenu::Tracking& t) {
    ui::PopupMenu::Tracking* sub = t.OpenSubmenu(0);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->ChooseCommand(111));
  });
  return static_cast<int>(menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, 300, 200, &owner));
}

// The program's context menus: the item width each is built with and the
// texts (section, key) it shows.
struct ProgramMenu {
  const char* name;
  int itemWidth;
  std::vector<std::pair<const char*, const char*>> texts;
};

const std::vector<ProgramMenu>& ProgramMenus() {
  static const std::vector<ProgramMenu> kMenus = {
      // A table of one menu an entry, its texts under its name, which the
      // formatter would split field by field.
      // clang-format off
      {"tray", 100, {{"MSG_STRING", "IDS_SHOW"}, {"MSG_STRING", "IDS_EXIT"}}},
      {"device-tree channel", 130,
       {{"MSG_STRING", "IDS_START_PREVIEW"}, {"MSG_STRING", "IDS_CLOSE_PREVIEW"}, {"IDD_DLG_DEV", "ID_MENU_PROPERTY"}}},
      {"device-tree camera", 145,
       {{"IDD_DLG_DEV", "ID_MENU_OPENWEB"}, {"IDD_DLG_DEV", "ID_MENU_REMOTE_CONFIG"},
        {"IDD_DLG_DEV", "ID_MENU_PROPERTY"}, {"IDD_DLG_DEV", "ID_MENU_DELDEVICE"}}},
      {"device-tree area", 130,
       {{"IDD_DLG_DEV", "ID_MENU_ADDREGION"}, {"IDD_DLG_DEV", "ID_MENU_MODIFYREGION"},
        {"IDD_DLG_DEV", "ID_MENU_DELREGION"}, {"IDD_DLG_DEV", "ID_MENU_ADDDEVICE"},
        {"IDD_DLG_DEV", "ID_MENU_REGIONPREVIEW"}, {"IDD_DLG_DEV", "ID_MENU_AUTOSCANF"}}},
      {"cloud list", 165,
       {{"IDD_DLG_P2PDEVS", "ID_MENU_ADD_DEVICE"}, {"IDD_DLG_P2PDEVS", "ID_MENU_DEL_DEVICE"},
        {"IDD_DLG_P2PDEVS", "ID_MENU_MODIFY_DEVICE"}}},
      {"play window", 165, {{"MSG_STRING", "IDS_CHANGE_STREAM"}, {"MSG_STRING", "IDS_CLOSE_PREVIEW"}}},
      {"play window streams", 150, {{"MSG_STRING", "IDS_STREAM1"}, {"MSG_STRING", "IDS_STREAM2"}}},
      {"map tree", 100,
       {{"IDD_DLG_MAPMNG", "IDC_MENU_ADDMAP"}, {"IDD_DLG_MAPMNG", "IDC_MENU_MODIFYMAP"},
        {"IDD_DLG_MAPMNG", "IDC_MENU_DELYMAP"}}},
      {"map view", 100, {{"IDD_DLG_MAPMNG", "IDC_MENU_LOCK"}}},
      {"map icon", 120, {{"MSG_STRING", "IDS_DEL_MAP"}}},
      // clang-format on
  };
  return kMenus;
}

TEST(MyMenu, EveryMenuOfTheProgramShowsItsTextsWholeInEachLanguage) {
  OwnerWindow w;
  const ui::Bitmap strip = Skin("MenuBK.bmp");
  ASSERT_FALSE(strip.IsNull());
  ui::MemoryDc probe(ui::Bitmap::Create(1, 1));
  probe.SelectFont(ui::Font());  // the font the menu draws in
  for (const auto& [file, tag] : {std::pair{"lang\\Lang_CN.ini", "zh"}, std::pair{"lang\\Lang_EN.ini", "en"},
                                  std::pair{"lang\\Lang_Portuguese.ini", "pt"}}) {
    SCOPED_TRACE(file);
    const CIniFile language = controls_test::LanguageFile(file);
    std::vector<ui::Bitmap> pictures;
    for (const ProgramMenu& shown : ProgramMenus()) {
      SCOPED_TRACE(shown.name);
      std::vector<MenuItemData> items;
      items.reserve(shown.texts.size());
      for (const auto& [section, key] : shown.texts) items.emplace_back(language.GetString(section, key), 1);
      CMyMenu menu(shown.itemWidth, 20);
      ASSERT_TRUE(menu.CreatePopupMenu());
      for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_FALSE(items[i].text.empty()) << shown.texts[i].second;
        menu.AppendMenu(ui::MF_OWNERDRAW, static_cast<ui::UINT>(101 + i), reinterpret_cast<std::intptr_t>(&items[i]));
      }
      Track(menu, w.owner, [&](ui::PopupMenu::Tracking& t) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          SCOPED_TRACE(items[i].text);
          const int width = t.ItemRect(static_cast<int>(i)).Width();
          // Never narrower than the caller asked; the text from the strip,
          // its inset and indent on inside the item's right edge.
          EXPECT_GE(width, shown.itemWidth);
          EXPECT_GE(width, strip.Width() + 1 + CMyMenu::kTextIndent + probe.GetTextExtent(items[i].text).cx + 1);
        }
        t.Highlight(0);
        pictures.push_back(t.Render());
        t.Dismiss();
      });
    }
    // One sheet of the language's menus, side by side.
    int sheetWidth = 10;
    int sheetHeight = 0;
    for (const ui::Bitmap& p : pictures) {
      sheetWidth += p.Width() + 10;
      sheetHeight = std::max(sheetHeight, p.Height() + 20);
    }
    ui::Bitmap sheet = ui::Bitmap::Create(sheetWidth, sheetHeight, ui::RGB(58, 110, 165));
    {
      ui::MemoryDc dc(sheet);
      int x = 10;
      for (const ui::Bitmap& p : pictures) {
        dc.DrawImage(p, x, 10);
        x += p.Width() + 10;
      }
    }
    EXPECT_EQ(ui::testing::ShotProblems(controls_test::SaveShot(sheet, std::string("program_menus_") + tag)), "");
  }
}

TEST(MyMenu, ItemDataOnTheCallersStackIsReadOnlyWhileTheMenuIsTracked) {
  OwnerWindow w;
  EXPECT_EQ(ShowStreamMenu(w.owner, false), 1);
  EXPECT_TRUE(w.owner.commands.empty());  // posted: it comes after the tracking, and carries only the id
  ui::testing::Pump();
  EXPECT_EQ(w.owner.commands, std::vector<int>{111});
  EXPECT_EQ(ShowStreamMenu(w.owner, true), 1);
  EXPECT_TRUE(ui::testing::ShownMenus().empty());
  ui::testing::Pump();
  EXPECT_EQ(w.owner.commands, (std::vector<int>{111, 130}));
}

TEST(MyMenuShots, AContextMenuWithItsStreamSubmenu) {
  OwnerWindow w;
  const CIniFile chinese = controls_test::LanguageFile("lang\\Lang_CN.ini");
  MenuItemData start{chinese.GetString("MSG_STRING", "IDS_START_PREVIEW"), 1},
      change{chinese.GetString("MSG_STRING", "IDS_CHANGE_STREAM"), 1}, gap{"", 0}, capture{"抓图", 1},
      record{"录像", 1}, close{chinese.GetString("MSG_STRING", "IDS_CLOSE_PREVIEW"), 1},
      mainStream{chinese.GetString("MSG_STRING", "IDS_STREAM1"), 1},
      subStream{chinese.GetString("MSG_STRING", "IDS_STREAM2"), 1};
  CMyMenu menu(165, 20);
  CMyMenu streams(150, 20);
  menu.CreatePopupMenu();
  streams.CreatePopupMenu();
  streams.AppendMenu(ui::MF_OWNERDRAW, 110, reinterpret_cast<std::intptr_t>(&mainStream));
  streams.AppendMenu(ui::MF_OWNERDRAW, 111, reinterpret_cast<std::intptr_t>(&subStream));
  streams.CheckMenuItem(110, ui::MF_CHECKED);
  menu.AppendMenu(ui::MF_OWNERDRAW, 101, reinterpret_cast<std::intptr_t>(&start));
  menu.AppendSubMenu(ui::MF_OWNERDRAW, streams, "", reinterpret_cast<std::intptr_t>(&change));
  menu.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&gap));
  menu.AppendMenu(ui::MF_OWNERDRAW | ui::MF_CHECKED, 102, reinterpret_cast<std::intptr_t>(&capture));
  menu.AppendMenu(ui::MF_OWNERDRAW | ui::MF_GRAYED, 103, reinterpret_cast<std::intptr_t>(&record));
  menu.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&gap));
  menu.AppendMenu(ui::MF_OWNERDRAW, 130, reinterpret_cast<std::intptr_t>(&close));
  std::string path;
  std::vector<ui::Rect> texts;  // the items with a text, on the sheet
  Track(menu, w.owner, [&](ui::PopupMenu::Tracking& t) {
    t.Highlight(1);
    ui::PopupMenu::Tracking* sub = t.OpenSubmenu(1);
    ASSERT_NE(sub, nullptr);
    sub->Highlight(1);
    const ui::Bitmap root = t.Render();
    const ui::Bitmap side = sub->Render();
    ui::Bitmap sheet = ui::Bitmap::Create(root.Width() + side.Width() + 20, root.Height() + 20, ui::RGB(58, 110, 165));
    {
      ui::MemoryDc dc(sheet);
      dc.DrawImage(root, 10, 10);
      dc.DrawImage(side, 10 + root.Width(), 10 + t.ItemRect(1).top);
    }
    path = controls_test::SaveShot(sheet, "context_menu");
    for (int item : {0, 1, 3, 4, 6}) {
      ui::Rect place = t.ItemRect(item);
      place.left += 10;
      place.right += 10;
      place.top += 10;
      place.bottom += 10;
      texts.push_back(place);
    }
    t.Dismiss();
  });
  EXPECT_EQ(ui::testing::ShotProblems(path, texts), "");
}

}  // namespace
