// The user manager and its add dialog on the database file from
// make_access_db: who sees which rows, the add's checks in order, the save's
// refusals and the rights mask, which rows may be deleted, the password
// change and its stored form, texts that look like SQL, and writes the
// database refuses or that have no digest to store.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/LoginService.h"
#include "client/shell/users/AddUserDlg.h"
#include "client/shell/users/UserManagerDlg.h"
#include "client/shell/users/UserRepository.h"
#include "client/shell/users/UserRunners.h"
#include "platform/sys/PasswordDigest.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/users/UsersTestSupport.h"

namespace {

using users_test::ClickRow;
using users_test::ColumnTexts;
using users_test::kAdminId;

// Every test gets a fresh fixture, so each starts from its own database with three operators in a
// fixed order: admin in list row 0, bob in row 1, carol in row 2. The administrator is signed in
// until a test calls SignInAs. Tests pick operators by these row numbers, so another operator
// added in SetUp would shift the expectations.
class UserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two operators hold different rights bits. That lets a test tell a write to carol's row
    // from one that also reached bob's.
    bob_ = fixture_.AddOperator("bob", "bobpw", RIGHT_PTZ, USER_LEVEL_COMMON);
    carol_ = fixture_.AddOperator("carol", "carolpw", RIGHT_DEVICEMGR | RIGHT_OPTION, USER_LEVEL_COMMON);
  }

  std::string Msg(const char* key) const { return fixture_.services.GetString("MSG_STRING", key); }

  // One modal run of the user manager; `act` works on it, then it closes.
  void RunManager(const std::function<void(TUserManagerDlg&)>& act) {
    // The answer is queued before DoModal because the call does not return until the dialog has
    // closed; `act` runs in between, with the controls alive. The cast is unchecked, so the next
    // dialog to open must be the manager. A dialog that `act` itself opens needs its own answer,
    // queued inside `act` before the click that opens it.
    script_.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) { act(static_cast<TUserManagerDlg&>(dialog)); });
    TUserManagerDlg manager(repository_);
    manager.DoModal();
  }
  // The add dialog's answer: types the three texts and presses OK; a dialog
  // still open afterwards ends with IDCANCEL.
  void AnswerAdd(const std::string& name, const std::string& password, const std::string& confirmation) {
    // Captured by value: the callback runs after AnswerAdd has returned, when strings made from
    // literals at the call are already gone.
    script_.Answer(ui::IDCANCEL, [=](ui::Dialog& add) {
      ui::testing::SetText(add, IDC_ADD_USER_NAME, name);
      ui::testing::SetText(add, IDC_ADD_USER_PASSWORD, password);
      ui::testing::SetText(add, IDC_ADD_USER_CONFIRM, confirmation);
      ui::testing::Click(add, ui::IDOK);
    });
  }
  static ui::ListView& List(TUserManagerDlg& manager) { return *manager.Item<ui::ListView>(IDC_LIST_USER); }
  static bool Enabled(TUserManagerDlg& manager, int id) { return manager.GetDlgItem(id)->IsWindowEnabled(); }
  static bool Visible(TUserManagerDlg& manager, int id) { return manager.GetDlgItem(id)->IsWindowVisible(); }
  std::vector<std::string> AskedTexts() const {
    std::vector<std::string> texts;
    for (const ui::MessageBoxRequest& request : boxes_->Asked()) texts.push_back(request.text);
    return texts;
  }

  // Declared first, so it is built before the repository and scripts and destroyed after them. The
  // Chinese labels, headings and captions expected below depend on this language.
  users_test::UsersFixture fixture_{LANG_ID_CHINESE};
  UserRepository repository_;
  ui::testing::ModalScript script_;
  // Made anew for each case of a table: a second script would end the first.
  std::optional<ui::testing::MessageBoxScript> boxes_{std::in_place};
  // Row ids as AddOperator returns them. They are not list positions; the list carries them as
  // item data.
  int bob_ = 0;
  int carol_ = 0;
};

