/*
 * Keeps no rows between calls: every query or change is a single statement of its own, and the
 * digest maker is the only state. Reads turn the current record into a UserRow through ReadRow.
 * Add and SetPassword make the digest before they touch the table, so a password that yields none
 * leaves the table unchanged. PasswordMatches needs no database, only a row read earlier.
 */
#include "client/shell/users/UserRepository.h"

#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/UserRights.h"
#include "platform/sys/PasswordDigest.h"

namespace {

constexpr char kAllRows[] = "SELECT * FROM UserList ORDER BY UserID ASC";
constexpr char kOneRow[] = "SELECT * FROM UserList WHERE UserID = ?";

// The recordset must stand on a row, so callers test IsEOF first. Fields are found by name, which
// keeps SELECT * independent of the column order.
UserRow ReadRow(const DbRecordset& rows) {
  UserRow row;
  row.userId = DbGetInt(rows.Field("UserID"));
  row.userName = DbGetString(rows.Field("UserName"));
  row.userPsw = DbGetString(rows.Field("UserPsw"));
  row.userRight = DbGetInt(rows.Field("UserRight"));
  row.userLevel = DbGetInt(rows.Field("UserLevel"));
  return row;
}

}  // namespace

UserRepository::UserRepository(DigestMaker makeDigest) : makeDigest_(std::move(makeDigest)) {
  // Calling an empty std::function throws, so a missing maker is replaced here and the writers can
  // call it unchecked.
  if (!makeDigest_) makeDigest_ = [](std::string_view password) { return platform::sys::MakePasswordDigest(password); };
}

std::optional<std::vector<UserRow>> UserRepository::Rows() const {
  DbRecordset rows = DbOpenRecordset(kAllRows);
  // An open recordset without rows gives an empty vector; only a failed query gives nothing.
  if (!rows.IsOpen()) return std::nullopt;
  std::vector<UserRow> result;
  for (; !rows.IsEOF(); rows.MoveNext()) result.push_back(ReadRow(rows));
  return result;
}

std::optional<UserRow> UserRepository::Row(int userId) const {
  DbRecordset rows = DbOpenRecordset(kOneRow, {userId});
  if (!rows.IsOpen() || rows.IsEOF()) return std::nullopt;
  return ReadRow(rows);
}

std::optional<bool> UserRepository::NameExists(std::string_view name, std::optional<int> except) const {
  // With `except` the user's own row is left out, so saving user 5 under his present name finds no
  // duplicate.
  DbRecordset rows = except ? DbOpenRecordset("SELECT UserID FROM UserList WHERE UserName = ? AND UserID <> ?",
                                              {std::string(name), *except})
                            : DbOpenRecordset("SELECT UserID FROM UserList WHERE UserName = ?", {std::string(name)});
  if (!rows.IsOpen()) return std::nullopt;
  return !rows.IsEOF();
}

AddUserResult UserRepository::Add(std::string_view name, std::string_view password) {
  AddUserResult added;
  const std::optional<std::string> digest = makeDigest_(password);
  if (!digest) {
    added.result = UserWriteResult::NoDigest;
    return added;
  }
  // The key is read under the insert's own lock: a log row written in
  // between is never taken for it.
  added.userId = DbInsertAndGetKey("INSERT INTO UserList (UserName, UserPsw, UserRight, UserLevel) VALUES (?, ?, 0, ?)",
                                   {std::string(name), *digest, USER_LEVEL_COMMON});
  // A negative key is the insert's failure sign; it stays in userId, so callers go by the result.
  added.result = added.userId >= 0 ? UserWriteResult::Written : UserWriteResult::DatabaseError;
  return added;
}

bool UserRepository::Delete(int userId) { return DbExecute("DELETE FROM UserList WHERE UserID = ?", {userId}); }

bool UserRepository::SaveNameAndRights(int userId, std::string_view name, int userRight) {
  // One statement sets both columns, so a name is never stored without its rights. Password and
  // level are not touched.
  return DbExecute("UPDATE UserList SET UserName=?, UserRight=? WHERE UserID=?", {std::string(name), userRight, userId});
}

UserWriteResult UserRepository::SetPassword(int userId, std::string_view password) {
  const std::optional<std::string> digest = makeDigest_(password);
  if (!digest) return UserWriteResult::NoDigest;
  return DbExecute("UPDATE UserList SET UserPsw=? WHERE UserID=?", {*digest, userId}) ? UserWriteResult::Written
                                                                                     : UserWriteResult::DatabaseError;
}

bool UserRepository::PasswordMatches(const UserRow& row, std::string_view password) {
  return platform::sys::PasswordMatches(row.userPsw, password);
}
