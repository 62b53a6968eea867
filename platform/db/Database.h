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

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// A failed statement, for a caller that handles the failure itself.
struct StatementError {
  std::string text;       // the database's own text
  bool diskFull = false;  // the database could not grow: its disk is full
};

class Database;

// The statements of one transaction (Database::RunTransaction): they run on
// the connection while its lock is held for the whole transaction. After the
// first failure no further statement runs: each call fails at once, and the
// transaction is rolled back. Valid only during the work function.
class Transaction {
 public:
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool Execute(std::string_view statement, const Values& values = {});
  // The key of the row the insert made; nothing after an error or when the
  // statement inserted no row.
  std::optional<std::int64_t> InsertAndGetKey(std::string_view statement, const Values& values = {});
  // The statement's rows; a recordset that is not open after an error.
  Recordset OpenRecordset(std::string_view statement, const Values& values = {});
  // Whether a statement of this transaction has failed.
  bool Failed() const { return error_.has_value(); }

 private:
  friend class Database;
  explicit Transaction(Database& database) : database_(database) {}

  Database& database_;
  std::optional<std::string> error_;  // the first failure's text
};

// Thread-safe. `mutex_` serialises every use of the connection: it is held
// from the preparation of a statement to its last row (over the insert and
// the read of its new key in InsertAndGetKey, over the whole of a
// transaction in RunTransaction), never while the error reporter runs. The user-interface thread and the operation-log writer share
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
  // The same, the error's text left in `error` instead of going to the
  // reporter: for reads made where no message box may open (while a window
  // paints), whose caller hands the text to ReportError afterwards.
  Recordset OpenRecordset(std::string_view statement, const Values& values, std::string& error);
  // Hands an error's text to the reporter, as a failed statement does.
  void ReportError(const std::string& text);

  // Runs the statement to its end (rows it gives are skipped). True when it
  // ran; false after an error.
  bool Execute(std::string_view statement, const Values& values = {});
  // The same, the failure left in `error` instead of going to the reporter.
  bool Execute(std::string_view statement, const Values& values, StatementError& error);

  // Runs an insert and reads the key of the row it made under the same lock,
  // so that an insert on another thread cannot come between. Nothing after an
  // error, or when the statement inserted no row (that is reported too).
  std::optional<std::int64_t> InsertAndGetKey(std::string_view statement, const Values& values = {});

  // Runs a script of several statements without values (a schema) in one
  // transaction: all of it or, after an error, none of it. The script must
  // not begin or end transactions of its own.
  bool ExecuteScript(std::string_view script);

  // Runs `work` as one transaction under one hold of the connection's lock,
  // so that no statement of another thread (the operation-log writer's) comes
  // between its statements or joins the transaction. It commits when every
  // statement of `work` ran and `work` returned true; otherwise it rolls back
  // and every row is as it was. The first error is reported once, after the
  // lock is released. `work` runs its statements through the Transaction
  // only: a call of this connection's other members from inside it fails
  // with an error (it would wait for the lock the transaction holds). True
  // when the transaction was committed.
  bool RunTransaction(const std::function<bool(Transaction&)>& work);

 private:
  friend class Transaction;

  // Runs one statement under the lock; each row, when `rows` is given, is
  // appended to it. The error text, or nothing when the statement ran.
  std::optional<std::string> RunLocked(std::string_view statement, const Values& values,
                                       std::vector<std::string>* columns,
                                       std::vector<std::vector<Value>>* rows);
  // An insert and the read of its new key.
  std::optional<std::string> InsertLocked(std::string_view statement, const Values& values, std::int64_t& key);
  void CloseLocked();
  void Report(const std::string& text);

  // The error of a call made from inside a running transaction's work; set
  // when the calling thread is `transactionThread_`.
  std::optional<std::string> NestedCallError() const;

  mutable std::mutex mutex_;
  sqlite3* handle_ = nullptr;       // guarded by mutex_; null while closed
  // The thread running a transaction's work, while it runs (read without
  // mutex_: only that thread can find its own id there).
  std::atomic<std::thread::id> transactionThread_{};
  std::string closedError_;         // guarded by mutex_; what a statement fails with while closed
  int lastErrorCode_ = 0;           // guarded by mutex_; the database's code of the last failed statement

  std::mutex reporterMutex_;
  ErrorReporter reporter_;          // guarded by reporterMutex_
};

}  // namespace platform::db
