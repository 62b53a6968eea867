// Dialogs from templates: dialog units, modal runs, Enter and Esc, the
// close box, language texts and data exchange.
#include <gtest/gtest.h>

#include "platform/ui/Dialog.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// The message box of the program: 196 x 53 units in 9-point "Microsoft Sans Serif".
const ui::DialogTemplate kBox{255, "IDD_MSGBOX", {0, 0, 196, 53}, "宋体", 9,
    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME, 0, "Box", {
      {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {46, 37, 33, 10}, "OK"},
      {ui::ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {96, 37, 33, 10}, "Cancel"},
      {ui::ControlKind::Static, 1277, "", {12, 12, 171, 19}, "", ui::SS_CENTER},
      {ui::ControlKind::PushButton, 16071, "IDC_NO", {141, 37, 33, 10}, "No", 0, 0, true},
      {ui::ControlKind::Edit, 1152, "", {12, 2, 60, 10}, "", ui::ES_NUMBER},
    }};

// The dialog most tests here share: kBox with its edit 1152 bound to number and its third button
// answering IDNO.
class BoxDialog : public ui::Dialog {
 public:
  // Only 16071 needs a mapping; OK and Cancel end the dialog without one.
  BoxDialog() : ui::Dialog(kBox) { MapCommand(16071, [this] { EndDialog(ui::IDNO); }); }
  // One function serves both directions: Create puts number into the edit, and UpdateData(true)
  // parses it back.
  void DoDataExchange(ui::DataExchange& dx) override { ui::DDX_Text(dx, 1152, number); }
  int number = 5;
};

TEST(Dialogs, TemplateUnitsLandAtFixedPixels) {
  // A horizontal unit is a quarter of 6 pixels and a vertical one an eighth of 12, so both are 1.5
  // pixels with this font.
  EXPECT_EQ(ui::DialogBaseUnits("宋体", 9), (ui::Size{6, 12}));
  BoxDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // 196 * 6 / 4 = 294, and 53 * 12 / 8 = 79.5 is rounded up to 80.
  EXPECT_EQ(dialog.GetClientRect(), (ui::Rect{0, 0, 294, 80}));
  // (46, 37) 33 x 10 units: x = 46 * 6 / 4, y = 37 * 12 / 8 rounded, size 50 x 15.
  ui::Window* ok = dialog.GetDlgItem(ui::IDOK);
  ASSERT_NE(ok, nullptr);
  ui::Rect r = ok->GetWindowRect();
  // GetWindowRect answers in screen coordinates; this converts r in place, so the check doesn't
  // depend on where the dialog stands.
  dialog.ScreenToClient(r);
  EXPECT_EQ(r, (ui::Rect{69, 56, 119, 71}));
  // The true at the end of this button's template entry makes it start hidden.
  EXPECT_FALSE(dialog.GetDlgItem(16071)->GetStyle() & ui::WS_VISIBLE);
  EXPECT_EQ(dialog.GetDefID(), ui::IDOK);
}

TEST(Dialogs, EscAndTheCloseBoxAnswerCancelEnterTheDefaultButton) {
  ui::testing::ModalScript script;
  // The first argument of Answer is the result for a run that its step leaves open. Each one here
  // differs from the result expected below, so a key or click that did nothing would fail the
  // test.
  script.Answer(ui::IDOK, [](ui::Dialog& d) { ui::testing::Key(*d.GetDlgItem(1152), ui::VK_ESCAPE); });
  script.Answer(ui::IDOK, [](ui::Dialog& d) { ui::testing::CloseBox(d); });
  script.Answer(ui::IDCANCEL, [](ui::Dialog& d) { ui::testing::Key(*d.GetDlgItem(1152), ui::VK_RETURN); });
  // The button is hidden, yet the scripted click still reaches its command.
  script.Answer(ui::IDCANCEL, [](ui::Dialog& d) { ui::testing::Click(d, 16071); });
  BoxDialog first;
  EXPECT_EQ(first.DoModal(), ui::IDCANCEL);
  BoxDialog second;
  EXPECT_EQ(second.DoModal(), ui::IDCANCEL);
  BoxDialog third;
  EXPECT_EQ(third.DoModal(), ui::IDOK);
  BoxDialog fourth;
  EXPECT_EQ(fourth.DoModal(), ui::IDNO);
  ASSERT_EQ(script.Runs().size(), 4u);
  EXPECT_EQ(script.Runs()[0].templateId, 255);
  EXPECT_EQ(script.Unexpected(), 0);
}

