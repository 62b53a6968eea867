// One connection to a database file over SQLite.
//
// Statements take `?` placeholders and a list of values bound to them in
// order; a value from an operator, a device or the network reaches a
// statement only this way, never spliced into its text. Each call runs one
// statement to its end: OpenRecordset reads every row before it returns.
//
// Errors go to one error reporter with the database's own text. The reporter
// runs on the thread whose statement failed, after the connection's lock is
// released, so it may show a message box, wait for a window or run another
// statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/Recordset.h"
#include "platform/db/Value.h"

struct sqlite3;

namespace platform::db {

// Deployment settings of the database file.
struct DatabaseSettings {
  // The database password, whose default is the password of the shipped file
  // of earlier installations. SQLite takes no password and does not encrypt
  // its files, so the connection does not use it; it is never logged or shown.
  std::string password = "pulmarovite";
};

// Receives the text of each database error.
using ErrorReporter = std::function<void(const std::string& text)>;

// Thread-safe. `mutex_` serialises every use of the connection: it is held
// from the preparation of a statement to its last row (and over the insert
// and the read of its new key in InsertAndGetKey), never while the error
// reporter runs. The user-interface thread and the operation-log writer share
// one connection this way. `reporterMutex_` guards only the reporter.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the existing file `file` (a missing file is not created) and runs a
  // probe statement, so that a file that is not a database fails here with
  // the database's text. On failure that text is reported, false is returned
  // and the connection stays closed: every later statement fails and reports
  // the same text. An open connection is closed first.
  bool Open(const std::filesystem::path& file, const DatabaseSettings& settings = {});
  void Close();
  bool IsOpen() const;

  // Replaces the reporter; an empty one restores the default, which writes
  // the text to standard error.
  void SetErrorReporter(ErrorReporter reporter);

  // The statement's rows in a recordset; one that is not open after an error.
  Recordset OpenRecordset(std::string_view statement, const Values& values = {});

  // Runs the statement to its end (rows it gives are skipped). True when it
  // ran; false after an error.
  bool Execute(std::string_view statement, const Values& values = {});

  // Runs an insert and reads the key of the row it made under the same lock,
  // so that an insert on another thread cannot come between. Nothing after an
  // error, or when the statement inserted no row (that is reported too).
  std::optional<std::int64_t> InsertAndGetKey(std::string_view statement, const Values& values = {});

  // Runs a script of several statements without values (a schema) in one
  // transaction: all of it or, after an error, none of it. The script must
  // not begin or end transactions of its own.
  bool ExecuteScript(std::string_view script);

 private:
  // Runs one statement under the lock; each row, when `rows` is given, is
  // appended to it. The error text, or nothing when the statement ran.
  std::optional<std::string> RunLocked(std::string_view statement, const Values& values,
                                       std::vector<std::string>* columns,
                                       std::vector<std::vector<Value>>* rows);
  void CloseLocked();
  void Report(const std::string& text);

  mutable std::mutex mutex_;
  sqlite3* handle_ = nullptr;       // guarded by mutex_; null while closed
  std::string closedError_;         // guarded by mutex_; what a statement fails with while closed

  std::mutex reporterMutex_;
  ErrorReporter reporter_;          // guarded by reporterMutex_
};

}  // namespace platform::db
