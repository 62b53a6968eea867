/*
 * Reads bytes at given offsets, from a regular file through its descriptor or from a buffer held
 * in memory. Open hands out a FileSource only after the type check and a one-byte trial read have
 * passed. Size asks the system on each call, so a file that is still growing reports its new
 * length.
 */
#include "outside/lumsett/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumsett {

std::unique_ptr<FileSource> FileSource::Open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  platform::sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return nullptr;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // A read that fails at once (no permission to read the data) counts as not opening.
  std::uint8_t probe = 0;
  if (info.st_size > 0 && ::pread(fd.get(), &probe, 1, 0) != 1) return nullptr;
  return std::unique_ptr<FileSource>(new FileSource(std::move(fd)));
}

std::uint64_t FileSource::Size() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  // pread may give less than asked, so reading goes on behind what has come: 100 bytes wanted and
  // 60 given leaves 40 to read at offset + 60.
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Checked first, or the subtraction below would wrap around. With 10 bytes held, 4 asked at
  // offset 8 give 2.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

}  // namespace lumsett
