/*
 * Tells coded frames apart by their first bytes and reads H.264 units by their start codes,
 * keeping no state between calls.
 */
#include "outside/lumsett/AnnexB.h"

namespace lumsett {

FrameKind KindOf(std::span<const std::uint8_t> data) {
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return FrameKind::kJpeg;
  if (data.size() >= 4 && data[0] == 0 && data[1] == 0 &&
      (data[2] == 1 || (data[2] == 0 && data[3] == 1))) {
    return FrameKind::kH264;
  }
  return FrameKind::kUnknown;
}

NalSummary ScanNals(std::span<const std::uint8_t> data) {
  NalSummary summary;
  // Each 00 00 01 starts a unit; the byte after it holds the type.
  for (std::size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    // The low five bits are the type: in 00 00 00 01 67 the match is at i = 1, and 0x67 & 0x1F is
    // 7, an SPS.
    const int type = data[i + 3] & 0x1F;
    if (type == 7) summary.sps = true;
    if (type == 8) summary.pps = true;
    if (type == 5) summary.idr = true;
    if (type >= 1 && type <= 5) summary.picture = true;
    i += 3;
  }
  return summary;
}

// Copies the units in the order they come, duplicates included; the result is empty when there are
// none.
std::vector<std::uint8_t> ParameterSets(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  auto startAt = [&](std::size_t k) { return k + 2 < data.size() && data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1; };
  while (i < data.size() && !startAt(i)) ++i;
  while (i < data.size()) {
    const std::size_t begin = i + 3;
    std::size_t end = begin;
    while (end < data.size() && !startAt(end)) ++end;
    std::size_t unitEnd = end;
    while (unitEnd > begin && data[unitEnd - 1] == 0) --unitEnd;  // the zero byte of a four-byte start code
    // A start code at the very end of the data leaves begin equal to data.size(): an empty unit,
    // with no type byte to read.
    if (begin < unitEnd) {
      const int type = data[begin] & 0x1F;
      if (type == 7 || type == 8) {
        static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(begin), data.begin() + static_cast<std::ptrdiff_t>(unitEnd));
      }
    }
    i = end;
  }
  return out;
}

}  // namespace lumsett
