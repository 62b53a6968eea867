// Popup menus with owner-drawn items, and the property sheet.
#include <gtest/gtest.h>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// Menu items carry the address of one of these as their item data, cast to an integer and cast
// back when measured, so each must outlive the menu that uses it. The code here never draws or
// reads text; only kind affects the result.
struct ItemData {
  std::string text;
  int kind = 1;  // 1 text, 0 separator, -1 no size
};

class SkinMenu : public ui::PopupMenu {
 public:
  explicit SkinMenu(int width = 100, int height = 25) : width_(width), height_(height) {}
  void MeasureItem(ui::MEASUREITEMSTRUCT* m) override {
    auto* d = reinterpret_cast<ItemData*>(m->itemData);
    // Only kind -1 loses its width. A separator keeps the full width, so the two ternaries test
    // different values on purpose.
    m->itemWidth = d->kind == -1 ? 0 : width_;
    m->itemHeight = d->kind == 1 ? height_ : d->kind == 0 ? 4 : 0;
  }
  void DrawItem(ui::DRAWITEMSTRUCT* d) override {
    ++drawn;
    // Records the item data rather than a position, so a test can compare the entry with the
    // address of the ItemData it appended.
    if (d->itemState & ui::ODS_CHECKED) checkedDrawn.push_back(d->itemData);
    d->hDC->FillSolidRect(d->rcItem, (d->itemState & ui::ODS_SELECTED) ? ui::RGB(189, 203, 231) : ui::RGB(229, 225, 225));
    // The mark is a 14 x 14 black square, 2 pixels in from the item's corner. It must come after
    // the background fill, which would otherwise cover it.
    if (d->itemState & ui::ODS_CHECKED) d->hDC->FillSolidRect(ui::Rect{d->rcItem.left + 2, d->rcItem.top + 2, d->rcItem.left + 16, d->rcItem.top + 16}, 0);
  }
  int drawn = 0;
  std::vector<std::intptr_t> checkedDrawn;  // item data of items drawn checked

 private:
  int width_;
  int height_;
};

struct Owner : ui::Window {
  // The range covers every command id the menus in these tests use, 101 to 130. The handler
  // captures this, so an Owner has to stay at its address while it can receive commands.
  Owner() { MapCommandRange(100, 200, [this](int id) { commands.push_back(id); }); }
  std::vector<int> commands;
};

TEST(PopupMenu, OwnerDrawnItemsMeasureDrawAndReturnTheCommand) {
  Owner owner;
  ASSERT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  // Declared before the menu, so these are destroyed after it and the stored addresses stay valid
  // throughout.
  ItemData show{"Show"}, gap{"", 0}, none{"", -1}, exit{"Exit"};
  SkinMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(ui::MF_OWNERDRAW, 101, reinterpret_cast<std::intptr_t>(&show));
  menu.AppendMenu(ui::MF_OWNERDRAW, 0, reinterpret_cast<std::intptr_t>(&gap));
  menu.AppendMenu(ui::MF_OWNERDRAW, 103, reinterpret_cast<std::intptr_t>(&none));
  menu.AppendMenu(ui::MF_OWNERDRAW, 104, reinterpret_cast<std::intptr_t>(&exit));
  menu.CheckMenuItem(101, ui::MF_CHECKED);
  menu.EnableMenuItem(104, ui::MF_GRAYED);
  ui::testing::MenuScript script([&](ui::PopupMenu::Tracking& t) {
    EXPECT_EQ(t.MenuSize(), (ui::Size{100, 54}));  // exact: 25 + 4 + 0 + 25, no frame
    // The separator starts where the 25-pixel first item ends and is 4 high, hence 25 to 29.
    EXPECT_EQ(t.ItemRect(1), (ui::Rect{0, 25, 100, 29}));
    // An item without size still keeps its position, so "Exit" is at position 3 and spans 29 to
    // 54.
    EXPECT_TRUE(t.ItemRect(2).IsEmpty());
    t.Highlight(0);
    const ui::Bitmap picture = t.Render();
    // Column 50 lies well right of the check mark, which ends at 16, so this reads the item's
    // background.
    EXPECT_EQ(picture.GetPixel(50, 20), ui::RGB(189, 203, 231));  // highlighted
    EXPECT_EQ(picture.GetPixel(5, 5), ui::RGB(0, 0, 0));          // check mark
    // Row 40 falls in the greyed last item, which is drawn with the plain background because the
    // highlight is on item 0.
    EXPECT_EQ(picture.GetPixel(50, 40), ui::RGB(229, 225, 225));
    EXPECT_FALSE(t.ClickAt(ui::Point{50, 40}));  // greyed
    EXPECT_TRUE(t.ClickAt(ui::Point{50, 10}));
  });
  // Without TPM_RETURNCMD the result is 1 for a choice made, not the command id; the id goes to
  // the owner as a posted command.
  EXPECT_EQ(menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, 300, 200, &owner), 1u);
  EXPECT_GT(menu.drawn, 0);
  EXPECT_TRUE(owner.commands.empty());  // posted: it arrives after the tracking
  ui::testing::Pump();
  EXPECT_EQ(owner.commands, std::vector<int>{101});
  // Confirms that the script's callback took part in one tracking; had it not run, its
  // expectations would have been skipped silently.
  EXPECT_EQ(script.Tracked(), 1);
}

