#pragma once
// Shared pieces of the user manager's and the log viewer's tests: an app root
// with the database file from make_access_db (admin / admin, UserID 1),
// application services signed in as one of its operators, the program's
// message boxes behind the hooks, and the rows of `UserList`.
#include <functional>
#include <string>
#include <vector>

#include "client/shell/users/UserRepository.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Window.h"
#include "tests/client/shell/ShellTestSupport.h"

namespace users_test {

inline constexpr int kAdminId = 1;

class UsersFixture {
 public:
  explicit UsersFixture(int languageId);
  ~UsersFixture();

  // A row with the digest of `password` (or the text itself with `plain`).
  int AddOperator(const std::string& name, const std::string& password, int right, int level, bool plain = false);
  void SignInAs(int userId);
  // Every row, in UserID order.
  std::vector<UserRow> Rows() const;

  shell_test::TestAppRoot root;
  shell_test::TestServices services;
};

// The texts of a list's column, top to bottom.
std::vector<std::string> ColumnTexts(const ui::ListView& list, int column);
// A click on the middle of the row, as the user makes it.
void ClickRow(ui::ListView& list, int row);

}  // namespace users_test
