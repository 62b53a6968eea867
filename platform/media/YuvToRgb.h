#pragma once
// Turns a picture held in YUV 4:2:0 planes into 32-bit RGB of
// the same size, with the scaler library's same-size conversion, its fastest
// path. That path writes whole groups of pixels (past the right edge of a row
// whose width is not a multiple of the group) and needs rows in pairs; how
// far it writes is measured once for each size, not assumed. Into pixels the
// caller owns whole (a frame laid out by VideoFrame::Allocate) it writes in
// one pass; into pixels of which only the picture's part is the caller's (a
// window's backing store) it puts back what it wrote past each row and takes
// the last rows (an odd one, or a pair whose stores would run past the end)
// through a buffer of its own, so that nothing outside the picture changes.
//
// One instance per thread: not thread-safe.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/VideoFrame.h"

struct SwsContext;

namespace platform::media {

class YuvToRgb {
 public:
  // Where the RGB pixels go: `stride` bytes a row, `bytes` writable bytes
  // from `pixels` on. With `ownsAll` every one of those bytes is the
  // caller's to overwrite; else only the picture's width x height pixels.
  struct Target {
    std::uint8_t* pixels = nullptr;
    int stride = 0;
    std::size_t bytes = 0;
    bool ownsAll = false;
  };

  YuvToRgb() = default;
  ~YuvToRgb();
  YuvToRgb(const YuvToRgb&) = delete;
  YuvToRgb& operator=(const YuvToRgb&) = delete;

  // Whether a picture of width x height goes into the target: false when
  // the target has not the room this needs or the conversion is not
  // available, and the caller then takes another way.
  bool Fits(int width, int height, bool fullRange, const Target& target);
  // The picture (planes as YuvPlanes lays them out) of width x height into
  // the target; false, with nothing written, when it does not fit.
  bool Convert(const YuvPlanes& planes, int width, int height, const Target& target);
  // Into a frame's own RGB pixels (made room for), its layout then RGB.
  bool ConvertFrame(VideoFrame& frame);

 private:
  // How a picture goes into a target: not at all, in one pass, or its
  // first `inPlaceRows` rows in place and the rest through a buffer.
  struct Plan {
    enum class Way { kNone, kWhole, kExact } way = Way::kNone;
    int inPlaceRows = 0;
  };
  Plan PlanFor(int width, int height, bool fullRange, const Target& target);
  bool Prepare(int width, int height, bool fullRange);
  bool Run(const YuvPlanes& planes, int firstRow, int rows, std::uint8_t* dst, int stride);
  void Measure();
  void Free();

  SwsContext* context_ = nullptr;
  int width_ = 0;
  int rows_ = 0;  // the picture's rows, made even
  bool fullRange_ = true;
  // What the conversion writes of a row, in pixels (0: more than it may),
  // and whether converting a pair of rows on its own gives the pixels the
  // whole conversion gives them (the chroma of a pair is its own).
  int writtenWidth_ = 0;
  bool pairsStandAlone_ = false;
  std::vector<std::uint8_t> beyond_;  // what the conversion writes past the rows, kept to put back
  std::vector<std::uint8_t> pair_;  // rows that go through a buffer
};

}  // namespace platform::media
