#pragma once
// Reading what a coded frame is without decoding it: a JPEG picture (start
// of image), or H.264 in Annex-B form (start codes) with the types of its NAL
// units.
#include <cstdint>
#include <span>
#include <vector>

namespace lumsett {

enum class FrameKind { kUnknown, kJpeg, kH264 };

struct NalSummary {
  bool sps = false;  // type 7
  bool pps = false;  // type 8
  bool idr = false;  // type 5: a picture that decodes alone
  bool picture = false;  // a slice of any kind (types 1..5)
};

FrameKind KindOf(std::span<const std::uint8_t> data);
// The NAL unit types found in the data.
NalSummary ScanNals(std::span<const std::uint8_t> data);
// The SPS and PPS units of the data, each with a four-byte start code.
std::vector<std::uint8_t> ParameterSets(std::span<const std::uint8_t> data);

}  // namespace lumsett
