#include "platform/sys/AppHomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/sys/ErrorText.h"

namespace platform::sys {

namespace {

// The process id at the start of the file, 0 when there is none.
long ReadProcessId(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  const auto [end, ec] = std::from_chars(text, text + n, pid);
  return ec == std::errc() && pid > 0 ? pid : 0;
}

}  // namespace

AppHomeLock::AppHomeLock(const std::filesystem::path& appHome) {
  std::error_code ec;
  std::filesystem::create_directories(appHome, ec);
  const std::filesystem::path file = appHome / kFileName;
  // The id is written into the file: never through a link to elsewhere.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.valid()) {
    error_ = ErrorText("cannot open", file, errno);
    return;
  }
  int locked = 0;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      state_ = State::kTakenByAnother;
      holderProcess_ = ReadProcessId(fd.get());
    } else {
      error_ = ErrorText("cannot lock", file, errno);
    }
    return;
  }
  // What an earlier holder wrote goes; a failure to write the id only
  // leaves a later start unable to name this one.
  const std::string id = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd.get(), id.data(), id.size(), 0);
  }
  fd_ = std::move(fd);
  state_ = State::kHeld;
}

}  // namespace platform::sys
