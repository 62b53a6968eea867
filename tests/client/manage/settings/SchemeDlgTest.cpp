// The alarm-scheme dialog: the duration lists, saving a scheme, the enabled
// state of the two lists, the keys that must not close it, and the checks.
#include <gtest/gtest.h>

#include <string>

#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/manage/settings/SchemeDlg.h"
#include "platform/ui/Controls.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace {
namespace scheme_dlg_test_cpp {

using settings_test::TestApp;
namespace testing = ui::testing;

// Covers both helpers behind the duration lists. The "10,,20" case asks for 0 seconds and expects
// index 0, the fallback for no match; if the empty piece were read as zero, the answer would be 1.
TEST(SchemeDurations, EveryPieceIsComparedTheLastOneIncluded) {
  const struct {
    const char* text;
    int seconds;
    int index;
  } cases[] = {
      {"10,20,30,", 10, 0},
      {"10,20,30,", 20, 1},
      {"10,20,30,", 30, 2},
      {"10,20,30,", 25, 0},  // in no piece: the first entry
      {"10,20,30", 30, 2},   // only in the piece after the last ","
      {"10,20,30", 40, 0},
      {"5,10,15,20,30,60", 60, 5},
      {"5,10,15,20,30,60", 5, 0},
      {"", 5, 0},
      {"10,,20", 0, 0},      // an empty entry has no value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DurationIndex(c.text, c.seconds), c.index) << "\"" << c.text << "\" " << c.seconds;
  }
  // A trailing comma leaves an empty last piece, so "10,20,30," splits into four pieces while
  // "5,10" splits into two.
  EXPECT_EQ(DurationPieces("10,20,30,"), (std::vector<std::string>{"10", "20", "30", ""}));
  EXPECT_EQ(DurationPieces("5,10"), (std::vector<std::string>{"5", "10"}));
}

// Returns only after the modal loop has ended and the dialog is destroyed, so checks made after it
// see what the dialog left in the store and on disk.
void RunDialog(AlarmSchemeStore& store, const std::function<void(CSchemeDlg&)>& act) {
  settings_test::RunModal<CSchemeDlg>(act, nullptr, store);
}

// Loads a second store from disk, so a change held only in the memory of the dialog's store would
// not satisfy the checks that use it.
AlarmScheme Stored(const TestApp& app, int id) { return settings_test::StoredRecord<AlarmSchemeStore, AlarmScheme>(app, id); }

// Rows count from 0 and schemes from 1: row 1 shows scheme 2.
void ClickRow(CSchemeDlg& dialog, int row) { settings_test::ClickListRow(*dialog.List(), row); }

// Gives an empty string both when the control is missing and when nothing is selected, so a
// comparison with a duration fails instead of crashing.
std::string ComboText(CSchemeDlg& dialog, int id) {
  auto* combo = dialog.Item<ui::ComboBox>(id);
  return combo != nullptr && combo->GetCurSel() >= 0 ? combo->GetLBText(combo->GetCurSel()) : std::string();
}

// The id must name a control of the dialog, since the result of the lookup is used directly.
bool Enabled(CSchemeDlg& dialog, int id) { return dialog.GetDlgItem(id)->IsWindowEnabled(); }

// Each language gets its own app folder and store, so the names created for one language and the
// edits made under it cannot reach the next round.
TEST(SchemeDlg, ShowsASchemeAndSavesWhatTheFormHolds) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    AlarmSchemeStore store(app);
    store.Load();
    // Scheme 2 holds the value of the last entry of both lists.
    ASSERT_TRUE(store.Update(2, AlarmScheme{2, "Gate", 1, 60, 1, 60, 0, 1}));
    RunDialog(store, [&](CSchemeDlg& dialog) {
      ASSERT_EQ(dialog.List()->GetItemCount(), 10);
      // The window rectangle is in screen coordinates and has to be converted before it can be
      // compared with margins measured from the dialog's client area.
      ui::Rect list = dialog.List()->GetWindowRect();
      dialog.ScreenToClient(list);
      EXPECT_EQ(list, (ui::Rect{5, 5, 255, dialog.GetClientRect().Height() - 55}));
      // The first scheme, as the store made it.
      EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEME_NAME), language.id == 2052 ? "报警策略1" : "Alarm Scheme1");
      EXPECT_EQ(ComboText(dialog, IDC_COMBO_RINGTIME), "5");
      EXPECT_EQ(ComboText(dialog, IDC_COMBO_RECTIME), "10");
      EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_CHECK_POP), 1);

      ClickRow(dialog, 1);
      EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEME_NAME), "Gate");
      EXPECT_EQ(ComboText(dialog, IDC_COMBO_RINGTIME), "60") << "the last entry is found";
      EXPECT_EQ(ComboText(dialog, IDC_COMBO_RECTIME), "60");
      EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_CHECK_POP), 0);
      settings_test::SaveDialogShot(dialog, std::string("scheme-dialog-") + language.name);
      // Only the name changes: the durations stay 60.
      testing::SetText(dialog, IDC_EDIT_SCHEME_NAME, "Front gate");
      // The click on Modify is what saves. The row is checked while the dialog is still open, and
      // the file after it has closed.
      settings_test::ClickControl(dialog, IDC_BTN_SCHEME_MODIFY);
      EXPECT_EQ(dialog.List()->GetItemText(1, 2), "Front gate");
    });
    EXPECT_EQ(Stored(app, 2), (AlarmScheme{2, "Front gate", 1, 60, 1, 60, 0, 1}));

    // Record cleared: Record 0 and the built-in 5 seconds; another duration chosen.
    RunDialog(store, [&](CSchemeDlg& dialog) {
      ClickRow(dialog, 2);
      settings_test::ClickControl(dialog, IDC_CHECK_REC);
      EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_CHECK_REC), 0);
      EXPECT_FALSE(Enabled(dialog, IDC_COMBO_RECTIME));
      // Entry 3, counted from 0, is 20 in the ring list, which is the 20 expected in the stored
      // record below.
      dialog.Item<ui::ComboBox>(IDC_COMBO_RINGTIME)->UserSelect(3);
      // Capture starts checked, so this click clears it and the last value of the stored record
      // becomes 0.
      settings_test::ClickControl(dialog, IDC_CHECK_CAPTURE);
      settings_test::ClickControl(dialog, IDC_BTN_SCHEME_MODIFY);
    });
    const std::string third = language.id == 2052 ? "报警策略3" : "Alarm Scheme3";
    // After the name come sound and its seconds, record and its seconds, pop, then capture. Sound
    // stays 1 with the chosen 20 seconds, while the cleared record check stores 0 with 5 seconds.
    EXPECT_EQ(Stored(app, 3), (AlarmScheme{3, third, 1, 20, 0, 5, 1, 0}));
  }
}

