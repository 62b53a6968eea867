// Whole-file writes that never leave a half-written file: configuration files
// are written to a temporary file in the same folder and renamed over the old.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sys {

// Permissions of the written file.
enum class FileMode {
  Shared,   // as the old file had them; a new file gets 0666 less the umask
  Private,  // 0600 (keys and other secrets), old file or not
};

// Writes a temporary file in the same folder (unique name, O_EXCL), writes all
// bytes, fsyncs it, renames it over `file` and then fsyncs the folder. On any
// failure the temporary file is removed, the old file is left untouched, and
// false is returned with the OS error text in *error. A failure to fsync the
// folder after the rename is not reported: the new file is complete in place.
// A symbolic link at `file` (or a chain of them) is followed and stays a
// link: the file it names is written, with its temporary file in that file's
// folder, and a dangling link makes the file it names. Anything but a regular
// file at `file` or at the end of its links (a device, a FIFO, a socket, a
// folder) is refused and left as it is.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, FileMode mode,
                         std::string* error = nullptr);

// The whole content of a file; nullopt when it cannot be opened or read, with
// the OS error text in *error.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string* error = nullptr);

// The whole content of a regular file of at most `maxBytes` bytes (a link is
// followed); nullopt, with the reason in *error, when it cannot be opened or
// read, is no regular file (a FIFO, a device such as /dev/zero, a folder) or
// is larger. The open never waits for a FIFO's writer.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                           std::string* error = nullptr);

// The write(2) that WriteFileAtomically uses for the temporary file.
using FileWriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// For tests: replaces that write(2) for the scope, so a test can make a write
// short or fail (set errno and return -1) at a chosen byte. Process-wide;
// install it only while no other thread writes files.
class ScopedFileWriteHook {
 public:
  explicit ScopedFileWriteHook(FileWriteFunction write);
  ~ScopedFileWriteHook();
  ScopedFileWriteHook(const ScopedFileWriteHook&) = delete;
  ScopedFileWriteHook& operator=(const ScopedFileWriteHook&) = delete;

 private:
  FileWriteFunction previous_;
};

}  // namespace platform::sys
