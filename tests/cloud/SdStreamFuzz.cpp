// A downloaded SD stream into the parser, cut into pieces of the size the
// first byte gives, and its end.
#include <cstddef>
#include <cstdint>

#include "cloud/SdStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  drovane::SdStreamParser parser;
  parser.Reset();
  std::size_t delivered = 0;
  const auto deliver = [&](std::uint32_t, const std::uint8_t* payload, std::size_t length) {
    // Reading the first and last bytes shows a payload outside the buffer.
    delivered += payload[0] + payload[length - 1];
  };
  const std::size_t piece = 1 + data[0] * 97;
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    parser.Feed(data + at, static_cast<int>(n), [&] { return (at & 0x4000) == 0; }, deliver);
  }
  parser.Finish(deliver);
  return delivered == 0 ? 0 : 0;
}
