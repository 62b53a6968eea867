// The control panel's four runners: the rights they check, the dialogs they
// run and the sheet's caption; and the language texts the dialogs read.
#include <gtest/gtest.h>

#include <string>

#include "client/devices/base/UserRights.h"
#include "client/manage/settings/BatchCfgDlg.h"
#include "client/manage/settings/PathCfgPage.h"
#include "client/manage/settings/RecordcfgPage.h"
#include "client/manage/settings/GeneralcfgPage.h"
#include "client/manage/settings/ScheduleDlg.h"
#include "client/manage/settings/SchemeDlg.h"
#include "client/manage/settings/SettingsRunners.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace {

using settings_test::TestApp;
namespace testing = ui::testing;

// Each runner is called twice per language: once with every right except its own, then with its
// own right alone. Together the two calls show that the runner asks for exactly that right,
// neither more nor a different one.
TEST(SettingsRunners, EachDialogRunsOnlyWithItsRight) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    const struct {
      const char* what;
      int right;
      std::function<bool()> run;
      // Zero stands for the options sheet, whose run is recorded with template 0; the caption
      // check below tells it apart instead.
      int templateId;
    } cases[] = {
        {"schedules", RIGHT_RECORDPLAN, [] { return RunScheduleDialog(); }, IDD_DLG_SCHEDULE},
        {"schemes", RIGHT_ALARMSCHEME, [] { return RunSchemeDialog(); }, IDD_DLG_SCHEME},
        {"options", RIGHT_OPTION, [] { return RunOptionsSheet(nullptr); }, 0},
    };
    for (const auto& c : cases) {
      // The rights are bit flags, so the mask clears just the one under test and a refusal can't
      // be blamed on another missing right.
      app.SetRights(RIGHT_ALL & ~c.right);
      // Both scripts are made anew for each case, so their counts start from zero and the sizes
      // below belong to this runner alone.
      testing::ModalScript script;
      testing::MessageBoxScript boxes;
      EXPECT_FALSE(c.run()) << c.what;
      EXPECT_TRUE(script.Runs().empty()) << c.what << " opens nothing";
      // This asserts rather than expects, because the next lines read element 0.
      ASSERT_EQ(boxes.Asked().size(), 1u) << c.what;
      EXPECT_EQ(boxes.Asked()[0].text, app.GetString("MSG_STRING", "IDS_NO_RIGHT"));
      EXPECT_EQ(boxes.Asked()[0].caption, app.GetString("SYS_STRING", "MB_CAPTION_TIPS"));

      app.SetRights(c.right);
      // The answer has to be queued before the call, since a modal run returns only once its
      // dialog has ended.
      script.Answer(ui::IDCANCEL);
      // The dialog is cancelled and the result is still true: it reports that the runner was
      // allowed to run, not that the user confirmed anything.
      EXPECT_TRUE(c.run()) << c.what;
      ASSERT_EQ(script.Runs().size(), 1u) << c.what;
      EXPECT_EQ(script.Runs()[0].templateId, c.templateId) << c.what;
      if (c.templateId == 0) {
        EXPECT_EQ(script.Runs()[0].caption, language.id == 2052 ? "参数" : "Parameter");
      }
      // The single box is the refusal from the first half; the permitted run must not add a second
      // one.
      EXPECT_EQ(boxes.Asked().size(), 1u) << c.what;
    }
    // The batch tool needs no right.
    app.SetRights(0);
    testing::ModalScript script;
    script.Answer(ui::IDCANCEL);
    RunBatchConfigDialog();
    ASSERT_EQ(script.Runs().size(), 1u);
    EXPECT_EQ(script.Runs()[0].templateId, IDD_DLG_BATCH);
  }
}

// The map goes from a section to the keys read from it, and an empty text counts as a missing one.
// It is kept by hand, so a new text in a dialog is covered only after its key is added here.
TEST(SettingsLanguage, EveryTextTheDialogsReadIsInEachLanguageFile) {
  const std::map<std::string, std::vector<std::string>> keys = {
      {"IDD_DLG_SCHEDULE", {"TITLE", "IDC_LIST_SHEDULE", "IDC_BTN_MODIFY", "IDC_STATIC_NAME"}},
      {"IDD_DLG_SCHEME",
       {"TITLE", "IDC_LIST1", "IDC_BTN_MODIFY", "IDC_STATIC_SCHEDULE", "IDC_CHECK_SOUND", "IDC_STATIC_RINGTIME",
        "IDC_COMBO_RINGTIME", "IDC_STATIC_SECOND", "IDC_CHECK_REC", "IDC_STATIC_RECORDTIME", "IDC_COMBO_RECTIME",
        "IDC_CHECK_POP", "IDC_CHECK_CAPTURE"}},
      {"IDD_PAGE_PATH", {"IDC_STATIC_CAPTURE_PATH", "IDC_BUTTON_LOCAL_PIC"}},
      {"IDD_PAGE_GENERAL", {"TITLE", "IDC_CHECK_AUTORUN", "IDC_CHECK_SAVEWND", "IDC_CHECK_SHOWPIC"}},
      {"IDD_PAGE_RECODF_CFG",
       {"TITLE", "IDC_STATIC_DISK", "IDC_LIST_DISK", "IDC_STATIC_RESAVE", "IDC_STATIC_TIME", "IDC_STATIC_MIN"}},
      {"IDD_DLG_BATCH",
       {"TITLE", "IDC_STATIC_MANUAL", "IDC_STATIC_MODEL", "IDC_STATIC_DEVICELIST", "IDC_STATIC_TIMER",
        "IDC_CHECK_TIMER", "IDC_STATIC_COLOR", "IDC_BTN_TIMER", "IDC_BTN_EXEC_IRCUT", "IDC_COMBO_MODE01",
        "IDC_COMBO_MODE02", "IDC_COMBO_MODE03", "IDC_COMBO_MODE04", "IDC_LIST_DEVICES"}},
      {"MSG_STRING",
       {"IDS_NO_SELECT_SCHEME", "IDS_NAME_EMPTY", "IDS_DUPLICATE_NAME", "IDS_PATH", "IDS_PATH_TOO_LONG",
        "IDS_RESERVE_SPACE", "IDS_SWITCH_PACKET_TIME", "IDS_DISK_LESS_SPACE", "IDS_END_TIME_LESS", "IDS_NO_RIGHT"}},
  };
  for (int languageId : {2052, 1033, 1000}) {
    TestApp app(languageId);
    for (const auto& [section, names] : keys) {
      for (const std::string& key : names) {
        EXPECT_FALSE(app.GetString(section, key).empty()) << languageId << " [" << section << "] " << key;
      }
    }
    // The duration lists end without a comma and offer the stored defaults.
    for (const char* key : {"IDC_COMBO_RINGTIME", "IDC_COMBO_RECTIME"}) {
      const std::string list = app.GetString("IDD_DLG_SCHEME", key);
      EXPECT_NE(list.back(), ',') << key;
      // DurationIndex turns a value into a position and DurationPieces cuts the list into texts,
      // so looking up 5 must lead back to the piece "5". A list without that piece fails here.
      EXPECT_EQ(DurationPieces(list)[static_cast<std::size_t>(DurationIndex(list, 5))], "5") << key;
      EXPECT_EQ(DurationPieces(list)[static_cast<std::size_t>(DurationIndex(list, 10))], "10") << key;
    }
  }
}

}  // namespace
