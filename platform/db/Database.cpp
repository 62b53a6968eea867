/*
 * Runs SQL over a single SQLite connection that threads share by taking turns on a lock. A
 * statement call first refuses to run inside its own thread's transaction, then takes the lock,
 * compiles, binds and steps the statement, and reports a failure only after the lock is released.
 * Single statements, whether from Database or Transaction, meet in RunLocked, which expects the
 * lock to be held and hands back an error text, or nothing on success. Open must succeed before
 * statements can run; until then they fail with the stored or fixed text.
 */
#include "platform/db/Database.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace platform::db {

namespace {

// How long a statement waits for a lock that another process (a maintenance
// shell, say) holds on the file before it fails with the database's text.
constexpr int kBusyTimeoutMs = 2000;

// The probe of Open: it reads the file's schema, which a file that is not a
// database fails at once.
constexpr std::string_view kProbeStatement = "SELECT count(*) FROM sqlite_master";

constexpr std::string_view kNeverOpened = "the database is not open";
constexpr std::string_view kClosed = "the database is closed";
constexpr std::string_view kEmptyStatement = "the statement is empty";
constexpr std::string_view kNestedCall = "a statement outside its transaction was run while the transaction holds the database";

// Ties sqlite3_finalize to scope, so every return path of RunLocked releases its statement;
// finalising null does nothing.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string PlaceholderMismatch(int placeholders, std::size_t values) {
  return "the statement has " + std::to_string(placeholders) + " placeholders but " + std::to_string(values) +
         " values were given";
}

std::optional<std::string> Bind(sqlite3* db, sqlite3_stmt* statement, const Values& values) {
  const int placeholders = sqlite3_bind_parameter_count(statement);
  // SQLite would treat an unbound placeholder as NULL without an error, so a count that differs in
  // either direction is refused before anything runs.
  if (placeholders < 0 || static_cast<std::size_t>(placeholders) != values.size()) {
    return PlaceholderMismatch(placeholders, values.size());
  }
  for (int i = 0; i < placeholders; ++i) {
    const Value& value = values[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (value.kind()) {
      case Value::Kind::Null:
        // SQLite numbers placeholders from 1 while the list starts at 0, so values[0] goes to
        // placeholder 1.
        rc = sqlite3_bind_null(statement, i + 1);
        break;
      case Value::Kind::Integer:
        rc = sqlite3_bind_int64(statement, i + 1, value.integer());
        break;
      case Value::Kind::Real:
        rc = sqlite3_bind_double(statement, i + 1, value.real());
        break;
      case Value::Kind::Text:
        // The values outlive the statement's run, so the text need not be copied.
        rc = sqlite3_bind_text64(statement, i + 1, value.text().data(), value.text().size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) return std::string(sqlite3_errmsg(db));
  }
  return std::nullopt;
}

// Must be called while the statement stands on a row. The text and blob pointers belong to SQLite
// and last only until the next step, so their bytes are copied into the Value.
Value ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The size is asked for after the text, because fetching the text may convert it and change
      // its length. Using the size keeps zero bytes inside the text.
      const int size = sqlite3_column_bytes(statement, column);
      return Value(std::string(text != nullptr ? text : "", static_cast<std::size_t>(size)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      // SQLite gives a null pointer for a blob of length zero, which becomes an empty string here.
      // Blobs and texts both arrive as string values.
      return Value(std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? static_cast<std::size_t>(size) : 0));
    }
    default:
      return Value();
  }
}

// True when the text holds nothing but white space and comments.
bool OnlyCommentsLeft(sqlite3* db, std::string_view text) {
  // Compiling a comment or a lone semicolon succeeds but yields no statement, so the loop steps
  // past it to the tail. After "SELECT 1; -- done" the rest is " -- done", which gives true; after
  // "SELECT 1; SELECT 2" the rest compiles to a statement, which gives false.
  while (!text.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &raw, &tail);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK || statement != nullptr) return false;
    // No progress means nothing is left to compile; without this test the loop could spin on the
    // same text.
    if (tail == nullptr || tail == text.data()) return true;
    text.remove_prefix(static_cast<std::size_t>(tail - text.data()));
  }
  return true;
}

}  // namespace

