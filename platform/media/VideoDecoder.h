#pragma once
// Decoding coded pictures (JPEG and H.264) and scaling them straight to the
// size a sink shows them at, in the sink's 32-bit RGB layout. A JPEG decoder
// can give its pictures at a half, a quarter or an eighth of their size
// straight from the coded data, which costs far less than decoding them whole
// and scaling them down. One instance per thread: neither class is
// thread-safe.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/media/VideoFrame.h"
#include "platform/media/YuvToRgb.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform::media {

enum class VideoCodec { kMjpeg, kH264 };

// Pictures wider or taller than this are refused: no camera sends them, and a
// forged header must not make us allocate gigabytes.
inline constexpr int kMaxPictureSide = 8192;

// A region of the picture in picture pixels; right and bottom just outside.
struct PictureRegion {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
};

// The region clamped to the picture's bounds.
PictureRegion ClampRegion(PictureRegion region, int width, int height);

// The largest reduction (0 to 3: pictures of 1/2^n of their size) that
// still leaves a region of width x height pixels at least as large as the
// wanted size on both sides, so that the scaler never has to enlarge it.
int ReductionFor(int width, int height, int wantedWidth, int wantedHeight);

// A region of the whole picture in the pixels of the picture reduced by
// 2^reduction, rounded outwards.
PictureRegion ReduceRegion(PictureRegion region, int reduction);

class VideoDecoder {
 public:
  // `reduction` (0 to 3) makes a JPEG decoder give each picture at 1/2^n of
  // its size; H.264 pictures always come whole. Throws std::bad_alloc when
  // FFmpeg cannot give the decoder.
  explicit VideoDecoder(VideoCodec codec, int reduction = 0);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  VideoCodec Codec() const { return codec_; }
  // The reduction the pictures come at (0 when the codec cannot reduce).
  int Reduction() const { return reduction_; }
  // The size of the last picture as it was coded, before any reduction;
  // 0 x 0 before the first.
  int CodedWidth() const;
  int CodedHeight() const;

  // Decodes one coded picture (H.264: one access unit in Annex-B form). The
  // picture that comes out, valid until the next call, or null: with
  // *failed set when the data did not decode (or the picture is larger than
  // kMaxPictureSide), clear when the decoder only needs more input first.
  // `pts` travels with the picture (AVFrame::pts of the picture returned).
  const AVFrame* Decode(std::span<const std::uint8_t> data, std::int64_t pts = 0, bool* failed = nullptr);
  // Forgets every picture inside (after a seek, or when the stream restarts).
  void Reset();

 private:
  const AVFrame* Receive(bool* failed);

  VideoCodec codec_;
  int reduction_ = 0;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// Pictures of planar 8-bit YUV with chroma halved across (4:2:0 and 4:2:2,
// what cameras and H.264 send) are scaled in YUV first and turned into RGB at
// the target's size after (YuvToRgb): the scaler's own conversion to RGB on
// the way is its slowest path, and its same-size conversion of 4:2:0 to RGB
// its fastest. A target in YUV layout keeps the scaled planes, and whoever
// shows it converts them where they go; other pictures are scaled to RGB in
// one step.
class FrameScaler {
 public:
  FrameScaler() = default;
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // The region of the picture (clamped to it; empty = the whole picture)
  // scaled into `target`, which has the size to show, in the target's
  // layout (a picture that is not planar YUV turns a YUV target into RGB).
  // False when the picture's format cannot be converted.
  bool Scale(const AVFrame& picture, PictureRegion region, VideoFrame& target);
  // A surface over the frame for a draw hook: a frame in YUV layout turns
  // into RGB only when the hook asks for its pixels.
  DrawSurface SurfaceFor(VideoFrame& frame);

 private:
  struct Shape {
    int format = -1, width = 0, height = 0, targetWidth = 0, targetHeight = 0;
    bool inYuv = false;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  bool Prepare(const Shape& shape);
  void Free();

  Shape shape_;
  SwsContext* scale_ = nullptr;  // to RGB, or to YUV 4:2:0 at the target's size
  YuvToRgb converter_;
  YuvPlanes planes_;  // the YUV step of a target in RGB
};

}  // namespace platform::media
