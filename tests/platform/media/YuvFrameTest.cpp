// Frames that hold their picture in YUV: turned into RGB where they are
// shown, into pixels of which only the picture's part is the caller's, and
// into RGB for a draw hook only when the hook asks for the pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/media/FramePool.h"
#include "platform/media/JpegEncoder.h"
#include "platform/media/VideoDecoder.h"
#include "sim/camsim/TestPicture.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace platform::media {
namespace {

const AVFrame* DecodedCard(VideoDecoder& decoder, int width, int height) {
  YuvPicture picture = camsim::MakePicture(width, height);
  camsim::RenderTestPicture({"yuv", 2, true, 0, 3, 10}, picture);
  JpegEncoder jpeg(width, height, 6);
  return decoder.Decode(jpeg.Encode(picture));
}

// The picture scaled to `width` x `height` in both layouts by one scaler,
// as a producer does for an RGB sink and for a sink that shows YUV.
struct BothLayouts {
  std::shared_ptr<VideoFrame> rgb;
  std::shared_ptr<VideoFrame> yuv;
};

BothLayouts Scaled(FrameScaler& scaler, const AVFrame& picture, int width, int height) {
  BothLayouts frames{VideoFrame::Allocate(width, height), VideoFrame::Allocate(width, height, FrameLayout::kYuv420)};
  EXPECT_TRUE(scaler.Scale(picture, {}, *frames.rgb));
  EXPECT_TRUE(scaler.Scale(picture, {}, *frames.yuv));
  EXPECT_EQ(frames.rgb->layout, FrameLayout::kRgb32);
  EXPECT_EQ(frames.yuv->layout, FrameLayout::kYuv420);
  return frames;
}

// Where the picture goes: a screen-like buffer of `columns` x `rows` pixels
// filled with a pattern, the picture's place in it at (x, y).
struct Screen {
  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> pixels;
  Screen(int c, int r) : columns(c), rows(r), pixels(static_cast<std::size_t>(c) * r * 4) {
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  int Stride() const { return columns * 4; }
  YuvToRgb::Target At(int x, int y) {
    const std::size_t offset = static_cast<std::size_t>(y) * Stride() + static_cast<std::size_t>(x) * 4;
    return {pixels.data() + offset, Stride(), pixels.size() - offset, false};
  }
};

// Every byte of the screen outside the picture's place kept its pattern, and
// every pixel inside is the RGB frame's.
void ExpectPictureAt(const Screen& screen, int x, int y, const VideoFrame& rgb) {
  int outside = 0, inside = 0;
  for (int row = 0; row < screen.rows; ++row) {
    for (int byte = 0; byte < screen.Stride(); ++byte) {
      const std::size_t i = static_cast<std::size_t>(row) * screen.Stride() + byte;
      const int column = byte / 4;
      if (row >= y && row < y + rgb.height && column >= x && column < x + rgb.width) {
        if (screen.pixels[i] != rgb.Row(row - y)[(column - x) * 4 + byte % 4]) ++inside;
      } else if (screen.pixels[i] != static_cast<std::uint8_t>(i * 7 + 3)) {
        ++outside;
      }
    }
  }
  EXPECT_EQ(inside, 0) << "pixels of the picture unlike the RGB frame's";
  EXPECT_EQ(outside, 0) << "bytes changed around the picture";
}

// The in-place conversion writes whole groups of pixels and row pairs; a
// picture placed among other pixels (a cell in a window's backing store, at
// its edges too) must leave them as they were and show exactly what the
// frame in RGB shows.
TEST(YuvFrameTest, APictureTurnedIntoRgbInPlaceChangesNothingAroundIt) {
  VideoDecoder decoder(VideoCodec::kMjpeg);
  const AVFrame* picture = DecodedCard(decoder, 640, 360);
  ASSERT_NE(picture, nullptr);
  const std::pair<int, int> kSizes[] = {{474, 251}, {473, 250}, {234, 116}, {237, 117}, {640, 360},
                                        {17, 3},    {3, 2},     {2, 3},     {1, 1},     {16, 16}};
  FrameScaler scaler;
  YuvToRgb converter;
  for (const auto& [width, height] : kSizes) {
    const BothLayouts frames = Scaled(scaler, *picture, width, height);
    const int columns = width + 37;
    const int rows = height + 3;
    // Inside, at the right edge (its group's stores run into the next
    // row's start) and in the bottom right corner (its last row is the
    // buffer's).
    const std::pair<int, int> kPlaces[] = {{5, 1}, {columns - width, 1}, {columns - width, rows - height}};
    for (const auto& [x, y] : kPlaces) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
                   std::to_string(y));
      Screen screen(columns, rows);
      ASSERT_TRUE(converter.Convert(frames.yuv->yuv, width, height, screen.At(x, y)));
      ExpectPictureAt(screen, x, y, *frames.rgb);
    }
  }
}

