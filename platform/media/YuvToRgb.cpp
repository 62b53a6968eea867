#include "platform/media/YuvToRgb.h"

#include <algorithm>
#include <cstring>

#include "platform/media/PixelFormats.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

// Room right of the probe's rows: writes that reach its last kProbeGuard
// pixels go further than the conversion may.
constexpr int kProbeMargin = 64;
constexpr int kProbeGuard = 16;

}  // namespace

YuvToRgb::~YuvToRgb() { Free(); }

void YuvToRgb::Free() {
  sws_freeContext(context_);
  context_ = nullptr;
  width_ = rows_ = writtenWidth_ = 0;
  pairsStandAlone_ = false;
}

bool YuvToRgb::Prepare(int width, int height, bool fullRange) {
  if (context_ != nullptr && width == width_ && EvenRows(height) == rows_ && fullRange == fullRange_) return true;
  Free();
  context_ =
      MakeScaler(width, EvenRows(height), AV_PIX_FMT_YUV420P, fullRange, width, EvenRows(height), AV_PIX_FMT_BGR0);
  if (context_ == nullptr) return false;
  width_ = width;
  rows_ = EvenRows(height);
  fullRange_ = fullRange;
  Measure();
  return true;
}

bool YuvToRgb::Run(const YuvPlanes& planes, int firstRow, int rows, std::uint8_t* dst, int stride) {
  const std::uint8_t* src[4] = {planes.Row(0, firstRow), planes.Row(1, firstRow / 2), planes.Row(2, firstRow / 2),
                                nullptr};
  const int srcStrides[4] = {planes.strides[0], planes.strides[1], planes.strides[2], 0};
  std::uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  const int outStrides[4] = {stride, 0, 0, 0};
  return sws_scale(context_, src, srcStrides, 0, rows, out, outStrides) == rows;
}

void YuvToRgb::Measure() {
  // A few rows of a busy picture, converted whole and pair by pair into rows
  // with room to their right and one spare row below, each over two
  // different fillings: a byte that differs from its filling was written.
  const int rows = std::min(rows_, 4);
  YuvPlanes picture;
  picture.Allocate(width_, rows);
  picture.fullRange = fullRange_;
  std::uint32_t seed = 0x9E3779B9u;
  for (auto& plane : picture.data) {
    for (std::uint8_t& byte : plane) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  const int stride = (width_ + kProbeMargin) * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * (rows + 1);
  std::vector<bool> written(size, false);
  std::vector<std::uint8_t> whole(size), pairs(size);
  bool pairsAgree = true;
  for (const std::uint8_t filling : {std::uint8_t{0x5A}, std::uint8_t{0xA5}}) {
    std::fill(whole.begin(), whole.end(), filling);
    std::fill(pairs.begin(), pairs.end(), filling);
    const bool wholeRan = Run(picture, 0, rows, whole.data(), stride);
    bool pairsRan = true;
    for (int y = 0; y < rows; y += 2) {
      pairsRan = Run(picture, y, 2, pairs.data() + static_cast<std::size_t>(y) * stride, stride) && pairsRan;
    }
    if (!wholeRan) return;  // writtenWidth_ stays 0: not usable
    for (std::size_t i = 0; i < size; ++i) written[i] = written[i] || whole[i] != filling;
    for (int y = 0; y < rows && pairsAgree; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * stride;
      pairsAgree = pairsRan && std::memcmp(whole.data() + row, pairs.data() + row, 4 * width_) == 0;
    }
  }
  int reach = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!written[i]) continue;
    if (i >= static_cast<std::size_t>(stride) * rows) return;  // below the rows it was given
    reach = std::max(reach, static_cast<int>(i % stride) / 4 + 1);
  }
  if (reach > width_ + kProbeMargin - kProbeGuard) return;
  writtenWidth_ = std::max(reach, width_);
  pairsStandAlone_ = pairsAgree;
}

