#include "client/shell/LoginService.h"

#include <optional>

#include "client/devices/model/DbFunctions.h"
#include "platform/sys/Log.h"
#include "platform/sys/PasswordDigest.h"

namespace {

constexpr char kAllUsers[] = "SELECT * FROM [UserList] order by UserID asc";

// A plain stored password that matched becomes a digest.
void StoreAsDigest(int userId, std::string_view password) {
  const std::optional<std::string> digest = platform::sys::MakePasswordDigest(password);
  if (!digest) {
    platform::sys::LogWarning("no password digest could be made; the operator's password stays stored plain");
    return;
  }
  if (!DbExecute("UPDATE UserList SET UserPsw=? WHERE UserID=?", {*digest, userId})) {
    platform::sys::LogWarning("the operator's password could not be stored as a digest; it stays stored plain");
  }
}

}  // namespace

const char* SignInMessageKey(SignInResult result) {
  switch (result) {
    case SignInResult::NameEmpty: return "IDS_NAME_EMPTY";
    case SignInResult::PasswordEmpty: return "IDS_PASSWORD_EMPTYE";
    case SignInResult::UnknownUser: return "IDS_USER_NOT_EXIST";
    case SignInResult::WrongPassword: return "IDS_PSW_ERROR";
    case SignInResult::SignedIn:
    case SignInResult::DatabaseError: break;
  }
  return "";
}

const char* ExitCheckMessageKey(ExitCheckResult result) {
  switch (result) {
    case ExitCheckResult::UserNameEmpty: return "IDS_USERNAME_EMPTYE";
    case ExitCheckResult::PasswordEmpty: return "IDS_PASSWORD_EMPTYE";
    case ExitCheckResult::NoMatch: return "IDS_PSW_ERROR";
    case ExitCheckResult::Match: break;
  }
  return "";
}

SignInOutcome LoginService::SignIn(std::string_view name, std::string_view password) {
  SignInOutcome outcome;
  if (name.empty()) {
    outcome.result = SignInResult::NameEmpty;
    return outcome;
  }
  if (password.empty()) {
    outcome.result = SignInResult::PasswordEmpty;
    return outcome;
  }
  DbRecordset users = DbOpenRecordset(kAllUsers);
  if (!users.IsOpen()) return outcome;  // the connection showed its error
  // Compared here, byte for byte: the column itself compares without case.
  for (; !users.IsEOF(); users.MoveNext()) {
    if (DbGetString(users.Field("UserName")) != name) continue;
    const std::string stored = DbGetString(users.Field("UserPsw"));
    const int userId = DbGetInt(users.Field("UserID"));
    if (!platform::sys::PasswordMatches(stored, password)) {
      outcome.result = SignInResult::WrongPassword;
      return outcome;
    }
    outcome.signedIn.name = std::string(name);
    outcome.signedIn.userId = userId;
    outcome.signedIn.userRight = DbGetInt(users.Field("UserRight"));
    outcome.signedIn.userLevel = DbGetInt(users.Field("UserLevel"));
    if (!platform::sys::IsPasswordDigest(stored)) StoreAsDigest(userId, password);
    outcome.result = SignInResult::SignedIn;
    return outcome;
  }
  outcome.result = SignInResult::UnknownUser;
  return outcome;
}

ExitCheckResult LoginService::CheckExitPassword(const SignedInOperator& signedIn, std::string_view shownName,
                                                std::string_view password) {
  if (shownName.empty()) return ExitCheckResult::UserNameEmpty;
  if (password.empty()) return ExitCheckResult::PasswordEmpty;
  DbRecordset row = DbOpenRecordset("SELECT * FROM [UserList] WHERE UserID=?", {signedIn.userId});
  if (!row.IsOpen() || row.IsEOF()) return ExitCheckResult::NoMatch;
  return platform::sys::PasswordMatches(DbGetString(row.Field("UserPsw")), password) ? ExitCheckResult::Match
                                                                                       : ExitCheckResult::NoMatch;
}
