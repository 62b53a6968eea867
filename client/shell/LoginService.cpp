/*
 * Decides whether a name and password may sign in, and at exit whether the password belongs to the
 * operator signed in. SignIn goes through the rows of UserRepository and compares the names
 * itself, while CheckExitPassword fetches one row by user id; both leave the password to
 * PasswordMatches. The two key functions turn results into message keys, and an empty key means
 * there is nothing to show.
 */
#include "client/shell/LoginService.h"

#include "client/shell/users/UserRepository.h"
#include "platform/sys/Log.h"
#include "platform/sys/PasswordDigest.h"

namespace {

// A plain stored password that matched becomes a digest.
void StoreAsDigest(UserRepository& users, int userId, std::string_view password) {
  // A failure is only logged. The password has already matched, so the sign-in goes on, and the
  // plain value stays stored for the next one.
  switch (users.SetPassword(userId, password)) {
    case UserWriteResult::NoDigest:
      platform::sys::LogWarning("no password digest could be made; the operator's password stays stored plain");
      return;
    case UserWriteResult::DatabaseError:
      platform::sys::LogWarning("the operator's password could not be stored as a digest; it stays stored plain");
      return;
    case UserWriteResult::Written: return;
  }
}

}  // namespace

// The result is never null, so a caller can test its first character directly.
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
  UserRepository users;
  const std::optional<std::vector<UserRow>> rows = users.Rows();
  if (!rows) return outcome;  // the connection showed its error
  // Compared here, byte for byte: the column itself compares without case.
  for (const UserRow& row : *rows) {
    // Names that differ only in case, such as "Admin" and "admin", are different users here.
    if (row.userName != name) continue;
    // The first row with the exact name decides: a wrong password ends the search, and later rows
    // are not tried.
    if (!UserRepository::PasswordMatches(row, password)) {
      outcome.result = SignInResult::WrongPassword;
      return outcome;
    }
    outcome.signedIn.name = row.userName;
    outcome.signedIn.userId = row.userId;
    outcome.signedIn.userRight = row.userRight;
    outcome.signedIn.userLevel = row.userLevel;
    // Done only after a match, because the typed password is what gets digested. Once the row
    // holds a digest, this step is skipped.
    if (!platform::sys::IsPasswordDigest(row.userPsw)) StoreAsDigest(users, row.userId, password);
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
  // The row is read afresh, so a password changed since the sign-in is the one that counts. The
  // shown name is tested only for being empty; the id picks the user. If no row comes back, the
  // answer is NoMatch.
  const std::optional<UserRow> row = UserRepository().Row(signedIn.userId);
  if (!row) return ExitCheckResult::NoMatch;
  return UserRepository::PasswordMatches(*row, password) ? ExitCheckResult::Match : ExitCheckResult::NoMatch;
}
