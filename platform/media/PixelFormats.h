#pragma once
// The full-range JPEG pixel formats are deprecated in the scaler: convert
// from the plain format of the same layout and tell the scaler the range.
extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace platform::media {

inline AVPixelFormat PlainPixelFormat(AVPixelFormat format, bool* fullRange) {
  *fullRange = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *fullRange = false; return format;
  }
}

// A bilinear scaler from one layout to another, reading pictures of the range
// given (JPEG pictures are full range) and keeping that range when it writes
// YUV; null when the scaler library cannot convert between the two.
SwsContext* MakeScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, bool fullRange, int dstWidth,
                       int dstHeight, AVPixelFormat dstFormat);

}  // namespace platform::media
