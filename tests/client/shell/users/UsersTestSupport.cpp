/*
 * Prepares what the user manager and log viewer tests run on: an app root on disk, services in one
 * language, the open database and a signed-in operator. The constructor opens the database before
 * it signs in, because SignInAs reads the operator's row from there. The free functions read and
 * click list views.
 */
#include "tests/client/shell/users/UsersTestSupport.h"

#include <gtest/gtest.h>

#include "client/controls/MessageBoxHooks.h"
#include "client/devices/model/DbFunctions.h"
#include "platform/sys/PasswordDigest.h"
#include "platform/ui/testing/UiTesting.h"

namespace users_test {

UsersFixture::UsersFixture(int languageId) : services(root.Path(), languageId) {
  root.WriteLanguageIni(languageId);
  EXPECT_TRUE(OpenAppDatabase());
  InstallMessageBoxHooks(services.Language());
  SignInAs(kAdminId);
}

UsersFixture::~UsersFixture() { RemoveMessageBoxHooks(); }

int UsersFixture::AddOperator(const std::string& name, const std::string& password, int right, int level,
                              bool plain) {
  // If no digest can be made, an empty text is stored and the row is still inserted.
  const std::string stored = plain ? password : platform::sys::MakePasswordDigest(password).value_or("");
  return DbInsertAndGetKey("INSERT INTO UserList (UserName, UserPsw, UserRight, UserLevel) VALUES (?, ?, ?, ?)",
                           {name, stored, right, level});
}

void UsersFixture::SignInAs(int userId) {
  const std::optional<UserRow> row = UserRepository().Row(userId);
  // A failed assertion leaves only this function, so the operator signed in before stays.
  ASSERT_TRUE(row.has_value());
  services.signedIn = SignedInOperator{row->userName, row->userId, row->userRight, row->userLevel};
}

std::vector<UserRow> UsersFixture::Rows() const { return UserRepository().Rows().value_or(std::vector<UserRow>{}); }

std::vector<std::string> ColumnTexts(const ui::ListView& list, int column) {
  std::vector<std::string> texts;
  for (int row = 0; row < list.GetItemCount(); ++row) texts.push_back(list.GetItemText(row, column));
  return texts;
}

void ClickRow(ui::ListView& list, int row) {
  ui::Rect rect;
  ASSERT_TRUE(list.GetItemRect(row, rect, ui::LVIR_BOUNDS));
  // Near the left edge, at half height: a row from y 40 to 60 is clicked at 50.
  ui::testing::ClickAt(list, ui::Point{rect.left + 20, (rect.top + rect.bottom) / 2});
}

}  // namespace users_test