TEST(Dialogs, AKeyFilterSwallowsEnterAndEsc) {
  class Page : public BoxDialog {
   public:
    // Returning true swallows the message before the dialog acts on it; other keys and messages
    // pass.
    bool PreTranslateMessage(ui::UINT m, ui::WPARAM w, ui::LPARAM) override {
      return m == ui::WM_KEYDOWN && (w == ui::VK_ESCAPE || w == ui::VK_RETURN);
    }
  };
  ui::testing::ModalScript script;
  // IDABORT is neither what Esc nor what Enter would give, so getting it from DoModal proves that
  // the script ended the run, not a key.
  script.Answer(ui::IDABORT, [](ui::Dialog& d) {
    ui::testing::Key(*d.GetDlgItem(1152), ui::VK_ESCAPE);
    ui::testing::Key(*d.GetDlgItem(1152), ui::VK_RETURN);
    EXPECT_FALSE(d.HasEnded());
  });
  Page page;
  EXPECT_EQ(page.DoModal(), ui::IDABORT);
}

TEST(Dialogs, LanguagePassAndIntegerExchange) {
  // Stands in for the user when a failed parse shows its message box, and keeps what was asked.
  ui::testing::MessageBoxScript boxes;
  BoxDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // The section is the template's name. The key is "TITLE" for the caption and the control's own
  // name, such as "IDOK", for a control.
  dialog.ApplyLanguageTexts([](std::string_view section, std::string_view key) -> std::optional<std::string> {
    if (section != "IDD_MSGBOX") return std::nullopt;
    if (key == "TITLE") return "提示";
    if (key == "IDOK") return "确定";
    return std::nullopt;
  });
  EXPECT_EQ(dialog.GetWindowText(), "提示");
  EXPECT_EQ(dialog.GetDlgItemText(ui::IDOK), "确定");
  EXPECT_EQ(dialog.GetDlgItemText(ui::IDCANCEL), "");  // a missing key empties the text
  // The edit has no name in the template, so the language pass leaves the 5 that Create put there.
  EXPECT_EQ(dialog.GetDlgItemText(1152), "5");
  dialog.SetDlgItemText(1152, "12x");
  // Digits followed by other text are refused as a whole, not read as 12.
  EXPECT_FALSE(dialog.UpdateData(true));
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_EQ(boxes.Asked()[0].text, ui::kParseIntMessage);
  dialog.SetDlgItemText(1152, " 42 ");
  EXPECT_TRUE(dialog.UpdateData(true));
  // Blanks around the number are accepted.
  EXPECT_EQ(dialog.number, 42);
  // Blanks alone and a sign alone are no number; a plus sign before one is.
  for (const char* text : {"", " \t ", "+", "-"}) {
    dialog.SetDlgItemText(1152, text);
    EXPECT_FALSE(dialog.UpdateData(true)) << '"' << text << '"';
  }
  // One box for "12x" and one for each of the four texts above; the successful 42 added none.
  EXPECT_EQ(boxes.Asked().size(), 5u);
  dialog.SetDlgItemText(1152, "\t+7");
  EXPECT_TRUE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.number, 7);
}

TEST(Dialogs, TextLimitsAndFieldsExchangeBothWays) {
  const ui::DialogTemplate t{1, "IDD_T", {0, 0, 100, 60}, "宋体", 9, ui::WS_POPUP, 0, "", {
      {ui::ControlKind::Edit, 10, "", {0, 0, 80, 12}, "", ui::ES_PASSWORD},
      {ui::ControlKind::IpAddress, 11, "", {0, 14, 80, 12}, ""},
      {ui::ControlKind::CheckBox, 12, "", {0, 28, 80, 10}, "c"},
      {ui::ControlKind::ComboBox, 13, "", {0, 40, 80, 60}, ""},
  }};
  // Binds one member to each of the four control kinds, so a single UpdateData call moves them
  // all.
  struct D : ui::Dialog {
    D(const ui::DialogTemplate& t) : ui::Dialog(t) {}
    void DoDataExchange(ui::DataExchange& dx) override {
      // The 4 is also set as the edit's own limit, as the GetLimitText check below shows.
      ui::DDX_Text(dx, 10, name, 4);
      ui::DDX_IPAddress(dx, 11, ip);
      ui::DDX_Check(dx, 12, check);
      ui::DDX_CBIndex(dx, 13, index);
    }
    std::string name = "ab";
    // The first part of the address is in the highest byte: 0xC0 is 192 and 0x0A is 10.
    std::uint32_t ip = 0xC0A8010A;
    int check = 1;
    int index = 1;
  } d(t);
  ASSERT_TRUE(d.Create());
  auto* combo = d.Item<ui::ComboBox>(13);
  combo->AddString("x");
  combo->AddString("y");
  // Sends the members again because index 1 has an entry to select only after both strings are
  // added.
  ASSERT_TRUE(d.UpdateData(false));
  EXPECT_EQ(d.GetDlgItemText(11), "192.168.1.10");
  EXPECT_EQ(d.Item<ui::Edit>(10)->GetLimitText(), 4);
  // The edit already holds "ab", so only two of the six typed characters fit.
  d.Item<ui::Edit>(10)->TypeText("xyzuvw");
  EXPECT_EQ(d.GetDlgItemText(10), "abxy");  // the limit holds while typing
  d.Item<ui::IpAddressCtrl>(11)->SetAddress(10, 0, 0, 2);
  d.CheckDlgButton(12, 0);
  combo->SetCurSel(0);
  // Every control was changed since the last exchange, so a member left at its old value would
  // show below.
  ASSERT_TRUE(d.UpdateData(true));
  EXPECT_EQ(d.name, "abxy");
  EXPECT_EQ(d.ip, 0x0A000002u);
  EXPECT_EQ(d.check, 0);
  EXPECT_EQ(d.index, 0);
}