TEST_F(UserManagerTest, AnAdministratorSeesEveryRowAndACommonOperatorOnlyHisOwn) {
  RunManager([&](TUserManagerDlg& manager) {
    ui::ListView& list = List(manager);
    EXPECT_EQ(ColumnTexts(list, 0), (std::vector<std::string>{"admin", "bob", "carol"}));
    EXPECT_EQ(ColumnTexts(list, 1), (std::vector<std::string>{"系统管理员", "普通用户", "普通用户"}));
    // The item data ties a list row to its database row: row 2 must carry carol's id, whatever
    // text it shows.
    EXPECT_EQ(list.GetItemData(2), carol_);
    EXPECT_EQ(list.GetColumnHeading(0), "用户名");
    EXPECT_TRUE(list.GetExtendedStyle() & ui::LVS_EX_GRIDLINES);
    EXPECT_TRUE(list.GetExtendedStyle() & ui::LVS_EX_FULLROWSELECT);
    EXPECT_TRUE(list.GetStyle() & ui::LVS_SHOWSELALWAYS);
    // The dialog's own idea of the selection and the list's highlight are separate states, so both
    // are checked.
    EXPECT_EQ(manager.SelectedUserId(), kAdminId);
    EXPECT_EQ(list.GetNextItem(-1, ui::LVNI_SELECTED), 0);
    EXPECT_EQ(manager.GetRightsFromChecks(), RIGHT_ALL);
    EXPECT_EQ(ui::testing::GetText(manager, IDC_USER_NAME), "admin");
    EXPECT_TRUE(Visible(manager, IDC_BTN_ADD_USER));
    // The selected row is both the first one and the signed-in operator's own, and either is
    // enough to bar deletion.
    EXPECT_FALSE(Enabled(manager, IDC_BTN_DEL_USER));
    EXPECT_TRUE(Enabled(manager, IDC_BTN_SAVE_USER));
    EXPECT_TRUE(Enabled(manager, IDC_CHECK_PTZ));
    EXPECT_EQ(manager.Item<ui::Edit>(IDC_USER_NAME)->GetLimitText(), 10);
    EXPECT_EQ(manager.Item<ui::Edit>(IDC_USER_NEW_PSW)->GetLimitText(), 15);
  });

  // A common operator: his own row, labelled as level 2, nothing to manage,
  // and still his own password to change.
  fixture_.SignInAs(carol_);
  RunManager([&](TUserManagerDlg& manager) {
    ui::ListView& list = List(manager);
    EXPECT_EQ(ColumnTexts(list, 0), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(ColumnTexts(list, 1), (std::vector<std::string>{"普通用户"}));
    EXPECT_EQ(manager.SelectedUserId(), carol_);
    EXPECT_EQ(manager.GetRightsFromChecks(), RIGHT_DEVICEMGR | RIGHT_OPTION);
    EXPECT_FALSE(Visible(manager, IDC_BTN_ADD_USER));
    EXPECT_FALSE(Visible(manager, IDC_BTN_DEL_USER));
    EXPECT_FALSE(Enabled(manager, IDC_BTN_SAVE_USER));
    // Her two granted rights are shown as ticks, yet she can't change them: each box is disabled,
    // whether its right is held or not.
    for (const RightCheck& check : kRightChecks) EXPECT_FALSE(Enabled(manager, check.controlId));
    ui::testing::SetText(manager, IDC_USER_OLD_PSW, "carolpw");
    ui::testing::SetText(manager, IDC_USER_NEW_PSW, "Fresh1");
    ui::testing::SetText(manager, IDC_USER_CONFIRM_PSW, "Fresh1");
    ui::testing::Click(manager, IDC_BTN_MODIFY_PSW);
    EXPECT_EQ(ui::testing::GetText(manager, IDC_USER_OLD_PSW), "");  // his own: the boxes are emptied
  });
  EXPECT_TRUE(boxes_->Asked().empty());
  // Read again from the database after the dialog has gone, so this tests the stored row and not
  // what the dialog shows.
  EXPECT_TRUE(platform::sys::PasswordMatches(repository_.Row(carol_)->userPsw, "Fresh1"));
}

TEST_F(UserManagerTest, TheAddChecksRunInOrderAndOnlyASoundNameIsAdded) {
  // Each refused case passes the checks that come before the one it names. "Empty password" leaves
  // the confirmation empty too, so its key also proves that the password is looked at first. The
  // confirmation is compared without regard to case: "abc" and "abd" differ, while "Secret" and
  // "sECRET" agree.
  const struct {
    const char* what;
    const char* name;
    const char* password;
    const char* confirmation;
    const char* key;  // nullptr: added
  } kCases[] = {
      {"empty name", "", "pw", "pw", "IDS_USERNAME_EMPTYE"},
      {"empty password", "dave", "", "", "IDS_PASSWORD_EMPTYE"},
      {"empty confirmation", "dave", "pw", "", "IDS_CONFIRM_EMPTY"},
      {"confirmation differs", "dave", "abc", "abd", "IDS_CONFIRMPSW_ERR"},
      {"a name existing in another case", "BOB", "pw", "pw", "IDS_DUPLICATE_NAME"},
      {"confirmation differing only in case", "dave", "Secret", "sECRET", nullptr},
  };
  // All cases share one database. The accepted case stands last because it adds a fourth row, and
  // the refused ones expect to find three.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // emplace destroys the old script before it builds the new one, so the two never overlap and
    // the list of asked boxes starts empty.
    boxes_.emplace();
    const std::vector<UserRow> before = fixture_.Rows();
    int addResult = 0;
    RunManager([&](TUserManagerDlg& manager) {
      // Queued first, because the click below opens the add dialog and returns only when that has
      // closed.
      AnswerAdd(c.name, c.password, c.confirmation);
      ui::testing::Click(manager, IDC_BTN_ADD_USER);
      // Counted while the manager is open, since the list belongs to the dialog.
      addResult = static_cast<int>(List(manager).GetItemCount());
    });
    if (c.key != nullptr) {
      // A fatal check, because the next lines index the first request. Failing here ends the whole
      // table, not just this case.
      ASSERT_EQ(boxes_->Asked().size(), 1u);
      EXPECT_EQ(boxes_->Asked()[0].text, Msg(c.key));
      EXPECT_EQ(boxes_->Asked()[0].caption, fixture_.services.GetString("SYS_STRING", "MB_CAPTION_TIPS"));
      EXPECT_EQ(fixture_.Rows(), before);
      EXPECT_EQ(addResult, 3);
    } else {
      EXPECT_TRUE(boxes_->Asked().empty());
      EXPECT_EQ(fixture_.Rows().size(), before.size() + 1);
      EXPECT_EQ(addResult, 4);
    }
  }
}