Database::~Database() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

bool Database::Open(const std::filesystem::path& file, const DatabaseSettings& settings) {
  // SQLite has no password to give; the setting stays with the caller.
  static_cast<void>(settings);
  // The check comes before the lock because the mutex is not recursive: a thread already holding
  // it for a transaction would block on itself.
  if (auto nested = NestedCallError()) {
    Report(*nested);
    return false;
  }
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    CloseLocked();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite may hand back a connection even when opening fails. Its text must be copied before
      // the close, and the close is needed to free it; closing null does nothing.
      error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close(db);
    } else {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      // A name in double quotes is always a name: a misspelt column is an
      // error, not a text literal that reads back as the column's name.
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
      // The handle is stored before the probe because RunLocked works on handle_. SQLite reads the
      // file lazily, so a successful open alone does not show that it holds a database.
      handle_ = db;
      error = RunLocked(kProbeStatement, {}, nullptr, nullptr);
      if (error) CloseLocked();
    }
    // Later statements repeat this text while the connection is closed. It is emptied on success.
    closedError_ = error ? *error : std::string();
  }
  if (error) Report(*error);
  return !error;
}

void Database::Close() {
  if (auto nested = NestedCallError()) {
    Report(*nested);
    return;
  }
  std::lock_guard lock(mutex_);
  CloseLocked();
  closedError_ = kClosed;
}

