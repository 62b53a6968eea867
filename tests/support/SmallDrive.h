#pragma once
// A small drive of a test's own: a size-limited tmpfs mounted on a folder in
// a mount namespace that the calling thread takes for itself at the first
// use (with every mount made private, so nothing shows outside the test
// program). Threads started after that see the drive; start the threads that
// write to it (device connections, workers) after the first SmallDrive. The
// drive is unmounted when the object goes. Needs root; Unavailable() says why
// a test must skip.
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class SmallDrive {
 public:
  // Why small drives cannot be had here; empty when they can.
  static std::string Unavailable() {
    if (::geteuid() != 0) return "mounting a small file system needs root";
    static const std::string why = [] {
      if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace of its own: " + std::string(std::strerror(errno));
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the mounts private: " + std::string(std::strerror(errno));
      return std::string();
    }();
    return why;
  }

  SmallDrive(const std::filesystem::path& folder, int megabytes) : folder_(folder) {
    if (!Unavailable().empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDrive() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDrive(const SmallDrive&) = delete;
  SmallDrive& operator=(const SmallDrive&) = delete;

  // Takes the drive away as `umount -l` does: the folder is again a folder
  // of the file system below, while a file still open on the drive stays
  // usable until it is closed. Whether it went.
  bool Unmount() {
    if (!mounted_ || ::umount2(folder_.c_str(), MNT_DETACH) != 0) return false;
    mounted_ = false;
    return true;
  }

  // Mounts the drive again read-only, as a damaged or write-protected one
  // is. Whether it is.
  bool MakeReadOnly() {
    return mounted_ &&
           ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // Bytes free to the caller, as the program asks (statvfs).
  std::optional<std::uint64_t> FreeBytes() const {
    struct statvfs info {};
    if (::statvfs(folder_.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

  // Writes `file` until the drive has no byte left; the bytes written.
  std::uint64_t Fill(const std::filesystem::path& file) const {
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (out == nullptr) return 0;
    std::setvbuf(out, nullptr, _IONBF, 0);
    const std::vector<char> block(64 * 1024, 'f');
    std::uint64_t written = 0;
    for (std::size_t size = block.size(); size > 0;) {
      const std::size_t n = std::fwrite(block.data(), 1, size, out);
      written += n;
      if (n < size) {
        std::clearerr(out);
        size /= 2;  // the last pages, then nothing
      }
    }
    std::fclose(out);
    return written;
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace test_support
