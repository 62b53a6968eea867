#pragma once
// The level from which the cloud and networking libraries write their log
// to standard error: 0 trace (a line per message), 1 information, 2 warnings
// and errors, 3 errors only. Without a call the level is the one the
// environment variable ZY_LOG_LEVEL names, else 2. The own messages of Qt and
// the picture decoder are written from level 1 down.
#include <optional>
#include <string_view>

// The level a text names ("0".."3"), or nothing.
std::optional<int> ReadLibraryLogLevel(std::string_view text);

// Sets the level when one is given, else keeps ZY_LOG_LEVEL's, and lets the
// libraries' own messages through when the level is 1 or lower.
void ApplyLibraryLogLevel(std::optional<int> level);
