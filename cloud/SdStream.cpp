#include "cloud/SdStream.h"

#include <cstring>

#include "outside/tamsel/Log.h"

namespace drovane {
namespace {

constexpr std::uint8_t kStartCode[3] = {0x00, 0x00, 0x01};
constexpr std::size_t kIndexBytes = 16;
constexpr std::size_t kUserBytes = 72;

std::uint32_t Word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

bool StartsWith(const std::uint8_t* p, std::size_t n, const void* marker, std::size_t markerBytes) {
  return n >= markerBytes && std::memcmp(p, marker, markerBytes) == 0;
}

// The last few bytes could be the beginning of a marker whose rest is still
// to come.
bool MarkerPrefix(const std::uint8_t* p, std::size_t n) {
  return (n < 3 && std::memcmp(p, kStartCode, n) == 0) || (n < 4 && std::memcmp(p, "IDEX", n) == 0) ||
         (n < 4 && std::memcmp(p, "USER", n) == 0);
}

}  // namespace

SdStreamParser::SdStreamParser() : buffer_(kBufferBytes) {}

void SdStreamParser::Reset() {
  fill_ = 0;
  total_ = 0;
  headLeft_ = kHeadBytes;
}

void SdStreamParser::Feed(const std::uint8_t* data, int length, const std::function<bool()>& current,
                          const Deliver& deliver) {
  if (data == nullptr || length <= 0 || static_cast<std::size_t>(length) > kBufferBytes) {
    LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "err data");
    return;
  }
  std::size_t n = static_cast<std::size_t>(length);
  total_ += n;
  // The recording file's head is the first 10240 bytes of every download.
  if (headLeft_ > 0) {
    const std::size_t skip = std::min(headLeft_, n);
    headLeft_ -= skip;
    data += skip;
    n -= skip;
    if (n == 0) return;
  }
  if (fill_ + n >= kBufferBytes) {
    LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, " big len[%zu:%zu]", fill_, n);
    fill_ = 0;
  }
  std::memcpy(buffer_.data() + fill_, data, n);
  fill_ += n;
  Scan(false, current, deliver);
}

void SdStreamParser::Finish(const Deliver& deliver) {
  if (headLeft_ == 0) Scan(true, [] { return true; }, deliver);
  Reset();
}

void SdStreamParser::Scan(bool final, const std::function<bool()>& current, const Deliver& deliver) {
  // At the end of a download nothing more comes: what cannot be complete is
  // passed over byte by byte, as junk is.
  std::size_t pos = 0;
  const auto incomplete = [&] {
    if (!final) return true;
    ++pos;
    return false;
  };
  while (pos < fill_) {
    const std::uint8_t* p = buffer_.data() + pos;
    const std::size_t left = fill_ - pos;
    if (StartsWith(p, left, kStartCode, 3)) {
      if (left < kFrameHeadBytes) {  // its head is not all here
        if (incomplete()) break;
        continue;
      }
      const std::uint32_t length = Word(p + 12);
      if (length == 0 || length >= kBufferBytes) {
        LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "err frame len");
        ++pos;
        continue;
      }
      if (std::uint64_t{length} + kFrameHeadBytes > left) {  // the rest of the frame is still to come
        if (incomplete()) break;
        continue;
      }
      if (!current()) break;
      if (length >= 2) deliver(Word(p + 8), p + kFrameHeadBytes, length);
      pos += kFrameHeadBytes + length;
    } else if (StartsWith(p, left, "IDEX", 4)) {
      if (left < kIndexBytes) {
        if (incomplete()) break;
        continue;
      }
      pos += kIndexBytes;
    } else if (StartsWith(p, left, "USER", 4)) {
      if (left < kUserBytes) {
        if (incomplete()) break;
        continue;
      }
      pos += kUserBytes;
    } else if (!final && MarkerPrefix(p, left)) {
      break;
    } else {
      ++pos;
    }
  }
  std::memmove(buffer_.data(), buffer_.data() + pos, fill_ - pos);
  fill_ -= pos;
}

}  // namespace drovane
