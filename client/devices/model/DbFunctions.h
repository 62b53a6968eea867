#pragma once
// The application's database functions, over its one connection. Statements
// take `?` placeholders and a list of values bound to them in order; table and
// column names and integers the program makes may stand in the text. Every
// error is reported once through the connection's error reporter with the
// database's own text; the functions then end with their failure result.
//
// Statements are written in SQLite's dialect: "DELETE FROM t" (no "*"), date
// texts bound as values (DbTimeText) and compared as texts, "LIKE ? ESCAPE '\'"
// with DbContainsPattern.
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/db/Database.h"
#include "platform/sys/Clock.h"

using DbValue = platform::db::Value;
using DbValues = platform::db::Values;
using DbRecordset = platform::db::Recordset;
using DbTransactionScope = platform::db::Transaction;

// The application's one connection. Start-up opens it on the database file
// (OpenAppDatabase); until then every statement fails with an error. Tests
// open a temporary file on it and close it again.
platform::db::Database& AppDatabase();

// The database file "access" in the app root.
std::filesystem::path AppDatabaseFile();

// Opens AppDatabase() on AppDatabaseFile(). False after the open error was
// reported; start-up then goes on and every statement fails with that error.
bool OpenAppDatabase(const platform::db::DatabaseSettings& settings = {});

// The statement's rows; a recordset that is not open after an error.
DbRecordset DbOpenRecordset(std::string_view statement, const DbValues& values = {});

// Whether the statement ran.
bool DbExecute(std::string_view statement, const DbValues& values = {});

// Runs an insert and gives the key of the row it made, read under the same
// lock as the insert, so that a row another thread inserts in between (the
// operation-log writer's) is never taken for it; -1 after an error.
int DbInsertAndGetKey(std::string_view statement, const DbValues& values = {});

// Runs the statements of one command (a camera with its channels, a branch's
// deletes) as one transaction under one hold of the connection's lock: all of
// them, or after the first failure none (its error reported once, after the
// lock is released). `work` runs its statements through the scope it is
// given, never through the functions above, and returns false to roll back.
// True when committed.
bool DbTransaction(const std::function<bool(DbTransactionScope&)>& work);

// The value as text. NULL gives an empty text, and so does a text that needs
// more than 511 bytes with its terminator (511 bytes or more): the program's
// readers hold no longer text.
std::string DbGetString(const DbValue& value);

// The decimal value of the leading digits of DbGetString(value), after
// optional white space and sign; 0 for NULL and for a text without digits. A
// number beyond int is held at INT_MIN or INT_MAX.
int DbGetInt(const DbValue& value);

// The number of rows of the table; 0 after an error.
int DbCountRows(std::string_view table);

// DbGetString of `column` in the first row whose `keyColumn` equals `key`; an
// empty text when there is no such row or after an error.
std::string DbGetFieldByKey(std::string_view table, std::string_view column, std::string_view keyColumn, int key);

// DbGetInt of `column` in the table's last row in its natural order (the row
// inserted last); -1 for an empty table, a NULL value or an error.
int DbGetLastInt(std::string_view table, std::string_view column);

// Sets `flagColumn` of every row of the table in one statement: a row whose
// `keyColumn`, read as text, equals `keyValue` regardless of ASCII case gets
// `matchValue`, every other row (so every row, when none matches) gets
// `otherValue`. The statement is its own transaction: after an error no row
// has changed. Whether it ran.
bool DbSetExclusive(std::string_view table, std::string_view keyColumn, std::string_view flagColumn,
                    std::string_view otherValue, std::string_view keyValue, std::string_view matchValue);

// The text form in which times are stored, "%04d-%02d-%02d %02d:%02d:%02d",
// of a local time, and of a time value in local time. Texts of this form
// compare as their times do.
std::string DbTimeText(const platform::sys::LocalTime& time);
std::string DbTimeText(std::time_t time);

// A pattern for "column LIKE ? ESCAPE '\'" that finds `text` anywhere in the
// column, its own '%', '_' and '\' standing for themselves.
std::string DbContainsPattern(std::string_view text);
