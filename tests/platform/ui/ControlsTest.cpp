// Standard controls as the dialogs use them: multi-line edits and frames,
// check boxes and radio buttons that leave their state to the owner, and the
// list box's change notifications.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

constexpr int kNotes = 20;       // multi-line, Enter makes a new line
constexpr int kComment = 21;     // multi-line, Enter is the dialog's
constexpr int kPlain = 22;       // single line without a frame
constexpr int kManualCheck = 23;
constexpr int kAutoCheck = 24;
constexpr int kManualRadio = 25;
constexpr int kAutoRadioA = 26;
constexpr int kAutoRadioB = 27;
constexpr int kList = 28;

const ui::DialogTemplate kForm{300, "IDD_FORM", {0, 0, 200, 200}, "宋体", 9, ui::WS_POPUP | ui::WS_CAPTION, 0, "Form", {
    {ui::ControlKind::Edit, kNotes, "", {5, 5, 120, 30}, "", ui::ES_MULTILINE | ui::ES_AUTOVSCROLL | ui::ES_WANTRETURN},
    {ui::ControlKind::Edit, kComment, "", {5, 40, 120, 30}, "", ui::ES_MULTILINE | ui::ES_AUTOVSCROLL},
    {ui::ControlKind::Edit, kPlain, "", {5, 75, 120, 12}, "", 0, 0, false, false, false, ui::WS_BORDER},
    {ui::ControlKind::CheckBox, kManualCheck, "", {5, 90, 80, 10}, "manual", ui::BS_CHECKBOX},
    {ui::ControlKind::CheckBox, kAutoCheck, "", {5, 102, 80, 10}, "auto"},
    {ui::ControlKind::RadioButton, kManualRadio, "", {5, 114, 80, 10}, "manual", ui::BS_RADIOBUTTON | ui::WS_GROUP},
    {ui::ControlKind::RadioButton, kAutoRadioA, "", {5, 126, 80, 10}, "a", ui::WS_GROUP},
    {ui::ControlKind::RadioButton, kAutoRadioB, "", {5, 138, 80, 10}, "b"},
    {ui::ControlKind::ListBox, kList, "", {100, 90, 90, 60}, "", ui::WS_GROUP},
    {ui::ControlKind::DefPushButton, ui::IDOK, "", {100, 180, 40, 14}, "OK", ui::WS_GROUP},
}};

class Form : public ui::Dialog {
 public:
  Form() : ui::Dialog(kForm) {}
  std::vector<std::pair<int, int>> commands;  // (control id, notification code)

 protected:
  bool OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override {
    commands.emplace_back(ui::LOWORD(wParam), ui::HIWORD(wParam));
    return ui::Dialog::OnCommand(wParam, lParam);
  }
};

int Count(const Form& form, int id, int code) {
  int n = 0;
  for (const auto& c : form.commands) n += c == std::pair{id, code};
  return n;
}

TEST(Controls, MultiLineEditsKeepLinesAndTheirEnterRule) {
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [](ui::Dialog& d) {
    auto* notes = d.Item<ui::Edit>(kNotes);
    notes->TypeText("one\ntwo");
    ui::testing::Key(*notes, ui::VK_RETURN);  // a new line, the dialog goes on
    EXPECT_FALSE(d.HasEnded());
    EXPECT_EQ(d.GetDlgItemText(kNotes), "one\r\ntwo\r\n");
    ui::testing::Key(*d.GetDlgItem(kComment), ui::VK_RETURN);  // the default button
    EXPECT_TRUE(d.HasEnded());
  });
  Form form;
  EXPECT_EQ(form.DoModal(), ui::IDOK);

  ASSERT_TRUE(form.Create());
  form.commands.clear();
  auto* notes = form.Item<ui::Edit>(kNotes);
  // The system's texts: lines joined by "\r\n", a line break counting two.
  form.SetDlgItemText(kNotes, "first\r\nsecond");
  EXPECT_EQ(form.GetDlgItemText(kNotes), "first\r\nsecond");
  EXPECT_EQ(Count(form, kNotes, ui::EN_CHANGE), 1);
  form.SetDlgItemText(kNotes, "");
  notes->LimitText(5);
  EXPECT_EQ(notes->GetLimitText(), 5);
  notes->TypeText("ab\ncdef");
  EXPECT_EQ(form.GetDlgItemText(kNotes), "ab\r\nc");  // the limit holds while typing
  notes->SetSel(4, -1);
  notes->ReplaceSel("Z");
  EXPECT_EQ(form.GetDlgItemText(kNotes), "ab\r\nZ");

  // The frame follows WS_BORDER: the template's edits have one, unless it is removed.
  EXPECT_TRUE(form.GetDlgItem(kComment)->GetStyle() & ui::WS_BORDER);
  EXPECT_FALSE(form.GetDlgItem(kPlain)->GetStyle() & ui::WS_BORDER);
  form.ShowWindow(ui::SW_SHOW);
  const ui::COLORREF ground = ui::GetSysColor(ui::COLOR_WINDOW);
  EXPECT_EQ(ui::testing::Render(*form.GetDlgItem(kPlain)).GetPixel(0, 0), ground);
  EXPECT_NE(ui::testing::Render(*form.GetDlgItem(kComment)).GetPixel(0, 0), ground);
  form.GetDlgItem(kPlain)->ModifyStyleEx(0, ui::WS_EX_CLIENTEDGE);
  EXPECT_NE(ui::testing::Render(*form.GetDlgItem(kPlain)).GetPixel(0, 0), ground);
}

