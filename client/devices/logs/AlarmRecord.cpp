/*
 * Builds one alarm event, stamping the time itself so that callers pass only the event's data.
 */
#include "client/devices/logs/AlarmRecord.h"

#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"

AlarmRecord MakeAlarmRecord(std::int32_t channel, std::int32_t eventCode, std::int32_t scheme,
                            std::string_view userName, std::string_view text) {
  AlarmRecord record{};
  record.time = platform::sys::ProcessClock().Now();
  record.channel = channel;
  record.eventCode = eventCode;
  platform::sys::CopyToField(record.userName, sizeof record.userName, userName);
  // The size counts the NUL: 127 leaves 126 bytes of text in the 256-byte field.
  platform::sys::CopyToField(record.text, kAlarmTextLimit + 1, text);
  record.scheme = scheme;
  return record;
}
