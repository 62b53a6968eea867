// The logger of the networking stack and the cloud library.
//
// Levels: 0 trace (per datagram, per message), 1 information, 2 warning,
// 3 error. A message is written when its level is at or above the process's
// level: warnings and errors unless the environment variable ZY_LOG_LEVEL
// (read once, at the logger's first use) holds another level 0..3, and
// whatever LOG_SetLevel set since. The level is tested before anything is
// formatted, so a filtered call costs one atomic load. Each call writes one
// line: "<level> <file>:<line> <function>: <text>", with trailing line breaks of
// the text removed and inner ones replaced by spaces. The sink is standard error
// unless a test installs a capture sink (TamselTestHooks.h). Calls from any
// thread are serialised by the logger's lock, which is held while a line is
// handed to the sink.
#pragma once

#include <cstdarg>

enum : int { LOG_TRACE = 0, LOG_INFO = 1, LOG_WARN = 2, LOG_ERROR = 3 };

// The environment variable that names the level a process starts with.
#define LOG_LEVEL_VARIABLE "ZY_LOG_LEVEL"

void LOG_Print(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void LOG_SetLevel(int level);
int LOG_GetLevel();
// True when a message of this level would be written; lets a caller skip
// gathering costly arguments.
bool LOG_IsEnabled(int level);
