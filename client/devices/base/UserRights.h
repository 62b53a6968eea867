#pragma once
// Operator rights (`UserList`.`UserRight`, a bit mask) and levels
// (`UserList`.`UserLevel`). A guarded command whose bit the signed-in operator
// lacks shows [MSG_STRING] IDS_NO_RIGHT and does nothing.

inline constexpr int RIGHT_DEVICEMGR = 0x01;
inline constexpr int RIGHT_RECORDPLAN = 0x02;
inline constexpr int RIGHT_ALARMSCHEME = 0x04;
inline constexpr int RIGHT_EMAPCFG = 0x08;
inline constexpr int RIGHT_PTZ = 0x10;
inline constexpr int RIGHT_OPTION = 0x20;
inline constexpr int RIGHT_ALL = 0x3F;

// An administrator sees and manages every operator and every log row; a
// common operator only his own.
inline constexpr int USER_LEVEL_ADMIN = 1;
inline constexpr int USER_LEVEL_COMMON = 2;

inline constexpr bool HasRight(int userRight, int right) { return (userRight & right) == right; }
