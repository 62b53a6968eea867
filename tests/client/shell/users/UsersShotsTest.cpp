// Screenshots of the user manager and the log viewer, in Chinese and English,
// under the build's ui-shots: the administrator's view with three operators,
// a common operator's view, the add dialog with a message over it and the log
// viewer with rows. Each is checked by its pixels and its texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "client/controls/MyMessageBox.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/users/AddUserDlg.h"
#include "client/shell/users/LogSearchDlg.h"
#include "client/shell/users/UserManagerDlg.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dc.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/users/UsersTestSupport.h"

namespace {

using ui::testing::PlaceInShot;
using ui::testing::ShotProblems;

using shell_test::ShotLanguage;

// The client under a drawn title bar, saved; the places of the controls and
// of the caption in that picture.
struct Shot {
  std::string path;
  std::vector<ui::Rect> texts;
};
// Renders the client, draws a title bar over it and saves it as name.png in the shots folder.
// PlaceInShot knows nothing of the added frame, so each rectangle moves 1 pixel right and
// kTitleBarHeight down: a control at left 10, top 20 is recorded at left 11, top 20 +
// kTitleBarHeight. Every id must exist in the dialog, since the result of GetDlgItem is
// dereferenced.
Shot Save(ui::Dialog& dialog, const std::string& name, const std::vector<int>& ids) {
  Shot shot;
  shot.path = (std::filesystem::path(ui::testing::ShotsFolder()) / (name + ".png")).string();
  ui::testing::WithTitleBar(ui::testing::Render(dialog), dialog.GetWindowText()).SavePng(shot.path);
  for (int id : ids) {
    const ui::Rect r = PlaceInShot(dialog, *dialog.GetDlgItem(id));
    shot.texts.push_back(ui::Rect{r.left + 1, r.top + ui::testing::kTitleBarHeight, r.right + 1,
                                  r.bottom + ui::testing::kTitleBarHeight});
  }
  // The caption is no control, so a fixed strip 160 pixels wide at the left of the title bar
  // stands for it.
  shot.texts.push_back(ui::Rect{0, 0, 160, ui::testing::kTitleBarHeight});
  return shot;
}

// One run per language. Together with the administrator already in the database, SetUp makes the
// three operators that the manager lists.
class UsersShots : public ::testing::TestWithParam<ShotLanguage> {
 protected:
  void SetUp() override {
    // Bob's key is kept for the later sign-in; he holds the PTZ right alone.
    bob_ = fixture_.AddOperator("bob", "bobpw", RIGHT_PTZ, USER_LEVEL_COMMON);
    fixture_.AddOperator(GetParam().id == LANG_ID_CHINESE ? "值班员" : "carol", "carolpw", RIGHT_DEVICEMGR | RIGHT_OPTION,
                         USER_LEVEL_COMMON);
  }
  // The tag keeps the languages from overwriting each other's pictures: "log" with a tag of "en"
  // gives users_log_en.
  std::string Name(const char* what) const { return std::string("users_") + what + "_" + GetParam().tag; }