// A play window's menu: a stream submenu (its own object, 150 x 20 items,
// the main stream checked) and a close item, 165 x 20, opened at (300, 200).
struct StreamMenus {
  // The menus store addresses of this object's own ItemData members, so it must not be moved or
  // copied once built. In the main menu the submenu is position 0 and the close item position 1.
  StreamMenus() {
    menu.CreatePopupMenu();
    streams.CreatePopupMenu();
    streams.AppendMenu(ui::MF_OWNERDRAW, 110, reinterpret_cast<std::intptr_t>(&mainStream));
    streams.AppendMenu(ui::MF_OWNERDRAW, 111, reinterpret_cast<std::intptr_t>(&subStream));
    streams.AppendMenu(ui::MF_OWNERDRAW | ui::MF_GRAYED, 112, reinterpret_cast<std::intptr_t>(&third));
    streams.CheckMenuItem(110, ui::MF_CHECKED);
    menu.AppendSubMenu(ui::MF_OWNERDRAW, streams, "", reinterpret_cast<std::intptr_t>(&change));
    menu.AppendMenu(ui::MF_OWNERDRAW, 130, reinterpret_cast<std::intptr_t>(&close));
  }
  // The centre of item `position` of a shown menu.
  static ui::Point Item(const ui::Rect& menuRect, int position) {
    // Works for both menus because their rows are all 20 high: position 1 of a menu at (300, 200)
    // gives (320, 230).
    return ui::Point{menuRect.left + 20, menuRect.top + 20 * position + 10};
  }
  ItemData change{"Change stream"}, close{"Close preview"}, mainStream{"Main"}, subStream{"Sub"}, third{"Third"};
  SkinMenu menu{165, 20};
  SkinMenu streams{150, 20};
};

