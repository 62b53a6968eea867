#pragma once
// A drive of a file system the test chooses, made in an image file: the
// image is formatted with mkfs.ext2 and the given options (say "-I 128",
// inodes too small to keep a creation time), attached to a free loop device
// and mounted on a folder in the test's own mount namespace, the one
// SmallDrive takes (tests/support/SmallDrive.h). The loop device goes when
// the drive is unmounted, which the object does when it goes. Needs root,
// loop devices and mkfs.ext2; Unavailable() says why a test must skip.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/SmallDrive.h"
#include "tests/support/TestNamespaces.h"

namespace test_support {

class LoopDrive {
 public:
  // Why loop drives cannot be had here; empty when they can.
  static std::string Unavailable() {
    std::string why = SmallDrive::Unavailable();
    if (!why.empty()) return why;
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices (/dev/loop-control)";
    if (RunProgram({"mkfs.ext2", "-V"}) != 0) return "needs mkfs.ext2 (e2fsprogs)";
    return {};
  }

  // `image`: the image file to make, `megabytes` long; `folder`: where the
  // drive is mounted; `mkfsOptions`: what mkfs.ext2 is told besides.
  LoopDrive(const std::filesystem::path& image, int megabytes, const std::filesystem::path& folder,
            const std::vector<std::string>& mkfsOptions)
      : folder_(folder) {
    if (!Unavailable().empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int file = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::ftruncate(file, static_cast<off_t>(megabytes) << 20) != 0) {
      error_ = "cannot make the image: " + std::string(std::strerror(errno));
      if (file >= 0) ::close(file);
      return;
    }
    std::vector<std::string> mkfs{"mkfs.ext2", "-q", "-F"};
    mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
    mkfs.push_back(image.string());
    std::string output;
    if (RunProgram(mkfs, &output) != 0) {
      error_ = "mkfs.ext2 failed: " + output;
      ::close(file);
      return;
    }
    const std::string device = Attach(file);
    ::close(file);
    if (device.empty()) return;
    if (::mount(device.c_str(), folder.c_str(), "ext2", MS_NOSUID | MS_NODEV, nullptr) == 0) {
      mounted_ = true;
    } else {
      error_ = "cannot mount " + device + ": " + std::strerror(errno);
    }
    // Once mounted, the loop device lives as long as the mount (autoclear).
    ::close(loop_);
    loop_ = -1;
  }
  ~LoopDrive() {
    if (mounted_) ::umount2(folder_.c_str(), 0);
    if (loop_ >= 0) ::close(loop_);
  }
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  // Attaches the image to a free loop device, which then goes once nothing
  // holds it; the device's path, empty on failure.
  std::string Attach(int file) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      error_ = "cannot open /dev/loop-control: " + std::string(std::strerror(errno));
      return {};
    }
    // Another program may take the free device first: a few tries.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string device = "/dev/loop" + std::to_string(number);
      loop_ = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
      if (loop_ < 0) {
        error_ = "cannot open " + device + ": " + std::strerror(errno);
        break;
      }
      if (::ioctl(loop_, LOOP_SET_FD, file) == 0) {
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ::ioctl(loop_, LOOP_SET_STATUS64, &info);
        ::close(control);
        return device;
      }
      const int error = errno;
      error_ = "cannot attach " + device + ": " + std::strerror(error);
      ::close(loop_);
      loop_ = -1;
      if (error != EBUSY) break;
    }
    ::close(control);
    return {};
  }

  std::filesystem::path folder_;
  int loop_ = -1;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace test_support
