#pragma once
// The bytes of a recorded file, read at any offset from any thread: a file
// on disk (pread, so readers never share a file position) or a buffer in
// memory (the fuzz target). Reads past the end give fewer bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/sys/UniqueFd.h"

namespace lumsett {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads up to out.size() bytes at `offset`; the count read (0 at or past the end or on an error).
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;

  // Exactly out.size() bytes, or false.
  bool ReadExactly(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return ReadAt(offset, out) == out.size();
  }
};


class FileSource final : public ByteSource {
 public:
  // Opens without blocking (a FIFO or device is refused, as is a folder);
  // null when it is not a readable regular file.
  static std::unique_ptr<FileSource> Open(const std::string& path);

  std::uint64_t Size() const override;
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  explicit FileSource(platform::sys::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::sys::UniqueFd fd_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace lumsett
