#pragma once
// Codes of the operation log (the `Log` columns LogType and LogSubType) and of
// alarm events (the `Alarm` column AlarmType and AlarmRecord's event code).

// LogType.
inline constexpr int LOG_TYPE_SYSTEM = 100;
inline constexpr int LOG_TYPE_ALARM = 200;
inline constexpr int LOG_TYPE_OPERATION = 300;

// LogSubType: sign-in and sign-out (system), a recording refused for a full
// disk (alarm), recording, snapshot and live preview (operation).
inline constexpr int LOG_SUB_LOGIN = 1001;
inline constexpr int LOG_SUB_LOGOUT = 1002;
inline constexpr int LOG_SUB_DISK_FULL = 2003;
inline constexpr int LOG_SUB_RECORD = 3002;
inline constexpr int LOG_SUB_CAPTURE = 3003;
inline constexpr int LOG_SUB_PREVIEW = 3004;

// Alarm events: motion detection and an alarm input of a channel.
inline constexpr int ALARM_TYPE_MOTION = 2001;
inline constexpr int ALARM_TYPE_INPUT = 2002;
