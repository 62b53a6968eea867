// Frames from the network into the stream decoder: what it refuses, queues
// and decodes.
#include <cstddef>
#include <cstdint>

#include "outside/lumsett/StreamDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lumsett::StreamDecoder* decoder = [] {
    auto* d = new lumsett::StreamDecoder(1, nullptr);  // lives as long as the process
    d->Start();
    return d;
  }();
  if (size > LUMSETT_MAX_FRAME_BYTES) return 0;
  // Whole, and split in two frames as a cloud join may hand them over.
  decoder->InputFrame(data, static_cast<std::uint32_t>(size));
  if (size > 8) {
    decoder->InputFrame(data, static_cast<std::uint32_t>(size / 2));
    decoder->InputFrame(data + size / 2, static_cast<std::uint32_t>(size - size / 2));
  }
  return 0;
}