TEST_F(UserManagerTest, TheAddedOperatorIsSelectedSavedAloneAndSignsInAtOnce) {
  int newId = 0;
  std::vector<UserRow> before;
  RunManager([&](TUserManagerDlg& manager) {
    // The two spellings pass the confirmation check, which leaves open which of them is stored;
    // the digest checks below settle it.
    AnswerAdd("dave", "Secret", "secret");
    ui::testing::Click(manager, IDC_BTN_ADD_USER);
    ui::ListView& list = List(manager);
    // Inside a lambda a failed ASSERT leaves only the lambda. The test then goes on with newId
    // still 0 and stops at the has_value check.
    ASSERT_EQ(list.GetItemCount(), 4);
    newId = static_cast<int>(list.GetItemData(3));
    EXPECT_EQ(list.GetItemText(3, 0), "dave");
    EXPECT_EQ(list.GetItemText(3, 1), "普通用户");
    EXPECT_EQ(manager.SelectedUserId(), newId);
    EXPECT_EQ(manager.SelectedRow(), 3);
    EXPECT_EQ(list.GetNextItem(-1, ui::LVNI_SELECTED), 3);
    EXPECT_EQ(manager.GetRightsFromChecks(), 0);
    EXPECT_TRUE(Enabled(manager, IDC_BTN_DEL_USER));
    // Taken after the add and before the save. Saving the new operator with nothing edited must
    // leave this snapshot equal to the table, other operators' rows included.
    before = fixture_.Rows();
    ui::testing::Click(manager, IDC_BTN_SAVE_USER);
  });
  EXPECT_TRUE(boxes_->Asked().empty());
  const std::optional<UserRow> dave = repository_.Row(newId);
  ASSERT_TRUE(dave.has_value());
  EXPECT_EQ(dave->userRight, 0);
  EXPECT_EQ(dave->userLevel, USER_LEVEL_COMMON);
  EXPECT_TRUE(platform::sys::IsPasswordDigest(dave->userPsw));
  // The stored text must not contain the password in readable form.
  EXPECT_EQ(dave->userPsw.find("Secret"), std::string::npos);
  EXPECT_TRUE(platform::sys::PasswordMatches(dave->userPsw, "Secret"));
  EXPECT_FALSE(platform::sys::PasswordMatches(dave->userPsw, "secret"));  // the password box's text is stored
  EXPECT_EQ(fixture_.Rows(), before);

  // The new operator signs in through the login dialog straight away.
  LoginService service;
  ui::testing::ModalScript login;
  login.Answer(ui::IDCANCEL, [](ui::Dialog& dialog) {
    ui::testing::SetText(dialog, IDC_LOGIN_NAME, "dave");
    ui::testing::SetText(dialog, IDC_LOGIN_PASSWORD, "Secret");
    ui::testing::Click(dialog, ui::IDOK);
  });
  CLoginDlg dialog(fixture_.root.Path(), service);
  // IDCANCEL is only the fallback for a dialog still open after the callback, so IDOK here means
  // that the login itself accepted the name and password.
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(dialog.SignedIn().userId, newId);
  EXPECT_EQ(dialog.SignedIn().userLevel, USER_LEVEL_COMMON);
}

