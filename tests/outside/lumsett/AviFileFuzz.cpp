// AVI bytes from anywhere: the header, the index (the file's or rebuilt from
// the chunk heads), the pictures decoded and a few seeks, all through an
// in-memory reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/lumsett/AviFile.h"
#include "outside/lumsett/Lumsett.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = std::make_shared<lumsett::MemorySource>(std::vector<std::uint8_t>(data, data + size));
  std::unique_ptr<lumsett::AviFile> file;
  if (lumsett::AviFile::Open(source, &file) != LUMSETT_OK) return 0;
  (void)file->LengthSeconds();
  const auto& chunks = file->Chunks();
  const auto& slots = file->Slots();
  platform::media::VideoDecoder decoder(file->Streams().codec);
  std::vector<std::uint8_t> bytes;
  int decoded = 0;
  for (const auto& chunk : chunks) {
    if (chunk.stream != 0 || decoded >= 8) continue;
    if (file->Read(chunk, bytes)) {
      decoder.Decode(bytes, chunk.time);
      ++decoded;
    }
  }
  // Seeks: the picture at a few times, as the player finds it.
  for (const std::int64_t us : {0LL, 1000000LL, 3600000000LL}) {
    std::int64_t slot = std::min<std::int64_t>(file->SlotAtUs(us), static_cast<std::int64_t>(slots.size()) - 1);
    while (slot > 0 && chunks[slots[static_cast<std::size_t>(slot)]].size == 0) --slot;
    if (slot >= 0 && file->Read(chunks[slots[static_cast<std::size_t>(slot)]], bytes)) {
      decoder.Reset();
      decoder.Decode(bytes, slot);
    }
  }
  return 0;
}