TEST(SchemeDlg, EachCheckEnablesItsDurationAndShowingASchemeSetsBoth) {
  TestApp app(1033);
  AlarmSchemeStore store(app);
  store.Load();
  // Both checks are off in scheme 4, so merely showing it must disable both lists. It is stored
  // before the dialog opens, which lets the test reach that state by selecting a row.
  ASSERT_TRUE(store.Update(4, AlarmScheme{4, "Quiet", 0, 5, 0, 5, 0, 0}));
  RunDialog(store, [&](CSchemeDlg& dialog) {
    EXPECT_TRUE(Enabled(dialog, IDC_COMBO_RINGTIME));
    EXPECT_TRUE(Enabled(dialog, IDC_COMBO_RECTIME));
    ClickRow(dialog, 3);
    EXPECT_FALSE(Enabled(dialog, IDC_COMBO_RINGTIME)) << "from the scheme's checks";
    EXPECT_FALSE(Enabled(dialog, IDC_COMBO_RECTIME));
    // Only the ring list may react to this check; the record list staying disabled shows that the
    // two pairs are independent.
    settings_test::ClickControl(dialog, IDC_CHECK_SOUND);
    EXPECT_TRUE(Enabled(dialog, IDC_COMBO_RINGTIME));
    EXPECT_FALSE(Enabled(dialog, IDC_COMBO_RECTIME));
    settings_test::ClickControl(dialog, IDC_CHECK_REC);
    EXPECT_TRUE(Enabled(dialog, IDC_COMBO_RECTIME));
    ClickRow(dialog, 0);
    EXPECT_TRUE(Enabled(dialog, IDC_COMBO_RINGTIME));
    EXPECT_TRUE(Enabled(dialog, IDC_COMBO_RECTIME));
    // Both checks were switched on for this scheme but never saved. Coming back by way of another
    // row has to reload the stored zeros, which disables the lists again.
    ClickRow(dialog, 3);
    EXPECT_FALSE(Enabled(dialog, IDC_COMBO_RINGTIME)) << "the unsaved checks are dropped";
  });
}