  // Declared before repository_, so the app root, the services and the opened database are in
  // place before the repository is constructed, and go after it.
  users_test::UsersFixture fixture_{GetParam().id};
  UserRepository repository_;
  int bob_ = 0;
};

// The controls whose places are checked in the administrator's picture. The password fields are
// represented by their labels.
const std::vector<int> kManagerTexts = {
    IDC_LIST_USER,         IDC_BTN_ADD_USER,      IDC_BTN_DEL_USER,  IDC_GROUP_USER, IDC_USER_NAME_LABEL,
    IDC_USER_NAME,         IDC_USER_RIGHT_LABEL,  IDC_CHECK_DEVICEMGR, IDC_CHECK_RECORDPLAN, IDC_CHECK_ALARMSCHEME,
    IDC_CHECK_EMAPCFG,     IDC_CHECK_PTZ,         IDC_CHECK_OPTION,  IDC_BTN_SAVE_USER, IDC_GROUP_PSW,
    IDC_USER_OLD_PSW_LABEL, IDC_USER_NEW_PSW_LABEL, IDC_USER_CONFIRM_LABEL, IDC_BTN_MODIFY_PSW};

// Each answer is queued before DoModal, which returns only when its dialog has closed; the picture
// is therefore taken inside the callback and checked after it.
TEST_P(UsersShots, TheManagerOfAnAdministratorAndOfACommonOperator) {
  Shot admin, common;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    // Rows count from 0, so this is the last of the three operators. The click comes before the
    // picture so that the selection shows in it.
    users_test::ClickRow(*dialog.Item<ui::ListView>(IDC_LIST_USER), 2);
    admin = Save(dialog, Name("manager_admin"), kManagerTexts);
  });
  {
    TUserManagerDlg manager(repository_);
    manager.DoModal();
  }
  EXPECT_EQ(ShotProblems(admin.path, admin.texts), "");

  // The sign-in changes before the second manager is constructed, so that whole dialog runs for an
  // operator who is no administrator.
  fixture_.SignInAs(bob_);
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    ui::testing::SetText(dialog, IDC_USER_OLD_PSW, "bobpw");
    common = Save(dialog, Name("manager_common"), {IDC_LIST_USER, IDC_USER_NAME, IDC_USER_OLD_PSW, IDC_BTN_MODIFY_PSW});
  });
  {
    TUserManagerDlg manager(repository_);
    manager.DoModal();
  }
  EXPECT_EQ(ShotProblems(common.path, common.texts), "");
}

// Three dialogs are nested: the click on Add opens the second from within the first one's
// callback, and OK there raises the message box. The answers are consumed in that order, and the
// innermost callback puts the picture together from parts the outer one left behind.
TEST_P(UsersShots, TheAddDialogWithAMessageOverIt) {
  std::string path;
  std::vector<ui::Rect> texts;
  ui::testing::ModalScript script;
  ui::Bitmap under;
  script.Answer(ui::IDCANCEL, [](ui::Dialog& manager) { ui::testing::Click(manager, IDC_BTN_ADD_USER); });
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& add) {
    ui::testing::SetText(add, IDC_ADD_USER_NAME, "dave");
    ui::testing::SetText(add, IDC_ADD_USER_PASSWORD, "abc");
    // The two passwords differ in their last letter, so OK leads to a message and not to a new
    // operator.
    ui::testing::SetText(add, IDC_ADD_USER_CONFIRM, "abd");
    // Taken before OK is clicked. The rectangles gathered below are relative to this picture until
    // the sheet moves them.
    under = ui::testing::WithTitleBar(ui::testing::Render(add), add.GetWindowText());
    for (int id : {IDC_ADD_USER_NAME_LABEL, IDC_ADD_USER_PASSWORD_LABEL, IDC_ADD_USER_CONFIRM_LABEL}) {
      const ui::Rect r = PlaceInShot(add, *add.GetDlgItem(id));
      texts.push_back(ui::Rect{r.left + 1, r.top + ui::testing::kTitleBarHeight, r.right + 1,
                               r.bottom + ui::testing::kTitleBarHeight});
    }
    ui::testing::Click(add, ui::IDOK);
  });
  script.Answer(ui::IDOK, [&](ui::Dialog& box) {
    // The box is wider than the dialog: both on a desktop-coloured sheet,
    // the box over the lower part of the dialog with its labels readable.
    const ui::Bitmap framed = ui::testing::WithTitleBar(ui::testing::Render(box), box.GetWindowText());
    // The wider picture gets 10 pixels on each side and the other is centred: with widths of 300
    // and 400 the sheet is 420 wide, the dialog starts at 60 and the box at 10.
    const int width = std::max(under.Width(), framed.Width()) + 20;
    const ui::Point dialogAt{(width - under.Width()) / 2, 10};
    // The box starts three quarters down the dialog: for a dialog 200 high, at y 10 + 150 = 160.
    const ui::Point at{(width - framed.Width()) / 2, dialogAt.y + under.Height() * 3 / 4};
    ui::Bitmap sheet = ui::Bitmap::Create(width, at.y + framed.Height() + 10, ui::RGB(58, 110, 165));
    {
      // The dialog is drawn first so that the box covers it. The block ends the drawing context
      // before the sheet is saved.
      ui::MemoryDc dc(sheet);
      dc.DrawImage(under, dialogAt.x, dialogAt.y);
      dc.DrawImage(framed, at.x, at.y);
    }
    // These already include the dialog's title bar, so only its place on the sheet is added.
    for (ui::Rect& r : texts) r = ui::Rect{r.left + dialogAt.x, r.top + dialogAt.y, r.right + dialogAt.x, r.bottom + dialogAt.y};
    // The box's own controls need both shifts, the frame's and the box's place on the sheet.
    for (int id : {IDC_MSGBOX_TEXT, ui::IDOK}) {
      const ui::Rect r = PlaceInShot(box, *box.GetDlgItem(id));
      texts.push_back(ui::Rect{r.left + at.x + 1, r.top + at.y + ui::testing::kTitleBarHeight, r.right + at.x + 1,
                               r.bottom + at.y + ui::testing::kTitleBarHeight});
    }
    path = (std::filesystem::path(ui::testing::ShotsFolder()) / (Name("add_message") + ".png")).string();
    sheet.SavePng(path);
  });
  TUserManagerDlg manager(repository_);
  manager.DoModal();
  // Three runs prove that the manager, the add dialog and the message all appeared; without the
  // last one path would still be empty.
  EXPECT_EQ(script.Runs().size(), 3u);
  EXPECT_EQ(ShotProblems(path, texts), "");
}