TEST(YuvFrameTest, ATargetWithoutRoomForThePictureIsRefusedUntouched) {
  VideoDecoder decoder(VideoCodec::kMjpeg);
  const AVFrame* picture = DecodedCard(decoder, 320, 180);
  ASSERT_NE(picture, nullptr);
  FrameScaler scaler;
  const BothLayouts frames = Scaled(scaler, *picture, 101, 51);
  YuvToRgb converter;
  // Rows closer together than the picture is wide, and a buffer that ends
  // inside the picture's last row.
  Screen narrow(100, 60);
  YuvToRgb::Target tight = narrow.At(0, 0);
  EXPECT_FALSE(converter.Convert(frames.yuv->yuv, 101, 51, tight));
  Screen shortScreen(120, 51);
  YuvToRgb::Target cut = shortScreen.At(0, 0);
  cut.bytes = 50 * static_cast<std::size_t>(cut.stride) + 200;
  EXPECT_FALSE(converter.Convert(frames.yuv->yuv, 101, 51, cut));
  const Screen untouched(120, 51);
  EXPECT_EQ(shortScreen.pixels, untouched.pixels);
  EXPECT_EQ(Screen(100, 60).pixels, narrow.pixels);
}

// A picture that is not planar YUV (here 32-bit RGB) cannot stay in YUV: the
// frame comes in RGB whatever layout it was taken in.
TEST(YuvFrameTest, APictureThatIsNotYuvTurnsAYuvFrameIntoRgb) {
  AVFrame* picture = av_frame_alloc();
  picture->width = 64;
  picture->height = 48;
  picture->format = AV_PIX_FMT_BGR0;
  ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = picture->data[0] + y * picture->linesize[0] + 4 * x;
      p[0] = 30;
      p[1] = 140;
      p[2] = 220;
      p[3] = 255;
    }
  }
  FrameScaler scaler;
  auto frame = VideoFrame::Allocate(32, 24, FrameLayout::kYuv420);
  ASSERT_TRUE(scaler.Scale(*picture, {}, *frame));
  EXPECT_EQ(frame->layout, FrameLayout::kRgb32);
  const std::uint8_t* middle = frame->Row(12) + 4 * 16;
  EXPECT_EQ(middle[0], 30);
  EXPECT_EQ(middle[1], 140);
  EXPECT_EQ(middle[2], 220);
  av_frame_free(&picture);
}

// A draw hook on a frame in YUV: one that draws nothing leaves it in YUV; one
// that asks for the pixels gets the picture in RGB to paint on, and the frame
// is then in RGB with what it painted.
TEST(YuvFrameTest, AHookTurnsAYuvFrameIntoRgbOnlyWhenItAsksForThePixels) {
  VideoDecoder decoder(VideoCodec::kMjpeg);
  const AVFrame* picture = DecodedCard(decoder, 320, 180);
  ASSERT_NE(picture, nullptr);
  FrameScaler scaler;
  const BothLayouts frames = Scaled(scaler, *picture, 161, 91);

  DrawSurface idle = scaler.SurfaceFor(*frames.yuv);
  EXPECT_EQ(idle.width, 161);
  EXPECT_EQ(idle.height, 91);
  EXPECT_FALSE(idle.Touched());
  EXPECT_EQ(frames.yuv->layout, FrameLayout::kYuv420);

  DrawSurface drawing = scaler.SurfaceFor(*frames.yuv);
  std::uint8_t* pixels = drawing.Pixels();
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(frames.yuv->layout, FrameLayout::kRgb32);
  EXPECT_EQ(drawing.stride, frames.yuv->stride);
  for (int y = 0; y < 91; ++y) {
    ASSERT_EQ(std::memcmp(frames.yuv->Row(y), frames.rgb->Row(y), 4 * 161), 0) << "row " << y;
  }
  pixels[0] = 1;
  EXPECT_EQ(frames.yuv->Row(0)[0], 1);
  EXPECT_EQ(drawing.Pixels(), pixels);  // made once
}

TEST(YuvFrameTest, ThePoolGivesAFrameInTheLayoutAskedFor) {
  FramePool pool(1);
  auto frame = pool.Take(40, 30, FrameLayout::kYuv420);
  const VideoFrame* first = frame.get();
  EXPECT_EQ(frame->layout, FrameLayout::kYuv420);
  EXPECT_FALSE(frame->yuv.Empty());
  EXPECT_TRUE(frame->pixels.empty());  // no room for RGB until it is needed
  frame.reset();
  frame = pool.Take(40, 30);
  EXPECT_EQ(frame.get(), first);
  EXPECT_EQ(frame->layout, FrameLayout::kRgb32);
  EXPECT_GE(frame->pixels.size(), static_cast<std::size_t>(frame->stride) * 30);
}

}  // namespace
}  // namespace platform::media
