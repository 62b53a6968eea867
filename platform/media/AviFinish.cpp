#include "platform/media/AviFinish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/sys/UniqueFd.h"

namespace platform::media {
namespace {

// The size a list or file carries until its writer closes it.
constexpr std::uint32_t kOpenSize = 0xFFFFFFFF;
constexpr std::uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME
// Chunks a header may hold before it is taken for something else.
constexpr int kMostHeaderChunks = 256;
// The writer's first part ends at 1 GiB (what comes after is a further part,
// which is left as it is), and no file of its holds more chunks than that
// part has room for at a few bytes each.
constexpr std::int64_t kFirstPartBytes = 1LL << 30;
constexpr std::size_t kMostChunks = 8u << 20;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

bool Is(const std::uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

struct Stream {
  bool video = false;
  bool h264 = false;
  std::int64_t header = -1;  // where its strh data starts
  std::uint32_t sampleSize = 0;
  std::int64_t chunks = 0;
  std::int64_t pictures = 0;  // chunks that hold something
  std::int64_t bytes = 0;
  std::uint32_t largest = 0;
};

class File {
 public:
  // `access`: O_RDONLY or O_RDWR.
  File(const std::string& path, int access) : fd_(::open(path.c_str(), access | O_CLOEXEC)) {
    struct stat info {};
    if (fd_.valid() && ::fstat(fd_.get(), &info) == 0) {
      size_ = info.st_size;
      times_[0] = info.st_atim;
      times_[1] = info.st_mtim;
    }
  }
  bool Valid() const { return fd_.valid() && size_ >= 0; }
  std::int64_t Size() const { return size_; }
  bool Read(std::int64_t offset, void* data, std::size_t bytes) const {
    if (offset < 0 || offset + static_cast<std::int64_t>(bytes) > size_) return false;
    auto* out = static_cast<std::uint8_t*>(data);
    while (bytes > 0) {
      const ssize_t n = ::pread(fd_.get(), out, bytes, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += n;
      bytes -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Write(std::int64_t offset, const void* data, std::size_t bytes) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
      const ssize_t n = ::pwrite(fd_.get(), in, bytes, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      in += n;
      offset += n;
      bytes -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Put32(std::int64_t offset, std::uint32_t value) {
    std::uint8_t bytes[4];
    PutLe32(bytes, value);
    return Write(offset, bytes, 4);
  }
  bool Truncate(std::int64_t size) { return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0; }
  bool Sync() { return ::fsync(fd_.get()) == 0; }
  // Gives the file back the times it had when opened.
  bool KeepTimes() { return ::futimens(fd_.get(), times_) == 0; }

 private:
  platform::sys::UniqueFd fd_;
  std::int64_t size_ = -1;
  struct timespec times_[2] = {};
};

struct Layout {
  std::int64_t mainHeader = -1;  // avih data
  std::int64_t odmlHeader = -1;  // dmlh data, when there is one
  std::vector<Stream> streams;
  std::int64_t movi = -1;  // where the movi list's type is
};

// The streams of the header list between `begin` and `end`.
bool ReadHeaderList(const File& file, std::int64_t begin, std::int64_t end, Layout& layout) {
  int count = 0;
  for (std::int64_t at = begin; at + 8 <= end; ++count) {
    if (count > kMostHeaderChunks) return false;
    std::uint8_t head[12];
    if (!file.Read(at, head, 8)) return false;
    const std::uint32_t size = Le32(head + 4);
    const std::int64_t next = at + 8 + size + (size & 1);
    if (size == kOpenSize || at + 8 + size > end) return false;
    if (Is(head, "avih") && size >= 20) {
      layout.mainHeader = at + 8;
    } else if (Is(head, "LIST") && size >= 4) {
      if (!file.Read(at + 8, head + 8, 4)) return false;
      if (Is(head + 8, "strl")) {
        Stream stream;
        // The stream's own header is the list's first chunk.
        std::uint8_t strh[8 + 48];
        if (size >= 4 + sizeof strh && file.Read(at + 12, strh, sizeof strh) && Is(strh, "strh") &&
            Le32(strh + 4) >= 48) {
          stream.header = at + 20;
          stream.video = Is(strh + 8, "vids");
          stream.h264 = stream.video && (Is(strh + 12, "H264") || Is(strh + 12, "h264"));
          stream.sampleSize = Le32(strh + 8 + 44);
        }
        if (stream.header < 0) return false;
        layout.streams.push_back(stream);
      } else if (Is(head + 8, "odml")) {
        std::uint8_t dmlh[12];
        if (size >= 4 + sizeof dmlh && file.Read(at + 12, dmlh, sizeof dmlh) && Is(dmlh, "dmlh") &&
            Le32(dmlh + 4) >= 4) {
          layout.odmlHeader = at + 20;
        }
      }
    }
    at = next;
  }
  return layout.mainHeader >= 0 && !layout.streams.empty();
}

// Where the parts of a file that is still open are: its header list first,
// then whatever the writer put before the movi list. The movi list is open
// too, or has its size from a finish cut short before the file got its own
// (the walk of its chunks stops at that finish's index).
bool ReadLayout(const File& file, Layout& layout) {
  std::int64_t at = 12;
  for (int count = 0; at + 12 <= file.Size(); ++count) {
    if (count > kMostHeaderChunks) return false;
    std::uint8_t head[12];
    if (!file.Read(at, head, 12)) return false;
    const std::uint32_t size = Le32(head + 4);
    if (Is(head, "LIST") && Is(head + 8, "movi")) {
      layout.movi = at + 8;
      return layout.mainHeader >= 0;
    }
    if (size == kOpenSize || at + 8 + size > file.Size()) return false;
    if (Is(head, "LIST") && Is(head + 8, "hdrl")) {
      if (layout.mainHeader >= 0 || !ReadHeaderList(file, at + 12, at + 8 + size, layout)) return false;
    } else if (count == 0) {
      return false;  // the header list comes first
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

bool IsStreamChunk(const std::uint8_t* id, std::size_t* stream) {
  if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return false;
  const bool picture = id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
  const bool sound = id[2] == 'w' && id[3] == 'b';
  if (!picture && !sound) return false;
  *stream = static_cast<std::size_t>((id[0] - '0') * 10 + (id[1] - '0'));
  return true;
}

// An H.264 access unit that decodes alone: it holds an IDR slice or a
// sequence parameter set near its start, where the writer puts them.
bool StartsIndependently(const File& file, std::int64_t at, std::uint32_t size) {
  std::uint8_t data[512];
  const std::size_t bytes = std::min<std::size_t>(size, sizeof data);
  if (!file.Read(at, data, bytes)) return false;
  for (std::size_t i = 0; i + 3 < bytes; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = data[i + 3] & 0x1F;
      if (type == 5 || type == 7) return true;
    }
  }
  return false;
}

// What the file's first bytes say when there is nothing to finish: not a
// file of this writer's, or closed (its size is set); nothing when it is open.
std::optional<UnclosedAvi> NothingToFinish(const File& file) {
  std::uint8_t riff[12];
  if (!file.Read(0, riff, 12) || !Is(riff, "RIFF") || !Is(riff + 8, "AVI ")) return UnclosedAvi::kLeft;
  if (Le32(riff + 4) != kOpenSize) return UnclosedAvi::kWhole;
  return std::nullopt;
}

UnclosedAvi Failed(std::string* error, const std::string& why) {
  if (error) *error = why + ": " + std::strerror(errno);
  return UnclosedAvi::kFailed;
}

}  // namespace

UnclosedAvi FinishUnclosedAvi(const std::string& path, std::string* error) {
  {
    // Almost every file is closed, and read without write access: a drive
    // mounted read-only holds nothing to finish, not a failure per file.
    const File reading(path, O_RDONLY);
    if (!reading.Valid()) return Failed(error, "cannot open " + path);
    if (const std::optional<UnclosedAvi> nothing = NothingToFinish(reading)) return *nothing;
  }
  File file(path, O_RDWR);
  if (!file.Valid()) return Failed(error, "cannot open " + path);
  if (const std::optional<UnclosedAvi> nothing = NothingToFinish(file)) return *nothing;
  Layout layout;
  if (!ReadLayout(file, layout)) return UnclosedAvi::kLeft;

  // The chunks that reached the drive whole, up to the first that did not
  // (the process died while it was written) or that the writer did not
  // write (an index a finish that was cut short began), each with its
  // 16 bytes in the index: id, flags, offset from the movi list's type, size.
  std::vector<std::uint8_t> idx1(8);
  std::memcpy(idx1.data(), "idx1", 4);
  std::int64_t at = layout.movi + 4;
  while (at + 8 <= file.Size()) {
    if (at - layout.movi > kFirstPartBytes || (idx1.size() - 8) / 16 >= kMostChunks) return UnclosedAvi::kLeft;
    std::uint8_t head[8];
    if (!file.Read(at, head, 8)) break;
    const std::uint32_t size = Le32(head + 4);
    const std::int64_t next = at + 8 + size + (size & 1);
    if (next > file.Size()) break;
    std::size_t number = 0;
    if (IsStreamChunk(head, &number)) {
      if (number >= layout.streams.size()) break;
      Stream& stream = layout.streams[number];
      std::uint32_t flags = 0;
      if (size > 0) {
        const bool key = !stream.h264 || StartsIndependently(file, at + 8, size);
        flags = key ? kKeyFrame : 0;
        ++stream.pictures;
      }
      ++stream.chunks;
      stream.bytes += size;
      stream.largest = std::max(stream.largest, size);
      const std::size_t entryAt = idx1.size();
      idx1.resize(entryAt + 16);
      std::uint8_t* entry = idx1.data() + entryAt;
      std::memcpy(entry, head, 4);
      PutLe32(entry + 4, flags);
      PutLe32(entry + 8, static_cast<std::uint32_t>(at - layout.movi));
      PutLe32(entry + 12, size);
    } else if (Is(head, "RIFF") || Is(head, "LIST")) {
      return UnclosedAvi::kLeft;  // a file past its first part
    } else if (!Is(head, "JUNK")) {
      break;
    }
    at = next;
  }

  std::int64_t pictures = 0;
  const Stream* video = nullptr;
  for (const Stream& stream : layout.streams) {
    if (stream.video && video == nullptr) video = &stream;
    if (stream.video) pictures += stream.pictures;
  }
  if (video == nullptr) return UnclosedAvi::kLeft;
  if (pictures == 0) {
    if (::unlink(path.c_str()) != 0) return Failed(error, "cannot remove " + path);
    return UnclosedAvi::kRemoved;
  }

  // The index after the last whole chunk, then the sizes and the counts; the
  // size of the whole file last, which says the file is closed.
  const std::int64_t end = at;
  PutLe32(idx1.data() + 4, static_cast<std::uint32_t>(idx1.size() - 8));
  if (!file.Truncate(end) || !file.Write(end, idx1.data(), idx1.size())) {
    return Failed(error, "cannot write the index of " + path);
  }
  bool ok = file.Put32(layout.movi - 4, static_cast<std::uint32_t>(end - layout.movi));
  ok = ok && file.Put32(layout.mainHeader + 16, static_cast<std::uint32_t>(video->chunks));
  if (layout.odmlHeader >= 0) ok = ok && file.Put32(layout.odmlHeader, static_cast<std::uint32_t>(video->chunks));
  for (const Stream& stream : layout.streams) {
    const std::int64_t length =
        !stream.video && stream.sampleSize > 0 ? stream.bytes / stream.sampleSize : stream.chunks;
    ok = ok && file.Put32(stream.header + 32, static_cast<std::uint32_t>(length));
    ok = ok && file.Put32(stream.header + 36, stream.largest);
  }
  ok = ok && file.Sync();
  ok = ok && file.Put32(4, static_cast<std::uint32_t>(end + static_cast<std::int64_t>(idx1.size()) - 8));
  // The file keeps the time it was last recorded into: the record search
  // dates files by their times, and where the drive keeps no creation time
  // that is the modification time.
  ok = ok && file.KeepTimes() && file.Sync();
  if (!ok) return Failed(error, "cannot write the header of " + path);
  return UnclosedAvi::kFinished;
}

std::optional<std::int64_t> AviPlayLengthMs(const std::string& path) {
  const File file(path, O_RDONLY);
  if (!file.Valid() || NothingToFinish(file) != UnclosedAvi::kWhole) return std::nullopt;
  Layout layout;
  if (!ReadLayout(file, layout)) return std::nullopt;
  const auto video =
      std::find_if(layout.streams.begin(), layout.streams.end(), [](const Stream& s) { return s.video; });
  if (video == layout.streams.end()) return std::nullopt;
  std::uint8_t strh[36];
  if (!file.Read(video->header, strh, sizeof strh)) return std::nullopt;
  const std::uint64_t scale = Le32(strh + 20);
  const std::uint64_t rate = Le32(strh + 24);
  std::uint64_t frames = Le32(strh + 32);
  // A file past its first part counts its frames in the OpenDML header.
  std::uint8_t total[4];
  if (layout.odmlHeader >= 0 && file.Read(layout.odmlHeader, total, 4) && Le32(total) > frames) frames = Le32(total);
  if (scale == 0 || rate == 0) return std::nullopt;
  // Below 2^32 each: the product of frames and scale fits, and a frame time
  // above a second per frame (scale > rate) is no camera's.
  if (scale > rate) return std::nullopt;
  return static_cast<std::int64_t>(frames * scale / rate * 1000 + frames * scale % rate * 1000 / rate);
}

}  // namespace platform::media
