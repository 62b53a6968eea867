#pragma once
// Where an AviWriter's bytes go: a file that the writer appends its pictures
// to and comes back into to fill in the header's sizes and counts when it
// closes. The writer takes room on the drive ahead of what it writes, so that
// a drive that fills stops a recording while the file is still whole and its
// index and counts still fit.
// Not thread-safe: the writer that owns it serialises calls.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform::media {

class AviOutput {
 public:
  virtual ~AviOutput() = default;
  // Writes all of `bytes` at `offset`; false when it could not, the reason
  // in LastError().
  virtual bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Room on the drive for the file's first `end` bytes, taken now, so that
  // writes below `end` cannot fail for want of space; false when the drive
  // has no such room (the reason in LastError()). True without taking any on
  // a file system that cannot hold room ahead of a file's end.
  virtual bool Reserve(std::int64_t end) = 0;
  // Ends the file at `size` bytes, gives back the room taken beyond it and
  // closes it; false when that failed.
  virtual bool Finish(std::int64_t size) = 0;
  // For a file that holds nothing worth keeping: when this output made it,
  // closes and removes it and gives true; false (the file left as it is) for
  // a file that was there before.
  virtual bool Discard() = 0;
  virtual std::string LastError() const = 0;
};

// The file at `path`, made with its missing folders (a file already there is
// written over); null with the reason in `error` when it cannot be made.
std::unique_ptr<AviOutput> OpenAviFile(const std::string& path, std::string* error);

}  // namespace platform::media
