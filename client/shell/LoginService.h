#pragma once
// What the login and exit dialogs decide, without any window: who may sign
// in, and whether a typed password is the signed-in operator's. Both read
// `UserList` through the application's database connection; a database error
// is reported by the connection and fails the check.
#include <string>
#include <string_view>

#include "client/devices/base/SignedInOperator.h"

enum class SignInResult {
  SignedIn,
  NameEmpty,      // IDS_NAME_EMPTY
  PasswordEmpty,  // IDS_PASSWORD_EMPTYE
  UnknownUser,    // IDS_USER_NOT_EXIST
  WrongPassword,  // IDS_PSW_ERROR
  DatabaseError,  // the connection has shown its error
};

struct SignInOutcome {
  SignInResult result = SignInResult::DatabaseError;
  SignedInOperator signedIn;  // set for SignedIn
};

// The [MSG_STRING] key of a result's message; empty for SignedIn and
// DatabaseError, which show none of their own.
const char* SignInMessageKey(SignInResult result);

enum class ExitCheckResult {
  Match,
  UserNameEmpty,  // IDS_USERNAME_EMPTYE
  PasswordEmpty,  // IDS_PASSWORD_EMPTYE
  NoMatch,        // IDS_PSW_ERROR (also when the row is gone)
};

const char* ExitCheckMessageKey(ExitCheckResult result);

class LoginService {
 public:
  // The first `UserList` row in UserID order whose UserName equals `name`
  // byte for byte decides; the password must match its UserPsw (a digest,
  // or a password stored plain as in older files). A plain UserPsw that
  // matched is rewritten as a digest; when no digest can be made, or the
  // rewrite fails, the row stays plain and the sign-in still succeeds (both
  // warned).
  SignInOutcome SignIn(std::string_view name, std::string_view password);

  // The exit dialog's check: the typed password against the row of the
  // signed-in operator's UserID (the row the sign-in took, whatever its
  // name has become since). `shownName` is the name the dialog shows.
  ExitCheckResult CheckExitPassword(const SignedInOperator& signedIn, std::string_view shownName,
                                    std::string_view password);
};
