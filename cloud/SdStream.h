#pragma once
// Cuts a downloaded SD recording into its frames: the stream's first 10240
// bytes (the recording file's head) are skipped, then every frame (a 24-byte
// head whose word 0 begins with 00 00 01, word 2 passed on, word 3 the
// payload length) is delivered whole; IDEX (16 bytes) and USER (72 bytes)
// blocks are skipped, and so is anything else byte by byte.
//
// Nothing from the stream is trusted: a head is read only when all 24 bytes
// are there, a length is bounded before it is added to anything, a piece of
// a marker at the end waits for the rest, and what is buffered when the
// download ends is parsed then. One download at a time; no lock (the media
// thread uses it).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace drovane {

class SdStreamParser {
 public:
  static constexpr std::size_t kBufferBytes = 204800;
  static constexpr std::size_t kHeadBytes = 10240;
  static constexpr std::size_t kFrameHeadBytes = 24;

  // (word 2, payload, payload length); payloads shorter than 2 bytes are not
  // delivered. `current` says whether the download is still the current one.
  using Deliver = std::function<void(std::uint32_t word2, const std::uint8_t* payload, std::size_t length)>;

  SdStreamParser();
  // A new download: nothing buffered, its head still to skip.
  void Reset();
  void Feed(const std::uint8_t* data, int length, const std::function<bool()>& current, const Deliver& deliver);
  // The download ended: parse what is left; an incomplete frame is dropped.
  void Finish(const Deliver& deliver);

  std::size_t Buffered() const { return fill_; }

 private:
  void Scan(bool final, const std::function<bool()>& current, const Deliver& deliver);

  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t total_ = 0;
  std::size_t headLeft_ = kHeadBytes;
};

}  // namespace drovane