// Real tracking: the test acts from inside the menu's loop, as the user does.
TEST(PopupMenu, SubmenusOpenAndCloseByMouseAndTheirCommandReachesTheOwner) {
  // The submenu delay runs on this fake clock, so it elapses only when the test calls AdvanceMs,
  // with no real waiting.
  platform::sys::FakeClock clock;
  platform::sys::FakeTimerHost host(clock);
  platform::sys::ScopedTimerHost installed(host);
  Owner owner;
  ASSERT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  StreamMenus m;
  std::vector<size_t> shown;
  ui::Rect root, sub;
  // Queued before TrackPopupMenu, which does not return until the menu closes; the lambda then
  // runs inside its loop.
  ui::testing::RunSoon([&] {
    using ui::testing::ScreenMouse;
    ASSERT_EQ(ui::testing::ShownMenus().size(), 1u);
    root = ui::testing::ShownMenus()[0];
    ScreenMouse(ui::WM_MOUSEMOVE, StreamMenus::Item(root, 0));
    shown.push_back(ui::testing::ShownMenus().size());  // resting, not yet opened
    host.AdvanceMs(ui::kSubmenuDelayMs);
    shown.push_back(ui::testing::ShownMenus().size());
    // If the submenu failed to open, sub stays empty and the later comparison fails, instead of an
    // index past the end.
    if (ui::testing::ShownMenus().size() == 2) sub = ui::testing::ShownMenus()[1];
    ui::testing::Pump();  // the submenu paints
    ScreenMouse(ui::WM_MOUSEMOVE, StreamMenus::Item(sub, 1));
    host.AdvanceMs(ui::kSubmenuDelayMs);
    shown.push_back(ui::testing::ShownMenus().size());  // a command: nothing opens or closes
    ScreenMouse(ui::WM_MOUSEMOVE, StreamMenus::Item(root, 1));  // the other item of the menu
    host.AdvanceMs(ui::kSubmenuDelayMs);
    shown.push_back(ui::testing::ShownMenus().size());
    ScreenMouse(ui::WM_LBUTTONDOWN, StreamMenus::Item(root, 0));  // a click opens at once
    shown.push_back(ui::testing::ShownMenus().size());
    ScreenMouse(ui::WM_LBUTTONUP, StreamMenus::Item(root, 0));
    ScreenMouse(ui::WM_LBUTTONDOWN, StreamMenus::Item(sub, 2));
    ScreenMouse(ui::WM_LBUTTONUP, StreamMenus::Item(sub, 2));  // greyed: stays open
    shown.push_back(ui::testing::ShownMenus().size());
    ScreenMouse(ui::WM_MOUSEMOVE, StreamMenus::Item(sub, 1));
    ScreenMouse(ui::WM_LBUTTONDOWN, StreamMenus::Item(sub, 1));
    ScreenMouse(ui::WM_LBUTTONUP, StreamMenus::Item(sub, 1));
    // A fallback: if the choice above did not end the menu, Escape closes what is left so that
    // TrackPopupMenu can return and the test can fail normally. The bound of three stops it
    // looping forever.
    for (int i = 0; i < 3 && !ui::testing::ShownMenus().empty(); ++i) ui::testing::PressKey(ui::VK_ESCAPE);
  });
  EXPECT_EQ(m.menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, 300, 200, &owner), 1u);
  // In order: resting 1, delay elapsed 2, over a submenu command 2, moved to the close item 1,
  // clicked open 2, greyed item clicked 2.
  EXPECT_EQ(shown, (std::vector<size_t>{1, 2, 2, 1, 2, 2}));
  EXPECT_EQ(root, (ui::Rect{300, 200, 465, 240}));
  // Left is the main menu's right edge, 300 + 165. The size is 150 by 3 rows of 20.
  EXPECT_EQ(sub, (ui::Rect{465, 200, 615, 260}));  // beside its item, measured by its own object
  EXPECT_GT(m.streams.drawn, 0);
  ASSERT_FALSE(m.streams.checkedDrawn.empty());
  EXPECT_EQ(m.streams.checkedDrawn.front(), reinterpret_cast<std::intptr_t>(&m.mainStream));
  EXPECT_TRUE(ui::testing::ShownMenus().empty());
  ui::testing::Pump();
  EXPECT_EQ(owner.commands, std::vector<int>{111});
}

