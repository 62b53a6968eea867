#pragma once
// The log viewer's statement as a pure function of what the operator chose:
// the kind, the signed-in operator's level and UserID, the range and the host
// key. Every value is bound, the range bounds are exclusive on both sides,
// the newest row comes first, only the columns the viewer reads are read, and
// each statement can walk its table's time index (Log_OperationTime,
// Alarm_AlarmTime).
#include <cstdint>
#include <string>
#include <string_view>

#include "client/devices/model/DbFunctions.h"

// The entries of the kind list.
enum class LogKind {
  System = 0,     // `Log` rows of LogType LOG_TYPE_SYSTEM
  Operation = 1,  // `Log` rows of LogType LOG_TYPE_OPERATION
  Alarm = 2,      // `Alarm` rows
};

struct LogQueryInput {
  LogKind kind = LogKind::System;
  int userLevel = 0;  // USER_LEVEL_ADMIN sees every operator's rows
  int userId = 0;     // any other level only the rows of this UserID
  std::string start;  // DbTimeText of the range's start
  std::string end;    // DbTimeText of the range's end
  // The operation and alarm kinds list only rows whose DETAIL holds it
  // ("192.0.2.5_554"); empty: no filter. The system kind has none.
  std::string hostKey;
};

struct LogStatement {
  std::string text;
  DbValues values;
  std::string timeColumn;  // "OperationTime" or "AlarmTime"
  // The pieces of the text: the table, the columns read and the conditions
  // (whose values are `values`), from which the windowed reads are made.
  std::string table;
  std::string columns;
  std::string conditions;
};

LogStatement BuildLogQuery(const LogQueryInput& input);

// The windowed reads of a search, each bound to the rows whose ID is at most
// `lastId` (the newest row when the search ran), so that rows written since
// never shift the result:
// the newest ID of the search's table;
std::string LogLastIdQuery(const LogStatement& search);
// the result's `rows` rows from position `offset` on, counted from the newest
// (newestFirst) or from the oldest, in that order;
LogStatement LogPageQuery(const LogStatement& search, std::int64_t lastId, bool newestFirst, int offset, int rows);
// the number of rows of the result.
LogStatement LogCountQuery(const LogStatement& search, std::int64_t lastId);

// The text between the last "(" of a host entry and the next ")": the
// camera's address and port joined by "_". Empty without a "(".
std::string HostKeyOfEntry(std::string_view entry);