// Builds the dialog directly instead of through RunDialog, because the value returned by DoModal
// is part of what is checked.
TEST(SchemeDlg, EnterAndEscLeaveItOpenTheCloseBoxClosesIt) {
  TestApp app(1033);
  AlarmSchemeStore store(app);
  store.Load();
  // Taken after Load, so any file that loading itself creates is in both snapshots and does not
  // count as a change.
  const auto before = settings_test::ConfigFiles(app);
  CSchemeDlg dialog(nullptr, store);
  testing::ModalScript script;
  bool stayedOpen = false;
  // IDOK is the answer used if the action leaves the dialog open. A close box that did nothing
  // would therefore make DoModal return IDOK and fail the IDCANCEL check.
  script.Answer(ui::IDOK, [&](ui::Dialog&) {
    testing::Key(*dialog.GetDlgItem(IDC_EDIT_SCHEME_NAME), ui::VK_RETURN);
    testing::Key(*dialog.GetDlgItem(IDC_EDIT_SCHEME_NAME), ui::VK_ESCAPE);
    testing::Key(*dialog.List(), ui::VK_ESCAPE);
    testing::Key(*dialog.GetDlgItem(IDC_BTN_SCHEME_MODIFY), ui::VK_RETURN);
    // Recorded before the close box is used: Escape could also end the dialog with IDCANCEL, so
    // the return value alone would not show that the keys were ignored.
    stayedOpen = !dialog.HasEnded() && dialog.IsWindowVisible();
    testing::CloseBox(dialog);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL) << "the close box ends it";
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(settings_test::ConfigFiles(app), before);
}

TEST(SchemeDlg, NamesAreCheckedAndAFailedWriteIsShown) {
  TestApp app(2052);
  AlarmSchemeStore store(app);
  store.Load();
  const auto before = settings_test::ConfigFiles(app);
  testing::MessageBoxScript boxes;
  RunDialog(store, [&](CSchemeDlg& dialog) {
    // Clears the sound check without saving it. The final check that Sound is still 1 shows that
    // none of the refused saves carried it into the store.
    settings_test::ClickControl(dialog, IDC_CHECK_SOUND);
    testing::SetText(dialog, IDC_EDIT_SCHEME_NAME, "");
    settings_test::ClickControl(dialog, IDC_BTN_SCHEME_MODIFY);
    // This name already belongs to scheme 7, so the save is refused and the edit box goes back to
    // the stored name of scheme 1.
    testing::SetText(dialog, IDC_EDIT_SCHEME_NAME, "报警策略7");
    settings_test::ClickControl(dialog, IDC_BTN_SCHEME_MODIFY);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEME_NAME), "报警策略1");
    dialog.Item<ui::Edit>(IDC_EDIT_SCHEME_NAME)->SetWindowText("");
    // The characters are typed one after another into an emptied box, so the length limit applies
    // as it does for a user: 33 go in and 32 remain.
    dialog.Item<ui::Edit>(IDC_EDIT_SCHEME_NAME)->TypeText(std::string(33, 'x'));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEME_NAME), std::string(32, 'x')) << "the 33rd character is refused";
    testing::SetText(dialog, IDC_EDIT_SCHEME_NAME, "大门");
    {
      // The scope holds only this one click, so the write failure cannot affect any other step.
      settings_test::DiskFull full;
      settings_test::ClickControl(dialog, IDC_BTN_SCHEME_MODIFY);
    }
    EXPECT_EQ(dialog.List()->GetItemText(0, 2), "报警策略1");
  });
  // One box for each refused save, in order: empty name, duplicate name, failed write. The
  // overlong name adds none, because the edit box just stops accepting characters.
  ASSERT_EQ(boxes.Asked().size(), 3u);
  EXPECT_EQ(boxes.Asked()[0].text, "名称不能为空");
  EXPECT_EQ(boxes.Asked()[0].caption, "提示");
  EXPECT_EQ(boxes.Asked()[1].text, "名称已存在");
  EXPECT_NE(boxes.Asked()[2].text.find("No space left on device"), std::string::npos);
  EXPECT_EQ(boxes.Asked()[2].caption, "提示");
  EXPECT_EQ(settings_test::ConfigFiles(app), before);
  AlarmScheme held;
  // Reads the same store the dialog used, so the failed write must also have left the values in
  // memory unchanged, not just the files.
  ASSERT_TRUE(store.Get(1, held));
  EXPECT_EQ(held.Name, "报警策略1");
  EXPECT_EQ(held.Sound, 1);
}

}  // namespace scheme_dlg_test_cpp
}  // namespace