TEST(Controls, OnlyAutomaticButtonsSetTheirOwnCheck) {
  Form form;
  ASSERT_TRUE(form.Create());
  form.ShowWindow(ui::SW_SHOW);
  // Non-automatic: the click is reported, the owner sets the check.
  ui::testing::ClickAt(*form.GetDlgItem(kManualCheck), ui::Point{5, 5});
  EXPECT_EQ(Count(form, kManualCheck, ui::BN_CLICKED), 1);
  EXPECT_EQ(form.IsDlgButtonChecked(kManualCheck), ui::BST_UNCHECKED);
  form.CheckDlgButton(kManualCheck, ui::BST_CHECKED);
  ui::testing::Key(*form.GetDlgItem(kManualCheck), ui::VK_SPACE);
  EXPECT_EQ(Count(form, kManualCheck, ui::BN_CLICKED), 2);
  EXPECT_EQ(form.IsDlgButtonChecked(kManualCheck), ui::BST_CHECKED);
  ui::testing::Click(form, kManualRadio);
  EXPECT_EQ(Count(form, kManualRadio, ui::BN_CLICKED), 1);
  EXPECT_EQ(form.IsDlgButtonChecked(kManualRadio), ui::BST_UNCHECKED);

  // Automatic: the button checks itself; radio buttons clear their group.
  ui::testing::ClickAt(*form.GetDlgItem(kAutoCheck), ui::Point{5, 5});
  EXPECT_EQ(form.IsDlgButtonChecked(kAutoCheck), ui::BST_CHECKED);
  ui::testing::Click(form, kAutoRadioA);
  ui::testing::Click(form, kAutoRadioB);
  ui::testing::Click(form, kAutoRadioB);  // a click never clears a radio button
  EXPECT_EQ(form.IsDlgButtonChecked(kAutoRadioA), ui::BST_UNCHECKED);
  EXPECT_EQ(form.IsDlgButtonChecked(kAutoRadioB), ui::BST_CHECKED);
  EXPECT_EQ(Count(form, kAutoRadioB, ui::BN_CLICKED), 2);
}

TEST(Controls, ListBoxReportsMouseAndKeyChangesButNotCalls) {
  Form form;
  ASSERT_TRUE(form.Create());
  form.ShowWindow(ui::SW_SHOW);
  auto* list = form.Item<ui::ListBox>(kList);
  for (const char* text : {"C:", "D:", "E:"}) list->AddString(text);
  list->SetCurSel(0);
  EXPECT_EQ(Count(form, kList, ui::LBN_SELCHANGE), 0);
  ui::testing::Key(*list, ui::VK_DOWN);
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_EQ(Count(form, kList, ui::LBN_SELCHANGE), 1);
  ui::testing::Key(*list, ui::VK_END);
  EXPECT_EQ(list->GetCurSel(), 2);
  ui::testing::Key(*list, ui::VK_DOWN);  // already last: nothing changes
  EXPECT_EQ(Count(form, kList, ui::LBN_SELCHANGE), 2);
  list->SetCurSel(1);
  EXPECT_EQ(Count(form, kList, ui::LBN_SELCHANGE), 2);
  ui::testing::ClickAt(*list, ui::Point{10, 3});
  EXPECT_EQ(list->GetCurSel(), 0);
  EXPECT_EQ(Count(form, kList, ui::LBN_SELCHANGE), 3);
}

}  // namespace
