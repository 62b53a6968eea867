#include "client/shell/users/LogQuery.h"

#include "client/devices/LogCodes.h"
#include "client/devices/UserRights.h"

LogStatement BuildLogQuery(const LogQueryInput& input) {
  LogStatement statement;
  const bool alarm = input.kind == LogKind::Alarm;
  statement.timeColumn = alarm ? "AlarmTime" : "OperationTime";
  const std::string& time = statement.timeColumn;
  // Only the columns the viewer reads: every row of the result is held in
  // memory while it is listed.
  statement.text = alarm ? "SELECT AlarmTime, UserName, AlarmType, DETAIL FROM Alarm WHERE "
                         : "SELECT ID, OperationTime, UserName, LogSubType, DETAIL FROM Log WHERE ";
  if (input.userLevel != USER_LEVEL_ADMIN) {
    statement.text += "UserID = ? AND ";
    statement.values.emplace_back(input.userId);
  }
  statement.text += time + " > ? AND " + time + " < ?";
  statement.values.emplace_back(input.start);
  statement.values.emplace_back(input.end);
  if (!alarm) {
    statement.text += " AND LogType = ?";
    statement.values.emplace_back(input.kind == LogKind::System ? LOG_TYPE_SYSTEM : LOG_TYPE_OPERATION);
  }
  if (input.kind != LogKind::System && !input.hostKey.empty()) {
    statement.text += " AND DETAIL LIKE ? ESCAPE '\\'";
    statement.values.emplace_back(DbContainsPattern(input.hostKey));
  }
  // Rows of one second keep the order they were written in, newest first.
  statement.text += " ORDER BY " + time + " DESC, ID DESC";
  return statement;
}

std::string HostKeyOfEntry(std::string_view entry) {
  const std::size_t open = entry.rfind('(');
  if (open == std::string_view::npos) return "";
  const std::size_t close = entry.find(')', open + 1);
  return std::string(entry.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}