TEST_P(UsersShots, TheLogViewerWithRows) {
  // Must precede the conversion below, which otherwise would depend on the machine's time zone.
  platform::sys::testing_support::ScopedEnv tz("TZ", "Asia/Shanghai");
  const std::int64_t now = *platform::sys::FromLocalTime(platform::sys::LocalTime{2026, 3, 14, 12, 30, 0});
  // The process clock stands at 12:30 on 14 March 2026 while scoped lives, so what is drawn from
  // it is the same in every run.
  platform::sys::FakeClock clock(now, 1000);
  platform::sys::ScopedProcessClock scoped(clock);
  const bool chinese = GetParam().id == LANG_ID_CHINESE;
  for (int i = 0; i < 6; ++i) {
    const std::string detail = chinese ? "用户登录 admin" : "Signed in admin";
    // The rows lie 7 minutes apart, going back from one minute before now: i = 0 gives 12:29 and i
    // = 5, 36 minutes back, gives 11:54.
    ASSERT_TRUE(DbExecute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                          "VALUES (?, 'admin', ?, ?, ?, 1)",
                          {DbTimeText(platform::sys::ToLocalTime(now - (i * 7 + 1) * 60 * 1000)), LOG_TYPE_SYSTEM,
                           LOG_SUB_LOGIN, detail}));
  }
  Shot shot;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    // The search has to run before the picture; the count shows that the dialog's initial criteria
    // let all six rows through.
    ui::testing::Click(dialog, IDC_BTN_LOG_SEARCH);
    EXPECT_EQ(dialog.Item<ui::ListView>(IDC_LIST_LOG)->GetItemCount(), 6);
    shot = Save(dialog, Name("log"),
                {IDC_LOG_START_LABEL, IDC_LOG_START_DATE, IDC_LOG_START_TIME, IDC_LOG_END_LABEL, IDC_LOG_END_DATE,
                 IDC_LOG_KIND_LABEL, IDC_LOG_KIND, IDC_BTN_LOG_SEARCH, IDC_LIST_LOG});
  });
  CLogSearchDlg dialog;
  dialog.DoModal();
  EXPECT_EQ(ShotProblems(shot.path, shot.texts), "");
}

// The tag becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Languages, UsersShots, ::testing::ValuesIn(shell_test::kShotLanguages),
                         [](const ::testing::TestParamInfo<ShotLanguage>& info) { return std::string(info.param.tag); });

}  // namespace
