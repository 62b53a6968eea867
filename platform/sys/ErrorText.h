#pragma once
// The words of a failed system call, for a log line or an error the caller
// shows: what was being done, the file it was done to when there is one, and
// the system's text for the errno value.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::sys {

// "what: reason", e.g. "cannot write the file: No space left on device".
std::string ErrorText(std::string_view what, int error);

// "what path: reason", e.g. "cannot open /home/a/config.xml: Permission denied".
std::string ErrorText(std::string_view what, const std::filesystem::path& path, int error);

}  // namespace platform::sys
