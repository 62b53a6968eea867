// Popup menus with owner-drawn items, and the property sheet.
#include <gtest/gtest.h>

#include "platform/ui/Dc.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

struct ItemData {
  std::string text;
  int kind = 1;  // 1 text, 0 separator, -1 no size
};

class SkinMenu : public ui::PopupMenu {
 public:
  void MeasureItem(ui::MEASUREITEMSTRUCT* m) override {
    auto* d = reinterpret_cast<ItemData*>(m->itemData);
    m->itemWidth = d->kind == -1 ? 0 : 100;
    m->itemHeight = d->kind == 1 ? 25 : d->kind == 0 ? 4 : 0;
  }
  void DrawItem(ui::DRAWITEMSTRUCT* d) override {
    ++drawn;
    d->hDC->FillSolidRect(d->rcItem, (d->itemState & ui::ODS_SELECTED) ? ui::RGB(189, 203, 231) : ui::RGB(229, 225, 225));
    if (d->itemState & ui::ODS_CHECKED) d->hDC->FillSolidRect(ui::Rect{d->rcItem.left + 2, d->rcItem.top + 2, d->rcItem.left + 16, d->rcItem.top + 16}, 0);
  }
  int drawn = 0;
};

struct Owner : ui::Window {
  Owner() { MapCommandRange(100, 200, [this](int id) { commands.push_back(id); }); }
  std::vector<int> commands;
};

TEST(PopupMenu, OwnerDrawnItemsMeasureDrawAndReturnTheCommand) {
  Owner owner;
  ASSERT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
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
    EXPECT_EQ(t.ItemRect(1), (ui::Rect{0, 25, 100, 29}));
    EXPECT_TRUE(t.ItemRect(2).IsEmpty());
    t.Highlight(0);
    const ui::Bitmap picture = t.Render();
    EXPECT_EQ(picture.GetPixel(50, 20), ui::RGB(189, 203, 231));  // highlighted
    EXPECT_EQ(picture.GetPixel(5, 5), ui::RGB(0, 0, 0));          // check mark
    EXPECT_EQ(picture.GetPixel(50, 40), ui::RGB(229, 225, 225));
    EXPECT_FALSE(t.ClickAt(ui::Point{50, 40}));  // greyed
    EXPECT_TRUE(t.ClickAt(ui::Point{50, 10}));
  });
  EXPECT_EQ(menu.TrackPopupMenu(ui::TPM_RIGHTBUTTON, 300, 200, &owner), 1u);
  EXPECT_GT(menu.drawn, 0);
  EXPECT_TRUE(owner.commands.empty());  // posted: it arrives after the tracking
  ui::testing::Pump();
  EXPECT_EQ(owner.commands, std::vector<int>{101});
  EXPECT_EQ(script.Tracked(), 1);
}

const ui::DialogTemplate kPage{1717, "IDD_PAGE", {0, 0, 200, 100}, "宋体", 9, ui::WS_CHILD, 0, "", {
    {ui::ControlKind::CheckBox, 1332, "IDC_CHECK_AUTORUN", {10, 10, 100, 10}, "auto"},
}};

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
    sheet.SetActivePage(2);
    ui::testing::Click(d, ui::IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), ui::IDOK);
  EXPECT_EQ(log, (std::vector<std::string>{"init path", "init record", "ok path", "ok record"}));
}

}  // namespace
