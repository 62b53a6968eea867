#include "platform/media/AviOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/sys/ErrorText.h"
#include "platform/sys/UniqueFd.h"

namespace platform::media {
namespace {

// Room is taken in steps this large beyond what is asked, so that a
// recording asks the file system about once every quarter megabyte.
constexpr std::int64_t kReserveStep = 256 * 1024;

class AviFile final : public AviOutput {
 public:
  AviFile(std::string path, platform::sys::UniqueFd fd, bool created)
      : path_(std::move(path)), fd_(std::move(fd)), created_(created) {}
  ~AviFile() override {
    // The room taken ahead goes back even when the writer never finished.
    if (fd_.valid()) Finish(written_);
  }
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        lastError_ = platform::sys::ErrorText("cannot write the file", n < 0 ? errno : ENOSPC);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    written_ = std::max(written_, offset + static_cast<std::int64_t>(bytes.size()));
    return true;
  }

  bool Reserve(std::int64_t end) override {
    if (end <= reserved_ || !canReserve_) return true;
    // A step ahead when the drive has it, else just what is asked.
    for (const std::int64_t target : {end + kReserveStep, end}) {
      int result;
      do {
        result = ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                             static_cast<off_t>(target - reserved_));
      } while (result != 0 && errno == EINTR);
      if (result == 0) {
        reserved_ = target;
        return true;
      }
      if (errno == EOPNOTSUPP || errno == ENOSYS) {
        canReserve_ = false;  // the writes alone will tell
        return true;
      }
      if (errno != ENOSPC && errno != EDQUOT) break;
    }
    lastError_ = platform::sys::ErrorText("no room on the drive", errno);
    return false;
  }

  bool Finish(std::int64_t size) override {
    if (!fd_.valid()) return false;
    bool ok = true;
    // Truncating, also to the length the file has, gives back the room taken
    // beyond it.
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
      lastError_ = platform::sys::ErrorText("cannot end the file", errno);
      ok = false;
    }
    if (!fd_.Reset()) {
      lastError_ = platform::sys::ErrorText("cannot close the file", errno);
      ok = false;
    }
    return ok;
  }

  bool Discard() override {
    if (!created_) return false;
    fd_.Reset();
    ::unlink(path_.c_str());
    return true;
  }

  std::string LastError() const override { return lastError_; }

 private:
  const std::string path_;
  platform::sys::UniqueFd fd_;
  const bool created_;
  std::int64_t written_ = 0;   // the end of what was written
  std::int64_t reserved_ = 0;  // room is held for the bytes below this
  bool canReserve_ = true;
  std::string lastError_;
};

}  // namespace

std::unique_ptr<AviOutput> OpenAviFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<AviOutput> {
    if (error) *error = why;
    return nullptr;
  };
  if (path.empty()) return fail("empty path");
  std::error_code ec;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
  platform::sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(platform::sys::ErrorText("cannot create the file", errno));
  return std::make_unique<AviFile>(path, std::move(fd), !existed);
}

}  // namespace platform::media