TEST(PopupMenu, KeysWalkIntoAndOutOfSubmenusAndEscOrAClickOutsideEndsIt) {
  Owner owner;
  ASSERT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  StreamMenus m;
  std::vector<size_t> shown;
  ui::testing::RunSoon([&] {
    using ui::testing::PressKey;
    PressKey(ui::VK_DOWN);   // the submenu item
    PressKey(ui::VK_RIGHT);  // opens it, its first item highlighted
    shown.push_back(ui::testing::ShownMenus().size());
    PressKey(ui::VK_LEFT);
    shown.push_back(ui::testing::ShownMenus().size());
    // Return on the submenu item opens it again rather than choosing a command, which gives the
    // Escape below a submenu to close.
    PressKey(ui::VK_RETURN);
    PressKey(ui::VK_DOWN);
    PressKey(ui::VK_ESCAPE);  // closes the submenu only
    shown.push_back(ui::testing::ShownMenus().size());
    // Reopening starts at the first item again. Down goes to 111, the next Down skips the greyed
    // 112 and wraps to 110, the expected result.
    PressKey(ui::VK_RIGHT);
    PressKey(ui::VK_DOWN);
    PressKey(ui::VK_DOWN);  // past the greyed item, back to the first
    PressKey(ui::VK_RETURN);
    for (int i = 0; i < 3 && !ui::testing::ShownMenus().empty(); ++i) PressKey(ui::VK_ESCAPE);
  });
  // TPM_RETURNCMD makes the result the chosen id itself, and nothing is posted; the empty command
  // list at the end relies on that.
  EXPECT_EQ(m.menu.TrackPopupMenu(ui::TPM_RETURNCMD, 300, 200, &owner), 110u);
  EXPECT_EQ(shown, (std::vector<size_t>{2, 1, 1}));

  ui::testing::RunSoon([] { ui::testing::PressKey(ui::VK_ESCAPE); });
  EXPECT_EQ(m.menu.TrackPopupMenu(ui::TPM_RETURNCMD, 300, 200, &owner), 0u);
  ui::testing::RunSoon([] {
    // The release of the button that opened the menu, over an item, before
    // the pointer moved: no choice.
    ui::testing::ScreenMouse(ui::WM_RBUTTONUP, ui::Point{302, 222});
    // Opens the submenu, so the outside click has two menus to close. The release above was over
    // the close item, rows 220 to 240, and would have ended the menu with 130 had it counted.
    ui::testing::PressKey(ui::VK_DOWN);
    ui::testing::PressKey(ui::VK_RETURN);
    ui::testing::ScreenMouse(ui::WM_LBUTTONDOWN, ui::Point{5, 5});  // outside both menus
    for (int i = 0; i < 3 && !ui::testing::ShownMenus().empty(); ++i) ui::testing::PressKey(ui::VK_ESCAPE);
  });
  EXPECT_EQ(m.menu.TrackPopupMenu(0, 300, 200, &owner), 0u);
  EXPECT_TRUE(ui::testing::ShownMenus().empty());
  ui::testing::Pump();
  EXPECT_TRUE(owner.commands.empty());
}

TEST(PopupMenu, StaysOnTheScreen) {
  Owner owner;
  ASSERT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  StreamMenus m;
  const ui::Rect work = ui::GetWorkArea();
  ui::Rect root, sub;
  ui::testing::RunSoon([&] {
    root = ui::testing::ShownMenus().at(0);
    ui::testing::PressKey(ui::VK_DOWN);
    ui::testing::PressKey(ui::VK_RIGHT);
    sub = ui::testing::ShownMenus().at(1);
    for (int i = 0; i < 3 && !ui::testing::ShownMenus().empty(); ++i) ui::testing::PressKey(ui::VK_ESCAPE);
  });
  // Opened at the bottom-right corner: the menu goes up and left of the
  // point, its submenu to the left of it.
  m.menu.TrackPopupMenu(ui::TPM_RETURNCMD, work.right - 10, work.bottom - 10, &owner);
  // The 165 x 40 menu has its bottom-right corner on the requested point: 10 + 165 = 175 and 10 +
  // 40 = 50 from the work area's edges.
  EXPECT_EQ(root, (ui::Rect{work.right - 175, work.bottom - 50, work.right - 10, work.bottom - 10}));
  // The left edge is 175 + 150 = 325 from the right. Aligned with its item the 60-high submenu
  // would end 10 below the work area, so it is shifted up to end exactly at the bottom.
  EXPECT_EQ(sub, (ui::Rect{work.right - 325, work.bottom - 60, work.right - 175, work.bottom}));
}

