/*
 * Builds the SQL of the log viewer as text with placeholders plus the values bound to them.
 * BuildLogQuery turns the operator's choice into a LogStatement and keeps its table, columns and
 * conditions apart. The page and count queries copy that statement, put a new text together from
 * the pieces and append their own values. The values are positional, so each append has to follow
 * the order of the question marks in the text.
 */
#include "client/shell/users/LogQuery.h"

#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/UserRights.h"

LogStatement BuildLogQuery(const LogQueryInput& input) {
  LogStatement statement;
  const bool alarm = input.kind == LogKind::Alarm;
  statement.timeColumn = alarm ? "AlarmTime" : "OperationTime";
  const std::string& time = statement.timeColumn;
  statement.table = alarm ? "Alarm" : "Log";
  // Only the columns the viewer reads.
  statement.columns = alarm ? "AlarmTime, UserName, AlarmType, DETAIL" : "ID, OperationTime, UserName, LogSubType, DETAIL";
  std::string& conditions = statement.conditions;
  if (input.userLevel != USER_LEVEL_ADMIN) {
    conditions += "UserID = ? AND ";
    statement.values.emplace_back(input.userId);
  }
  conditions += time + " > ? AND " + time + " < ?";
  statement.values.emplace_back(input.start);
  statement.values.emplace_back(input.end);
  if (!alarm) {
    conditions += " AND LogType = ?";
    statement.values.emplace_back(input.kind == LogKind::System ? LOG_TYPE_SYSTEM : LOG_TYPE_OPERATION);
  }
  if (input.kind != LogKind::System && !input.hostKey.empty()) {
    conditions += " AND DETAIL LIKE ? ESCAPE '\\'";
    statement.values.emplace_back(DbContainsPattern(input.hostKey));
  }
  // Rows of one second keep the order they were written in, newest first.
  statement.text = "SELECT " + statement.columns + " FROM " + statement.table + " WHERE " + conditions + " ORDER BY " +
                   time + " DESC, ID DESC";
  return statement;
}

// No conditions and so nothing to bind: the newest ID of the whole table serves as the limit,
// whether or not that row matches the search.
std::string LogLastIdQuery(const LogStatement& search) { return "SELECT MAX(ID) AS LastID FROM " + search.table; }

LogStatement LogPageQuery(const LogStatement& search, std::int64_t lastId, bool newestFirst, int offset, int rows) {
  LogStatement page = search;
  // Time and ID turn round together, so the ascending order is the exact reverse of the descending
  // one and LogPages can restore it by swapping rows.
  const std::string order = newestFirst ? " DESC" : " ASC";
  page.text = "SELECT " + search.columns + " FROM " + search.table + " WHERE " + search.conditions +
              " AND ID <= ? ORDER BY " + search.timeColumn + order + ", ID" + order + " LIMIT ? OFFSET ?";
  page.values.emplace_back(lastId);
  page.values.emplace_back(rows);
  page.values.emplace_back(offset);
  return page;
}

LogStatement LogCountQuery(const LogStatement& search, std::int64_t lastId) {
  LogStatement count = search;
  count.text = "SELECT COUNT(*) AS Found FROM " + search.table + " WHERE " + search.conditions + " AND ID <= ?";
  count.values.emplace_back(lastId);
  return count;
}

std::string HostKeyOfEntry(std::string_view entry) {
  const std::size_t open = entry.rfind('(');
  if (open == std::string_view::npos) return "";
  const std::size_t close = entry.find(')', open + 1);
  return std::string(entry.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}