TEST_F(UserManagerTest, SaveRefusesAnEmptyOrTakenNameAndWritesTheRightsOfTheBoxes) {
  // The names are tried on carol's row. "bob" and "BoB" both clash with bob, and "ADMIN" with
  // admin, so a taken name is found whatever its case.
  const struct {
    const char* name;
    const char* key;
  } kRefused[] = {{"", "IDS_USERNAME_EMPTYE"}, {"bob", "IDS_DUPLICATE_NAME"}, {"BoB", "IDS_DUPLICATE_NAME"},
                  {"ADMIN", "IDS_DUPLICATE_NAME"}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    boxes_.emplace();
    const std::vector<UserRow> before = fixture_.Rows();
    RunManager([&](TUserManagerDlg& manager) {
      ClickRow(List(manager), 2);
      ASSERT_EQ(manager.SelectedUserId(), carol_);
      ui::testing::SetText(manager, IDC_USER_NAME, c.name);
      // Carol lacks this right, so a save that refused the name but still wrote the rights would
      // show up in the row comparison.
      ui::testing::SetCheck(manager, IDC_CHECK_PTZ, 1);
      ui::testing::Click(manager, IDC_BTN_SAVE_USER);
      // The list keeps the stored name although the edit box holds the refused one.
      EXPECT_EQ(List(manager).GetItemText(2, 0), "carol");
    });
    ASSERT_EQ(boxes_->Asked().size(), 1u);
    EXPECT_EQ(boxes_->Asked()[0].text, Msg(c.key));
    EXPECT_EQ(fixture_.Rows(), before);
  }

  // The mask holds the bit of every ticked box and no other; the row's own
  // name in another case is no clash.
  boxes_.emplace();
  // One message box script serves this whole table, so the check after the loop covers every save
  // in it.
  const struct {
    std::vector<int> boxes;
    int mask;
  } kMasks[] = {
      {{}, 0},
      {{IDC_CHECK_DEVICEMGR}, RIGHT_DEVICEMGR},
      {{IDC_CHECK_EMAPCFG}, RIGHT_EMAPCFG},
      {{IDC_CHECK_PTZ, IDC_CHECK_OPTION}, RIGHT_PTZ | RIGHT_OPTION},
      {{IDC_CHECK_RECORDPLAN, IDC_CHECK_ALARMSCHEME}, RIGHT_RECORDPLAN | RIGHT_ALARMSCHEME},
      {{IDC_CHECK_DEVICEMGR, IDC_CHECK_RECORDPLAN, IDC_CHECK_ALARMSCHEME, IDC_CHECK_EMAPCFG, IDC_CHECK_PTZ,
        IDC_CHECK_OPTION},
       RIGHT_ALL},
  };
  for (const auto& c : kMasks) {
    SCOPED_TRACE(c.mask);
    RunManager([&](TUserManagerDlg& manager) {
      ClickRow(List(manager), 2);
      // Selecting the row has ticked the boxes of its stored mask, so they are cleared first.
      // Without this, a row holding RIGHT_DEVICEMGR would keep that bit when PTZ and OPTION are
      // ticked, and the mask would have three bits instead of two.
      manager.SetRightChecks(0);
      for (int id : c.boxes) ui::testing::SetCheck(manager, id, 1);
      EXPECT_EQ(manager.GetRightsFromChecks(), c.mask);
      ui::testing::SetText(manager, IDC_USER_NAME, "Carol");
      ui::testing::Click(manager, IDC_BTN_SAVE_USER);
      EXPECT_EQ(List(manager).GetItemText(2, 0), "Carol");
      // Going to bob loads his single PTZ bit into the boxes. Coming back must load carol's mask
      // again, so the next check can't pass on ticks merely left from before the save.
      ClickRow(List(manager), 1);
      ClickRow(List(manager), 2);
      EXPECT_EQ(manager.GetRightsFromChecks(), c.mask);  // read back from the row
    });
    const std::optional<UserRow> row = repository_.Row(carol_);
    EXPECT_EQ(row->userRight, c.mask);
    EXPECT_EQ(row->userName, "Carol");
    // The save is confined to the selected row; bob keeps the rights given in SetUp.
    EXPECT_EQ(repository_.Row(bob_)->userRight, RIGHT_PTZ);
  }
  EXPECT_TRUE(boxes_->Asked().empty());
}

