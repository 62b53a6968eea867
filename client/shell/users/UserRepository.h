#pragma once
// The `UserList` statements of the user manager and the add dialog, without
// any window. Every value is bound; a database error has been reported by the
// connection (MessageBoxHooks.h) when a function answers its failure.
// Passwords are stored only as digests; a plain password of an older file
// still matches through PasswordMatches. User-interface thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UserRow {
  int userId = 0;
  std::string userName;
  std::string userPsw;  // the stored form: a digest, or plain in older files
  int userRight = 0;
  int userLevel = 0;

  bool operator==(const UserRow&) const = default;
};

enum class UserWriteResult {
  Written,
  NoDigest,       // no digest could be made: nothing was written
  DatabaseError,  // the database refused; its text has been shown
};

struct AddUserResult {
  UserWriteResult result = UserWriteResult::DatabaseError;
  int userId = -1;  // the new row's key, for Written
};

class UserRepository {
 public:
  // Makes the stored form of a new password; nothing when none can be made.
  using DigestMaker = std::function<std::optional<std::string>(std::string_view password)>;

  // The digests of platform/sys/PasswordDigest.h unless a test gives others.
  explicit UserRepository(DigestMaker makeDigest = {});

  // Every row in UserID order; nothing after a database error.
  std::optional<std::vector<UserRow>> Rows() const;
  // The row of `userId`; nothing when there is none or after a database
  // error.
  std::optional<UserRow> Row(int userId) const;

  // Whether a row other than `except` has this name in the column's own
  // comparison (ASCII letters without case); nothing after a database error.
  std::optional<bool> NameExists(std::string_view name, std::optional<int> except = std::nullopt) const;

  // A row of level 2 with no rights and the digest of `password`.
  AddUserResult Add(std::string_view name, std::string_view password);
  bool Delete(int userId);
  bool SaveNameAndRights(int userId, std::string_view name, int userRight);
  UserWriteResult SetPassword(int userId, std::string_view password);

  // Whether `password` is the one stored in the row.
  static bool PasswordMatches(const UserRow& row, std::string_view password);

 private:
  DigestMaker makeDigest_;
};