const ui::DialogTemplate kPage{1717, "IDD_PAGE", {0, 0, 200, 100}, "宋体", 9, ui::WS_CHILD, 0, "", {
    {ui::ControlKind::CheckBox, 1332, "IDC_CHECK_AUTORUN", {10, 10, 100, 10}, "auto"},
}};

// Writes its calls into a log shared by all pages of a test, which shows both which pages were
// reached and in what order. It holds the log by reference, so the log is declared before the
// pages.
struct Page : ui::PropertyPage {
  Page(std::vector<std::string>& log, std::string name) : ui::PropertyPage(kPage, name), log_(log), name_(name) {}
  bool OnInitDialog() override {
    log_.push_back("init " + name_);
    return ui::PropertyPage::OnInitDialog();
  }
  void OnOK() override { log_.push_back("ok " + name_); }
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(PropertySheet, OkReachesOnlyThePagesThatWereShown) {
  std::vector<std::string> log;
  Page path(log, "path"), general(log, "general"), record(log, "record"), sound(log, "sound");
  ui::PropertySheet sheet("Parameter", nullptr, 0);
  for (Page* p : {&path, &general, &record, &sound}) sheet.AddPage(*p);
  sheet.SetButtonTexts("确定", "取消");
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Parameter");
    EXPECT_EQ(d.GetDlgItemText(ui::IDOK), "确定");
    // Index 2 is "record". Showing it is what initialises it; "general" and "sound" are never
    // shown.
    sheet.SetActivePage(2);
    ui::testing::Click(d, ui::IDOK);
  });
  // The result comes from the click on OK, not from the IDCANCEL handed to the script.
  EXPECT_EQ(sheet.DoModal(), ui::IDOK);
  EXPECT_EQ(log, (std::vector<std::string>{"init path", "init record", "ok path", "ok record"}));
}

TEST(PropertySheet, ATabClickedWithTheMouseShowsItsPage) {
  std::vector<std::string> log;
  Page first(log, "first"), second(log, "second"), third(log, "third");
  ui::PropertySheet sheet("Sheet", nullptr, 0);
  for (Page* p : {&first, &second, &third}) sheet.AddPage(*p);
  EXPECT_TRUE(sheet.GetTabRect(0).IsEmpty()) << "no tabs before the sheet is made";
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog&) {
    const ui::Rect a = sheet.GetTabRect(0);
    const ui::Rect c = sheet.GetTabRect(2);
    EXPECT_FALSE(a.IsEmpty());
    // Same as a.right <= c.left, so tabs may touch but not overlap.
    EXPECT_LT(a.right, c.left + 1) << "tabs stand left to right";
    EXPECT_TRUE(sheet.GetTabRect(3).IsEmpty());
    ui::Point at{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
    // Tab rectangles are in the sheet's client coordinates while ScreenMouse takes screen ones;
    // the point is converted in place.
    sheet.ClientToScreen(at);
    ui::testing::ScreenMouse(ui::WM_LBUTTONDOWN, at);
    ui::testing::ScreenMouse(ui::WM_LBUTTONUP, at);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_TRUE(third.IsWindowVisible());
    EXPECT_FALSE(first.IsWindowVisible());
  });
  sheet.DoModal();
  // Jumping from the first tab to the third must not initialise the second on the way.
  EXPECT_EQ(log, (std::vector<std::string>{"init first", "init third"}));
}

}  // namespace