YuvToRgb::Plan YuvToRgb::PlanFor(int width, int height, bool fullRange, const Target& target) {
  Plan plan;
  if (width <= 0 || height <= 0 || target.pixels == nullptr) return plan;
  if (!Prepare(width, height, fullRange) || writtenWidth_ == 0) return plan;
  // A row's stores past its width must not land on the next row.
  const std::size_t rowBytes = static_cast<std::size_t>(writtenWidth_) * 4;
  const std::size_t stride = static_cast<std::size_t>(target.stride);
  if (stride < rowBytes) return plan;
  const auto reach = [&](int rows) { return (static_cast<std::size_t>(rows) - 1) * stride + rowBytes; };
  if (target.ownsAll && reach(rows_) <= target.bytes) {
    plan.way = Plan::Way::kWhole;
    return plan;
  }
  // Else pairs of rows in place as far as their stores stay in the target,
  // the rest (an odd last row, a last pair) through a buffer.
  if ((height - 1) * stride + 4 * static_cast<std::size_t>(width) > target.bytes) return plan;
  int inPlace = height & ~1;
  while (inPlace > 0 && reach(inPlace) > target.bytes) inPlace -= 2;
  // Parts converted apart must each give what the whole gives.
  const int parts = (inPlace > 0 ? 1 : 0) + (height - inPlace + 1) / 2;
  if (parts > 1 && !pairsStandAlone_) return plan;
  plan.way = Plan::Way::kExact;
  plan.inPlaceRows = inPlace;
  return plan;
}

bool YuvToRgb::Fits(int width, int height, bool fullRange, const Target& target) {
  return PlanFor(width, height, fullRange, target).way != Plan::Way::kNone;
}

bool YuvToRgb::Convert(const YuvPlanes& planes, int width, int height, const Target& target) {
  const int rows = EvenRows(height);
  if (planes.Empty() || planes.strides[0] < width || planes.strides[1] < (width + 1) / 2 ||
      planes.strides[2] < (width + 1) / 2 ||
      planes.data[0].size() < static_cast<std::size_t>(planes.strides[0]) * rows ||
      planes.data[1].size() < static_cast<std::size_t>(planes.strides[1]) * (rows / 2) ||
      planes.data[2].size() < static_cast<std::size_t>(planes.strides[2]) * (rows / 2)) {
    return false;
  }
  const Plan plan = PlanFor(width, height, planes.fullRange, target);
  if (plan.way == Plan::Way::kNone) return false;
  if (plan.way == Plan::Way::kWhole) return Run(planes, 0, rows_, target.pixels, target.stride);

  const std::size_t stride = static_cast<std::size_t>(target.stride);
  const std::size_t rowBytes = static_cast<std::size_t>(writtenWidth_) * 4;
  const std::size_t rowWidth = 4 * static_cast<std::size_t>(width);
  const int inPlace = plan.inPlaceRows;
  if (inPlace > 0) {
    // The bytes the conversion writes past each row are put back.
    const std::size_t past = rowBytes - rowWidth;
    beyond_.resize(past * inPlace);
    for (int y = 0; y < inPlace && past > 0; ++y) {
      std::memcpy(beyond_.data() + past * y, target.pixels + y * stride + rowWidth, past);
    }
    const bool ran = Run(planes, 0, inPlace, target.pixels, target.stride);
    for (int y = 0; y < inPlace && past > 0; ++y) {
      std::memcpy(target.pixels + y * stride + rowWidth, beyond_.data() + past * y, past);
    }
    if (!ran) return false;
  }
  // The last rows a pair at a time through a buffer (an odd last row with
  // the planes' repeat of it).
  pair_.resize(2 * rowBytes);
  for (int y = inPlace; y < height; y += 2) {
    if (!Run(planes, y, 2, pair_.data(), static_cast<int>(rowBytes))) return false;
    for (int row = y; row < std::min(y + 2, height); ++row) {
      std::memcpy(target.pixels + row * stride, pair_.data() + (row - y) * rowBytes, rowWidth);
    }
  }
  return true;
}

bool YuvToRgb::ConvertFrame(VideoFrame& frame) {
  if (frame.layout == FrameLayout::kRgb32) return true;
  frame.AllocatePixels();
  if (!Convert(frame.yuv, frame.width, frame.height, {frame.pixels.data(), frame.stride, frame.pixels.size(), true})) {
    return false;
  }
  frame.layout = FrameLayout::kRgb32;
  return true;
}

}  // namespace platform::media
