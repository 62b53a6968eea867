#include "client/devices/model/DbFunctions.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"

namespace {

// Texts that need more bytes than this, terminator included, read as empty.
constexpr std::size_t kDbTextLimit = 511;

// A table or column name in double quotes, as SQLite quotes names. Names are
// the program's own; the quoting only keeps one from being read as a keyword.
std::string QuoteName(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The first row's first value of a statement that gives at most one; nothing
// after an error or when there is no row.
std::optional<DbValue> FirstValue(const std::string& statement, const DbValues& values = {}) {
  DbRecordset rows = AppDatabase().OpenRecordset(statement, values);
  if (!rows.IsOpen() || rows.IsEOF() || rows.Columns().empty()) return std::nullopt;
  return *rows.Find(rows.Columns().front());
}

}  // namespace

platform::db::Database& AppDatabase() {
  static platform::db::Database database;
  return database;
}

std::filesystem::path AppDatabaseFile() { return platform::sys::AppPath("access"); }

bool OpenAppDatabase(const platform::db::DatabaseSettings& settings) {
  return AppDatabase().Open(AppDatabaseFile(), settings);
}

DbRecordset DbOpenRecordset(std::string_view statement, const DbValues& values) {
  return AppDatabase().OpenRecordset(statement, values);
}

bool DbExecute(std::string_view statement, const DbValues& values) { return AppDatabase().Execute(statement, values); }

int DbInsertAndGetKey(std::string_view statement, const DbValues& values) {
  const std::optional<std::int64_t> key = AppDatabase().InsertAndGetKey(statement, values);
  if (!key || *key < INT_MIN || *key > INT_MAX) return -1;
  return static_cast<int>(*key);
}

bool DbTransaction(const std::function<bool(DbTransactionScope&)>& work) {
  return AppDatabase().RunTransaction(work);
}

std::string DbGetString(const DbValue& value) {
  std::string text = value.ToText();
  if (text.size() + 1 > kDbTextLimit) text.clear();
  return text;
}

int DbGetInt(const DbValue& value) {
  const std::string text = DbGetString(value);
  const long number = std::strtol(text.c_str(), nullptr, 10);
  if (number < INT_MIN) return INT_MIN;
  if (number > INT_MAX) return INT_MAX;
  return static_cast<int>(number);
}

int DbCountRows(std::string_view table) {
  const std::optional<DbValue> count = FirstValue("SELECT count(*) FROM " + QuoteName(table));
  return count ? DbGetInt(*count) : 0;
}

std::string DbGetFieldByKey(std::string_view table, std::string_view column, std::string_view keyColumn, int key) {
  const std::optional<DbValue> value = FirstValue(
      "SELECT " + QuoteName(column) + " FROM " + QuoteName(table) + " WHERE " + QuoteName(keyColumn) + " = ? LIMIT 1",
      {key});
  return value ? DbGetString(*value) : std::string();
}

int DbGetLastInt(std::string_view table, std::string_view column) {
  const std::optional<DbValue> value =
      FirstValue("SELECT " + QuoteName(column) + " FROM " + QuoteName(table) + " ORDER BY rowid DESC LIMIT 1");
  if (!value || value->IsNull()) return -1;
  return DbGetInt(*value);
}

bool DbSetExclusive(std::string_view table, std::string_view keyColumn, std::string_view flagColumn,
                    std::string_view otherValue, std::string_view keyValue, std::string_view matchValue) {
  // One UPDATE: SQLite runs a statement as one transaction, so a failure on
  // any row leaves every row as it was.
  return AppDatabase().Execute("UPDATE " + QuoteName(table) + " SET " + QuoteName(flagColumn) + " = CASE WHEN CAST(" +
                                   QuoteName(keyColumn) + " AS TEXT) = ? COLLATE NOCASE THEN ? ELSE ? END",
                               {keyValue, matchValue, otherValue});
}

std::string DbTimeText(const platform::sys::LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

std::string DbTimeText(std::time_t time) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(time), std::int64_t{1000}, &ms)) {
    return DbTimeText(platform::sys::LocalTime{});
  }
  return DbTimeText(platform::sys::ToLocalTime(ms));
}

std::string DbContainsPattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}