// A control class that takes over a template control hears the control's
// input, and its parent hears each notification once: the object that made
// the control is gone by then.
TEST(Dialogs, TakenOverControlsNotifyAsTheirNewObjects) {
  const ui::DialogTemplate t{2, "IDD_T2", {0, 0, 200, 160}, "宋体", 9, ui::WS_POPUP, 0, "", {
      {ui::ControlKind::PushButton, 20, "", {0, 0, 50, 12}, "b"},
      {ui::ControlKind::Edit, 21, "", {0, 14, 80, 12}, ""},
      {ui::ControlKind::CheckBox, 22, "", {0, 28, 80, 10}, "c"},
      {ui::ControlKind::ListView, 23, "", {0, 40, 190, 50}, ""},
      {ui::ControlKind::TreeView, 24, "", {0, 95, 190, 50}, ""},
  }};
  // These classes add nothing, so what the dialog hears comes from the base classes working
  // through the new objects.
  struct Taken : ui::Button {};
  struct TakenEdit : ui::Edit {};
  struct TakenList : ui::ListView {};
  struct TakenTree : ui::TreeView {};
  struct D : ui::Dialog {
    explicit D(const ui::DialogTemplate& t) : ui::Dialog(t) {
      // Handlers are tied to control ids, not objects, so they can be mapped before the controls
      // exist and still hold after the take-over.
      MapCommand(20, [this] { heard.push_back("button"); });
      MapCommand(21, [this] { heard.push_back("edit"); }, ui::EN_CHANGE);
      MapCommand(22, [this] { heard.push_back("check"); });
      MapNotify(ui::LVN_ITEMCHANGED, 23, [this](ui::NMHDR* h, ui::LRESULT*) {
        // Item changes are reported for other reasons than selection too; counting only those that
        // select keeps the log at one "list".
        if (reinterpret_cast<ui::NMLISTVIEW*>(h)->uNewState & ui::LVIS_SELECTED) heard.push_back("list");
      });
      MapNotify(ui::TVN_SELCHANGED, 24, [this](ui::NMHDR*, ui::LRESULT*) { heard.push_back("tree"); });
    }
    // Runs during Create and puts the members in place of the controls made from the template.
    void DoDataExchange(ui::DataExchange& dx) override {
      ui::DDX_Control(dx, 20, button);
      ui::DDX_Control(dx, 21, edit);
      ui::DDX_Control(dx, 22, check);
      ui::DDX_Control(dx, 23, list);
      ui::DDX_Control(dx, 24, tree);
    }
    Taken button;
    TakenEdit edit;
    Taken check;
    TakenList list;
    TakenTree tree;
    std::vector<std::string> heard;
  } d(t);
  ASSERT_TRUE(d.Create());
  d.ShowWindow(ui::SW_SHOW);
  // The id must now lead to the member itself; the steps below work on the members directly.
  ASSERT_EQ(d.GetDlgItem(23), &d.list);
  d.list.InsertColumn(0, "name", ui::LVCFMT_LEFT, 100);
  d.list.InsertItem(0, "row");
  const ui::TreeItem root = d.tree.InsertItem("root");
  ui::testing::ClickAt(d.button, {5, 5});
  d.edit.TypeText("x");
  ui::testing::ClickAt(d.check, {5, 5});
  ui::Rect row;
  // Asks the list where the row is, so the click doesn't rely on a header or row height.
  ASSERT_TRUE(d.list.GetItemRect(0, row, ui::LVIR_BOUNDS));
  ui::testing::ClickAt(d.list, {row.left + 10, row.top + 3});
  // Unlike the list box's SetCurSel, selecting a tree item by a call is reported to the parent.
  d.tree.SelectItem(root);
  ui::testing::Pump();
  // Compares the whole log, so a notification sent twice, missing or out of order fails.
  EXPECT_EQ(d.heard, (std::vector<std::string>{"button", "edit", "check", "list", "tree"}));
}

}  // namespace