bool Database::IsOpen() const {
  if (NestedCallError()) return true;  // a transaction runs on the open connection
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

void Database::SetErrorReporter(ErrorReporter reporter) {
  std::lock_guard lock(reporterMutex_);
  reporter_ = std::move(reporter);
}

Recordset Database::OpenRecordset(std::string_view statement, const Values& values) {
  std::string error;
  Recordset rows = OpenRecordset(statement, values, error);
  // The open flag, not the row count, tells failure: a query that matches no row gives an open,
  // empty recordset and reports nothing.
  if (!rows.IsOpen()) Report(error);
  return rows;
}

Recordset Database::OpenRecordset(std::string_view statement, const Values& values, std::string& error) {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::optional<std::string> failure = NestedCallError();
  if (!failure) {
    std::lock_guard lock(mutex_);
    failure = RunLocked(statement, values, &columns, &rows);
  }
  if (failure) {
    error = std::move(*failure);
    // Rows read before a failing step are dropped with the local vectors, so a caller never
    // receives part of a result.
    return Recordset();
  }
  error.clear();
  return Recordset(std::move(columns), std::move(rows));
}

void Database::ReportError(const std::string& text) { Report(text); }

bool Database::Execute(std::string_view statement, const Values& values) {
  StatementError error;
  if (Execute(statement, values, error)) return true;
  Report(error.text);
  return false;
}

bool Database::Execute(std::string_view statement, const Values& values, StatementError& error) {
  std::optional<std::string> failure = NestedCallError();
  int code = SQLITE_OK;
  if (!failure) {
    std::lock_guard lock(mutex_);
    // Reset under the same lock as the run, so that a code left by an earlier failure cannot be
    // taken for this one's. RunLocked sets it only when a step fails.
    lastErrorCode_ = SQLITE_OK;
    failure = RunLocked(statement, values, nullptr, nullptr);
    code = lastErrorCode_;
  }
  if (!failure) return true;
  error.text = std::move(*failure);
  // The low byte of an extended SQLite code is its primary code. For example, SQLITE_IOERR_READ is
  // 266, and 266 & 0xFF is 10, SQLITE_IOERR, which is not SQLITE_FULL (13).
  error.diskFull = (code & 0xFF) == SQLITE_FULL;
  return false;
}

std::optional<std::int64_t> Database::InsertAndGetKey(std::string_view statement, const Values& values) {
  std::optional<std::string> error = NestedCallError();
  std::int64_t key = 0;
  if (!error) {
    std::lock_guard lock(mutex_);
    error = InsertLocked(statement, values, key);
  }
  if (error) {
    Report(*error);
    return std::nullopt;
  }
  return key;
}

std::optional<std::string> Database::InsertLocked(std::string_view statement, const Values& values,
                                                  std::int64_t& key) {
  // The running total of changes shows whether this statement did anything. An INSERT OR IGNORE
  // that skips its row leaves the total as it was, while sqlite3_last_insert_rowid would still
  // return the key of an earlier insert. With a null handle RunLocked returns the error before the
  // total is read again.
  const sqlite3_int64 changesBefore = handle_ != nullptr ? sqlite3_total_changes64(handle_) : 0;
  if (auto error = RunLocked(statement, values, nullptr, nullptr)) return error;
  if (sqlite3_total_changes64(handle_) == changesBefore) return std::string("the statement inserted no row");
  key = sqlite3_last_insert_rowid(handle_);
  return std::nullopt;
}

bool Database::ExecuteScript(std::string_view script) {
  std::optional<std::string> error = NestedCallError();
  if (!error) {
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) {
      error = closedError_.empty() ? std::string(kNeverOpened) : closedError_;
    } else {
      // sqlite3_exec needs text that ends in a zero byte, which a string_view does not promise.
      const std::string text(script);
      char* message = nullptr;
      const auto run = [&](const char* sql) {
        if (sqlite3_exec(handle_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        // The message is allocated by SQLite, so it is copied and then freed; the pointer is
        // cleared for the next run.
        error = message != nullptr ? message : sqlite3_errmsg(handle_);
        sqlite3_free(message);
        message = nullptr;
        return false;
      };
      // BEGIN IMMEDIATE takes the write lock at once, so a lock held by another process shows up
      // before any part of the script has run. Each step runs only if the one before it succeeded.
      if (run("BEGIN IMMEDIATE") && run(text.c_str())) {
        run("COMMIT");
      }
      // Autocommit is off only while a transaction is open. A failed BEGIN opened none, and SQLite
      // rolls back by itself after some errors, so ROLLBACK is sent only when there is something
      // to undo.
      if (error && !sqlite3_get_autocommit(handle_)) {
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
  }
  if (error) Report(*error);
  return !error;
}

std::optional<std::string> Database::NestedCallError() const {
  // Needs no lock: a thread finds its own id here only if it stored it itself. The default id
  // stands for no thread and so matches no caller.
  if (transactionThread_.load() == std::this_thread::get_id()) return std::string(kNestedCall);
  return std::nullopt;
}

bool Database::RunTransaction(const std::function<bool(Transaction&)>& work) {
  std::optional<std::string> error = NestedCallError();
  bool committed = false;
  if (!error) {
    std::lock_guard lock(mutex_);
    const auto exec = [this](const char* sql) -> std::optional<std::string> {
      if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
      return std::string(sqlite3_errmsg(handle_));
    };
    if (handle_ == nullptr) {
      error = closedError_.empty() ? std::string(kNeverOpened) : closedError_;
    } else if (auto begun = exec("BEGIN IMMEDIATE")) {
      error = begun;
    } else {
      Transaction transaction(*this);
      // From here until the id is cleared, calls on the Database from this thread are refused
      // instead of blocking on the held mutex. Other threads do not match the id and wait for the
      // lock.
      transactionThread_.store(std::this_thread::get_id());
      bool done = false;
      try {
        done = work(transaction);
      } catch (...) {
        // An exception leaves nothing behind: the mark is cleared, the changes are undone and
        // unwinding releases the lock. The exception goes on to the caller and no error is
        // reported.
        transactionThread_.store(std::thread::id());
        exec("ROLLBACK");
        throw;
      }
      transactionThread_.store(std::thread::id());
      // The first failed statement decides, even if `work` ignored it and returned true. When
      // `work` returns false with no failure, the changes are rolled back, nothing is reported and
      // the result is false.
      error = transaction.error_;
      if (done && !error) {
        error = exec("COMMIT");
        committed = !error;
      }
      // Also covers a COMMIT that failed and left the transaction open, which would make the next
      // BEGIN on this connection fail.
      if (!committed && !sqlite3_get_autocommit(handle_)) exec("ROLLBACK");
    }
  }
  if (error) Report(*error);
  return committed;
}

// --- Transaction ---------------------------------------------------------------------

bool Transaction::Execute(std::string_view statement, const Values& values) {
  // The stored error makes later calls return at once, which keeps the first failure's text for
  // the report. The lock is already held by RunTransaction, so the Locked functions are called
  // directly.
  if (error_) return false;
  error_ = database_.RunLocked(statement, values, nullptr, nullptr);
  return !error_;
}

std::optional<std::int64_t> Transaction::InsertAndGetKey(std::string_view statement, const Values& values) {
  if (error_) return std::nullopt;
  std::int64_t key = 0;
  // An insert that made no row counts as a failure too, so it ends the transaction in a rollback.
  error_ = database_.InsertLocked(statement, values, key);
  if (error_) return std::nullopt;
  return key;
}

Recordset Transaction::OpenRecordset(std::string_view statement, const Values& values) {
  if (error_) return Recordset();
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  error_ = database_.RunLocked(statement, values, &columns, &rows);
  if (error_) return Recordset();
  return Recordset(std::move(columns), std::move(rows));
}

// --- statements ----------------------------------------------------------------------

std::optional<std::string> Database::RunLocked(std::string_view text, const Values& values,
                                               std::vector<std::string>* columns,
                                               std::vector<std::vector<Value>>* rows) {
  // The caller must hold mutex_, which also keeps another thread from replacing SQLite's error
  // text before it is copied.
  if (handle_ == nullptr) return closedError_.empty() ? std::string(kNeverOpened) : closedError_;
  if (text.empty()) return std::string(kEmptyStatement);

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int prepared = sqlite3_prepare_v2(handle_, text.data(), static_cast<int>(text.size()), &raw, &tail);
  StatementPtr statement(raw);
  if (prepared != SQLITE_OK) return std::string(sqlite3_errmsg(handle_));
  // Text made only of white space or comments compiles without error to no statement.
  if (statement == nullptr) return std::string(kEmptyStatement);
  if (tail != nullptr) {
    const auto used = static_cast<std::size_t>(tail - text.data());
    // SQLite compiles just the first statement and points the tail at the rest. Refusing a second
    // one before the first step means that nothing has run by then.
    if (!OnlyCommentsLeft(handle_, text.substr(used))) return std::string("only one statement may be run at a time");
  }
  if (auto error = Bind(handle_, statement.get(), values)) return error;

  const int columnCount = sqlite3_column_count(statement.get());
  if (columns != nullptr) {
    columns->clear();
    for (int i = 0; i < columnCount; ++i) {
      const char* name = sqlite3_column_name(statement.get(), i);
      columns->emplace_back(name != nullptr ? name : "");
    }
  }
  // Steps to the end even when no rows are wanted, since a statement may take effect or fail at a
  // later step.
  for (;;) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
      // Both the code and the text are read before the statement is finalised on return.
      lastErrorCode_ = sqlite3_extended_errcode(handle_);
      return std::string(sqlite3_errmsg(handle_));
    }
    if (rows != nullptr) {
      std::vector<Value>& row = rows->emplace_back();
      row.reserve(static_cast<std::size_t>(columnCount));
      for (int i = 0; i < columnCount; ++i) row.push_back(ColumnValue(statement.get(), i));
    }
  }
}

void Database::CloseLocked() {
  if (handle_ == nullptr) return;
  // Every statement is finalised before its call returns, so the close succeeds.
  sqlite3_close(handle_);
  // Clearing the handle makes a repeated close harmless and sends later statements to the closed
  // text.
  handle_ = nullptr;
}

void Database::Report(const std::string& text) {
  ErrorReporter reporter;
  {
    std::lock_guard lock(reporterMutex_);
    // A copy is called after the lock is released, so a reporter may replace itself, and a
    // replacement on another thread cannot destroy it while it runs.
    reporter = reporter_;
  }
  if (reporter) {
    reporter(text);
  } else {
    std::fprintf(stderr, "database error: %s\n", text.c_str());
  }
}

}  // namespace platform::db