TEST_F(UserManagerTest, TheFirstAndTheOwnRowCannotBeDeletedAndADeleteAsksFirst) {
  // A second administrator, added last and so in row 3. Signed in as boss, the first row and the
  // own row are different ones, and each ban can be tested apart from the other.
  const int boss = fixture_.AddOperator("boss", "bosspw", RIGHT_ALL, USER_LEVEL_ADMIN);
  fixture_.SignInAs(boss);
  RunManager([&](TUserManagerDlg& manager) {
    ui::ListView& list = List(manager);
    EXPECT_EQ(manager.SelectedRow(), 3);  // the own row, highlighted
    EXPECT_EQ(list.GetNextItem(-1, ui::LVNI_SELECTED), 3);
    EXPECT_EQ(ui::testing::GetText(manager, IDC_USER_NAME), "boss");
    for (int row : {0, 3}) {
      ClickRow(list, row);
      EXPECT_FALSE(Enabled(manager, IDC_BTN_DEL_USER)) << row;
      // Calling the method bypasses the disabled button, so the method must hold the ban itself.
      // It asks nothing either: the two boxes counted at the end both come from bob's deletion.
      manager.DeleteUser();  // even pressed by code, nothing goes
    }
    ClickRow(list, 1);
    EXPECT_TRUE(Enabled(manager, IDC_BTN_DEL_USER));
    // The question is a yes/no box, yet its answers are IDCANCEL for No and IDOK for Yes. Each
    // answer is queued before the click that raises the question.
    boxes_->Answer(ui::IDCANCEL);  // No
    ui::testing::Click(manager, IDC_BTN_DEL_USER);
    EXPECT_EQ(list.GetItemCount(), 4);
    boxes_->Answer(ui::IDOK);  // Yes
    ui::testing::Click(manager, IDC_BTN_DEL_USER);
    EXPECT_EQ(ColumnTexts(list, 0), (std::vector<std::string>{"admin", "carol", "boss"}));
    EXPECT_EQ(ColumnTexts(list, 1), (std::vector<std::string>{"系统管理员", "普通用户", "系统管理员"}));
    EXPECT_EQ(manager.SelectedUserId(), boss);
    // The selection returns to the signed-in operator. Bob stood above, so boss moves up from row
    // 3 to row 2 and the row number has to be worked out anew.
    EXPECT_EQ(manager.SelectedRow(), 2);
    EXPECT_EQ(list.GetNextItem(-1, ui::LVNI_SELECTED), 2);
    EXPECT_FALSE(Enabled(manager, IDC_BTN_DEL_USER));
  });
  ASSERT_EQ(boxes_->Asked().size(), 2u);
  EXPECT_EQ(boxes_->Asked()[0].text, Msg("IDS_SURE_DEL"));
  EXPECT_EQ(boxes_->Asked()[0].mode, ui::MB_MODE_YESNO);
  EXPECT_FALSE(repository_.Row(bob_).has_value());
  EXPECT_EQ(fixture_.Rows().size(), 3u);
}

