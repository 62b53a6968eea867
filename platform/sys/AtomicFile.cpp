#include "platform/sys/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <random>
#include <utility>

#include "platform/sys/ErrorText.h"
#include "platform/sys/TextLimit.h"
#include "platform/sys/UniqueFd.h"

namespace platform::sys {

namespace {

// The write hook of the tests. The mutex guards the function object only; a
// writer takes a copy under it and calls the copy outside it.
std::mutex g_hookMutex;
FileWriteFunction g_writeHook;

FileWriteFunction CurrentWrite() {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  return g_writeHook;
}

void SetError(std::string* out, std::string text) {
  if (out != nullptr) *out = std::move(text);
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rng());
}

// Opens a new temporary file beside `file`; fills `temp` with its path.
int OpenTemporary(const std::filesystem::path& file, std::filesystem::path& temp, int& error) {
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Part of the name shows whose temporary file it is; the cut keeps the
    // whole name within the 255 bytes a file name may have.
    const std::string name = file.filename().string();
    temp = folder / ("." + std::string(CutUtf8(name, 200)) + ".tmp-" + UniqueSuffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) return -1;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view bytes, int& error) {
  const FileWriteFunction hook = CurrentWrite();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = bytes.size() - done;
    const ssize_t n = hook ? hook(fd, bytes.data() + done, chunk) : ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0 || static_cast<std::size_t>(n) > chunk) {
      error = EIO;  // a write that makes no progress would loop for ever
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file a write of `file` replaces: `file` itself, or where the symbolic
// link there points, following a chain of links (a relative one from the
// folder of its link) to the first path that is no link, which may not exist
// yet (a dangling link makes its file). Only a regular file is replaced: a
// device, a FIFO or a socket at the path, or at the end of its links, would
// have a regular file renamed over it (over /dev/null, say, for a process
// run as root). Nothing, with the reason in `error`, for a chain too long to
// be anything but a circle, a path or link to no regular file, or an error
// of lstat or readlink.
std::optional<std::filesystem::path> LinkedFile(const std::filesystem::path& file, std::string& error) {
  constexpr int kMostLinks = 40;  // the kernel's own limit for one path
  std::filesystem::path path = file;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      error = ErrorText("cannot follow the link", file, errno);
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (S_ISREG(info.st_mode)) return path;
      error = links == 0 ? file.string() + " is no regular file"
                         : file.string() + " is a link to " + path.string() + ", which is no regular file";
      return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      error = ErrorText("cannot follow the link", file, n < 0 ? errno : ENAMETOOLONG);
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  error = ErrorText("cannot follow the link", file, ELOOP);
  return std::nullopt;
}

void SyncFolder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error) {
  return WriteFileAtomically(file, bytes, FileMode::Shared, error);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, FileMode mode, std::string* error) {
  if (path.filename().empty()) {
    SetError(error, "no file name in " + path.string());
    return false;
  }
  // A link stays a link: the replace happens beside the file it names.
  std::string why;
  const std::optional<std::filesystem::path> linked = LinkedFile(path, why);
  if (!linked) {
    SetError(error, why);
    return false;
  }
  const std::filesystem::path& file = *linked;
  std::filesystem::path temp;
  int err = 0;
  UniqueFd fd(OpenTemporary(file, temp, err));
  if (fd.get() < 0) {
    SetError(error, ErrorText("cannot create a temporary file for", file, err));
    return false;
  }

  // From here on every failure removes the temporary file.
  auto fail = [&](const std::string& what, int code) {
    ::close(fd.Release());
    ::unlink(temp.c_str());
    SetError(error, ErrorText(what, temp, code));
    return false;
  };

  // Permissions before the first byte, so a private file is never readable by others.
  struct stat old {};
  if (mode == FileMode::Private) {
    if (::fchmod(fd.get(), 0600) != 0) return fail("cannot set the mode of", errno);
  } else if (::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail("cannot set the mode of", errno);
  }

  if (!WriteAll(fd.get(), bytes, err)) return fail("cannot write", err);
  if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
  if (::close(fd.Release()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    SetError(error, ErrorText("cannot close", temp, err));
    return false;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    SetError(error, ErrorText("cannot replace", file, err));
    return false;
  }
  SyncFolder(file);
  return true;
}

namespace {

// Reads `fd` to its end into `out`; false with errno set on a read error or
// once more than `maxBytes` came (errno EFBIG).
bool ReadToEnd(int fd, std::size_t maxBytes, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (static_cast<std::size_t>(n) > maxBytes - out.size()) {
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string* error) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    SetError(error, ErrorText("cannot open", file, errno));
    return std::nullopt;
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  if (!ReadToEnd(fd.get(), out.max_size(), out)) {
    SetError(error, ErrorText("cannot read", file, errno));
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                           std::string* error) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer; a regular
  // file reads the same either way.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    SetError(error, ErrorText("cannot open", file, errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    SetError(error, ErrorText("cannot read", file, errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, file.string() + " is not a regular file");
    return std::nullopt;
  }
  const std::string tooLarge = file.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    SetError(error, tooLarge);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  // The size is checked again as it reads: a file may grow meanwhile.
  if (!ReadToEnd(fd.get(), maxBytes, out)) {
    SetError(error, errno == EFBIG ? tooLarge : ErrorText("cannot read", file, errno));
    return std::nullopt;
  }
  return out;
}

ScopedFileWriteHook::ScopedFileWriteHook(FileWriteFunction write) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  previous_ = std::exchange(g_writeHook, std::move(write));
}

ScopedFileWriteHook::~ScopedFileWriteHook() {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_writeHook = std::move(previous_);
}

}  // namespace platform::sys
