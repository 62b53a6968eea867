#pragma once
// The operator who signed in at start-up, as the login dialog found his
// `UserList` row. It stays the same for the whole run.
#include <string>

struct SignedInOperator {
  std::string name;
  int userId = 0;
  int userRight = 0;  // RIGHT_... bits (UserRights.h)
  int userLevel = 0;  // USER_LEVEL_ADMIN or USER_LEVEL_COMMON; 0 before sign-in
};