TEST_F(UserManagerTest, APasswordChangeNeedsTheSelectedOperatorsOldPassword) {
  // Stored as plain text instead of a digest. Added after bob and carol, it takes list row 3.
  const int legacy = fixture_.AddOperator("legacy", "plain1", 0, USER_LEVEL_COMMON, /*plain=*/true);
  // The order matters, as a changed password stays changed: the cases that count on "bobpw" come
  // before the one that replaces it with "Bob2". Unlike in the add dialog, the confirmation must
  // match in case, so "New1" and "new1" are refused. The old password is case-sensitive too, and
  // it must be that of the selected row: the administrator's own does not open bob's.
  const struct {
    const char* what;
    int row;  // of the list
    const char* old;
    const char* fresh;
    const char* confirmation;
    const char* key;  // nullptr: changed
  } kCases[] = {
      {"empty old", 1, "", "n1", "n1", "IDS_OLDPSW_EMPTY"},
      {"empty new", 1, "bobpw", "", "", "IDS_PASSWORD_EMPTYE"},
      {"confirmation differing in case", 1, "bobpw", "New1", "new1", "IDS_CONFIRMPSW_ERR"},
      {"wrong old", 1, "bobPW", "n1", "n1", "IDS_PSW_ERROR"},
      {"the administrator's own password for another", 1, "admin", "n1", "n1", "IDS_PSW_ERROR"},
      {"that operator's old password", 1, "bobpw", "Bob2", "Bob2", nullptr},
      {"a plain row of an older file", 3, "plain1", "Legacy2", "Legacy2", nullptr},
      {"the own password", 0, "admin", "Admin2", "Admin2", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    boxes_.emplace();
    const std::vector<UserRow> before = fixture_.Rows();
    int userId = 0;
    RunManager([&](TUserManagerDlg& manager) {
      ClickRow(List(manager), c.row);
      userId = manager.SelectedUserId();
      ui::testing::SetText(manager, IDC_USER_OLD_PSW, c.old);
      ui::testing::SetText(manager, IDC_USER_NEW_PSW, c.fresh);
      ui::testing::SetText(manager, IDC_USER_CONFIRM_PSW, c.confirmation);
      ui::testing::Click(manager, IDC_BTN_MODIFY_PSW);
      // The boxes are emptied after a change of one's own password only.
      const bool emptied = c.key == nullptr && userId == kAdminId;
      // For bob's accepted change the box still holds "Bob2", for the administrator's own it is
      // empty, and after a refusal it keeps what was typed.
      EXPECT_EQ(ui::testing::GetText(manager, IDC_USER_NEW_PSW), emptied ? "" : c.fresh);
    });
    if (c.key != nullptr) {
      ASSERT_EQ(boxes_->Asked().size(), 1u);
      EXPECT_EQ(boxes_->Asked()[0].text, Msg(c.key));
      EXPECT_EQ(fixture_.Rows(), before);
    } else {
      EXPECT_TRUE(boxes_->Asked().empty());
      const std::string stored = repository_.Row(userId)->userPsw;
      // This holds for the plain row too: changing its password replaces the plain text with a
      // digest.
      EXPECT_TRUE(platform::sys::IsPasswordDigest(stored));
      EXPECT_TRUE(platform::sys::PasswordMatches(stored, c.fresh));
    }
  }
  // The administrator's change came after this one and must not have touched the legacy row.
  EXPECT_TRUE(platform::sys::PasswordMatches(repository_.Row(legacy)->userPsw, "Legacy2"));
  EXPECT_FALSE(std::filesystem::exists(fixture_.root.File("config/User.xml")));  // never touched
}

TEST_F(UserManagerTest, NamesThatLookLikeSqlAreStoredAndListedAsTyped) {
  // Its quote and bracket would end a string literal pasted into an INSERT, and the rest would
  // then run as a statement of its own. At 28 characters it exceeds the 10 that the manager's name
  // box takes; it goes in through the repository directly.
  const std::string dropper = "a'); DROP TABLE UserList; --";
  ASSERT_EQ(repository_.Add(dropper, "pw").result, UserWriteResult::Written);
  RunManager([&](TUserManagerDlg& manager) {
    AnswerAdd("O'Brien", "pw", "pw");
    ui::testing::Click(manager, IDC_BTN_ADD_USER);
    EXPECT_EQ(ColumnTexts(List(manager), 0),
              (std::vector<std::string>{"admin", "bob", "carol", dropper, "O'Brien"}));
  });
  EXPECT_TRUE(boxes_->Asked().empty());
  const std::vector<UserRow> rows = fixture_.Rows();
  // Five rows also show that the table has survived both names. The check is fatal because rows 3
  // and 4 are indexed next.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].userName, dropper);
  EXPECT_EQ(rows[4].userName, "O'Brien");
  // The lookup must cope with the quote and ignore case. Its result is optional, so an empty one
  // would fail here just as false would.
  EXPECT_EQ(repository_.NameExists("o'brien"), std::optional<bool>(true));
}

TEST_F(UserManagerTest, AWriteTheDatabaseRefusesShowsItsTextAndChangesNothing) {
  // RAISE(ABORT) makes SQLite fail the statement, undo its changes and report the given text. The
  // triggers are created only now, because SetUp's own inserts would be refused as well. One is
  // needed for each kind of write.
  ASSERT_TRUE(DbExecute("CREATE TRIGGER refuse_update BEFORE UPDATE ON UserList BEGIN "
                        "SELECT RAISE(ABORT, 'operators are locked'); END"));
  ASSERT_TRUE(DbExecute("CREATE TRIGGER refuse_delete BEFORE DELETE ON UserList BEGIN "
                        "SELECT RAISE(ABORT, 'operators are locked'); END"));
  ASSERT_TRUE(DbExecute("CREATE TRIGGER refuse_insert BEFORE INSERT ON UserList BEGIN "
                        "SELECT RAISE(ABORT, 'operators are locked'); END"));
  const std::vector<UserRow> before = fixture_.Rows();
  int addResult = 0;
  RunManager([&](TUserManagerDlg& manager) {
    ui::ListView& list = List(manager);
    ClickRow(list, 2);
    ui::testing::SetText(manager, IDC_USER_NAME, "carla");
    ui::testing::Click(manager, IDC_BTN_SAVE_USER);
    boxes_->Answer(ui::IDOK);  // the question: Yes
    ui::testing::Click(manager, IDC_BTN_DEL_USER);
    ui::testing::SetText(manager, IDC_USER_OLD_PSW, "carolpw");
    ui::testing::SetText(manager, IDC_USER_NEW_PSW, "x");
    ui::testing::SetText(manager, IDC_USER_CONFIRM_PSW, "x");
    ui::testing::Click(manager, IDC_BTN_MODIFY_PSW);
    // Written out instead of using AnswerAdd, because the dialog's state has to be read right
    // after OK and before the fallback IDCANCEL ends it.
    script_.Answer(ui::IDCANCEL, [&](ui::Dialog& add) {
      ui::testing::SetText(add, IDC_ADD_USER_NAME, "dave");
      ui::testing::SetText(add, IDC_ADD_USER_PASSWORD, "pw");
      ui::testing::SetText(add, IDC_ADD_USER_CONFIRM, "pw");
      ui::testing::Click(add, ui::IDOK);
      addResult = add.HasEnded() ? 1 : 0;
    });
    ui::testing::Click(manager, IDC_BTN_ADD_USER);
    EXPECT_EQ(ColumnTexts(list, 0), (std::vector<std::string>{"admin", "bob", "carol"}));
    // Neither the refused delete nor the refused add may move the selection away from carol.
    EXPECT_EQ(manager.SelectedUserId(), carol_);
  });
  EXPECT_EQ(addResult, 0);  // the add dialog stayed open
  const std::vector<std::string> texts = AskedTexts();
  ASSERT_EQ(texts.size(), 5u);  // save, question, delete, change, add
  // Index 1 is left out: it is the delete question, asked before the database is reached, so it
  // can't carry the database's text.
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_NE(texts[i].find("operators are locked"), std::string::npos) << i;
  EXPECT_EQ(fixture_.Rows(), before);
}

TEST_F(UserManagerTest, WithoutADigestNothingIsWrittenAndTheBoxSaysSo) {
  // This repository takes a digest function that gives no result for any password, so adding and
  // changing both fail at the digest step while the database itself would accept writes.
  UserRepository noDigest([](std::string_view) { return std::optional<std::string>(); });
  const std::vector<UserRow> before = fixture_.Rows();
  bool addStayedOpen = false;
  // RunManager always opens the manager on repository_, so the run is scripted by hand here to use
  // noDigest.
  script_.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    auto& manager = static_cast<TUserManagerDlg&>(dialog);
    script_.Answer(ui::IDCANCEL, [&](ui::Dialog& add) {
      ui::testing::SetText(add, IDC_ADD_USER_NAME, "dave");
      ui::testing::SetText(add, IDC_ADD_USER_PASSWORD, "pw");
      ui::testing::SetText(add, IDC_ADD_USER_CONFIRM, "pw");
      ui::testing::Click(add, ui::IDOK);
      addStayedOpen = !add.HasEnded();
    });
    ui::testing::Click(manager, IDC_BTN_ADD_USER);
    // The administrator's own row is selected and this is his right old password, so the change
    // gets past the earlier checks and fails only for want of a digest.
    ui::testing::SetText(manager, IDC_USER_OLD_PSW, "admin");
    ui::testing::SetText(manager, IDC_USER_NEW_PSW, "x");
    ui::testing::SetText(manager, IDC_USER_CONFIRM_PSW, "x");
    ui::testing::Click(manager, IDC_BTN_MODIFY_PSW);
    // A successful change of one's own password would have emptied the box; the text left in it
    // shows that the dialog did not treat this as a success.
    EXPECT_EQ(ui::testing::GetText(manager, IDC_USER_NEW_PSW), "x");
  });
  TUserManagerDlg manager(noDigest);
  manager.DoModal();
  EXPECT_TRUE(addStayedOpen);
  ASSERT_EQ(boxes_->Asked().size(), 2u);
  for (const ui::MessageBoxRequest& box : boxes_->Asked()) {
    // With no database error to quote, both the add and the change show the general failure text.
    EXPECT_EQ(box.text, fixture_.services.GetString("SYS_STRING", "MB_FAILED"));
  }
  EXPECT_EQ(fixture_.Rows(), before);
}

TEST_F(UserManagerTest, TheRunnerOpensTheManagerWithNoParent) {
  // No callback: the dialog is closed as soon as it opens.
  script_.Answer(ui::IDCANCEL);
  // True although the dialog ended with IDCANCEL, so the result does not pass on how the dialog
  // was closed.
  EXPECT_TRUE(RunUserManagerDialog());
  ASSERT_EQ(script_.Runs().size(), 1u);
  EXPECT_EQ(script_.Runs()[0].templateId, IDD_DLG_USERMNG);
  EXPECT_EQ(script_.Runs()[0].symbol, "IDD_DLG_USERMNG");
  EXPECT_EQ(script_.Runs()[0].caption, "用户管理");
}

}  // namespace
