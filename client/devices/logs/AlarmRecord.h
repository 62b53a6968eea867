#pragma once
// One motion or alarm-input event of a channel, as the main window hands it
// to the alarm event queue and gets it back in WM_ALARM_EVENT. A plain
// fixed-size record, copied by value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

struct AlarmRecord {
  std::int64_t time;       // seconds since 1970-01-01 00:00 UTC, when the record was built
  std::int32_t channel;    // node uid of the channel
  std::int32_t eventCode;  // ALARM_TYPE_MOTION or ALARM_TYPE_INPUT
  char userName[68];       // the signed-in operator, NUL-terminated
  char text[256];          // display text, at most kAlarmTextLimit bytes and a NUL
  std::int32_t scheme;     // alarm scheme to apply; 0 none
};
static_assert(std::is_trivially_copyable_v<AlarmRecord>);
static_assert(sizeof(AlarmRecord) == 344);

// The display text is held to 126 bytes, although its field is wider.
inline constexpr std::size_t kAlarmTextLimit = 126;

// A zero-filled record of now (the process clock), with the texts cut to
// their limits on UTF-8 character boundaries.
AlarmRecord MakeAlarmRecord(std::int32_t channel, std::int32_t eventCode, std::int32_t scheme,
                            std::string_view userName, std::string_view text);
