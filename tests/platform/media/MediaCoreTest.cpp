// The shared media core: decoding JPEG and H.264, scaling, snapshots as JPEG,
// G.711 and the frame pool.
#include <gtest/gtest.h>

#include "platform/media/FramePool.h"
#include "platform/media/G711.h"
#include "platform/media/JpegEncoder.h"
#include "platform/media/VideoDecoder.h"
#include "sim/camsim/TestPicture.h"
#include "tests/support/TestH264Encoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

YuvPicture Card(int width, int height, int channel, std::int64_t frame = 0) {
  YuvPicture picture = camsim::MakePicture(width, height);
  camsim::RenderTestPicture({"core", channel, true, 0, frame, 10}, picture);
  return picture;
}

// The mean of the B, G, R bytes of a frame's middle pixel.
std::array<int, 3> Middle(const VideoFrame& frame) {
  const std::uint8_t* p = frame.Row(frame.height / 2) + 4 * (frame.width / 2);
  return {p[0], p[1], p[2]};
}

TEST(MediaCoreTest, JpegAndH264DecodeToTheirSizeAndScaleToTheSinks) {
  JpegEncoder jpeg(320, 180, 4);
  VideoDecoder mjpeg(VideoCodec::kMjpeg);
  const AVFrame* picture = mjpeg.Decode(jpeg.Encode(Card(320, 180, 1)), 7);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 180);
  EXPECT_EQ(picture->pts, 7);
  FrameScaler scaler;
  auto frame = VideoFrame::Allocate(160, 90);
  ASSERT_TRUE(scaler.Scale(*picture, {}, *frame));
  const auto jpegMiddle = Middle(*frame);

  test_support::TestH264Encoder h264(320, 180);
  VideoDecoder avc(VideoCodec::kH264);
  int shown = 0;
  for (int i = 0; i < 12; ++i) {
    const auto unit = h264.Encode(Card(320, 180, 1, i));
    ASSERT_FALSE(unit.data.empty());
    bool failed = true;
    const AVFrame* decoded = avc.Decode(unit.data, i, &failed);
    EXPECT_FALSE(failed) << i;
    if (decoded) {
      ++shown;
      EXPECT_EQ(decoded->pts, i);  // no delay: each unit gives its own picture
      ASSERT_TRUE(scaler.Scale(*decoded, {}, *frame));
    }
  }
  EXPECT_EQ(shown, 12);
  // Both show the same channel colour.
  const auto h264Middle = Middle(*frame);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(h264Middle[c], jpegMiddle[c], 12) << c;
}

TEST(MediaCoreTest, GarbageAndOversizedPicturesAreRefused) {
  VideoDecoder mjpeg(VideoCodec::kMjpeg);
  bool failed = false;
  const std::vector<std::uint8_t> garbage(500, 0x5A);
  EXPECT_EQ(mjpeg.Decode(garbage, 0, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(mjpeg.Decode({}, 0, &failed), nullptr);
  EXPECT_TRUE(failed);

  // A JPEG whose frame header claims 9000 x 16 pixels.
  JpegEncoder jpeg(64, 16, 4);
  std::vector<std::uint8_t> big = jpeg.Encode(Card(64, 16, 2));
  for (std::size_t i = 0; i + 8 < big.size(); ++i) {
    if (big[i] == 0xFF && big[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      big[i + 7] = 9000 >> 8;
      big[i + 8] = 9000 & 0xFF;
      break;
    }
  }
  EXPECT_EQ(mjpeg.Decode(big, 0, &failed), nullptr);
  EXPECT_TRUE(failed);

  // H.264 that starts after its key frame shows nothing and says it failed
  // or waits; it never shows a broken picture.
  test_support::TestH264Encoder h264(96, 64, 25, 50);
  std::vector<test_support::H264Unit> units;
  for (int i = 0; i < 4; ++i) units.push_back(h264.Encode(Card(96, 64, 3, i)));
  ASSERT_TRUE(units[0].key);
  VideoDecoder avc(VideoCodec::kH264);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(avc.Decode(units[static_cast<std::size_t>(i)].data, i, &failed), nullptr);
  EXPECT_NE(avc.Decode(units[0].data, 0, &failed), nullptr);
}

// How much a frame changes from pixel to pixel: the sum of the differences
// of each byte to its right neighbour, per pixel. A softer picture has less.
double Detail(const VideoFrame& frame) {
  double sum = 0;
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.Row(y);
    for (int x = 4; x < frame.width * 4; ++x) {
      if (x % 4 != 3) sum += std::abs(row[x] - row[x - 4]);
    }
  }
  return sum / (static_cast<double>(frame.width) * frame.height);
}

// The picture scaled to RGB in one step by the scaler library, as a plain
// caller does, for comparison.
std::shared_ptr<VideoFrame> ScaledInOneStep(const AVFrame& picture, int width, int height) {
  auto frame = VideoFrame::Allocate(width, height);
  SwsContext* context = sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUV420P, width, height,
                                       AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(context, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
  sws_setColorspaceDetails(context, inv, 1, table, 1, brightness, contrast, saturation);
  std::uint8_t* dst[4] = {frame->pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {frame->stride, 0, 0, 0};
  sws_scale(context, picture.data, picture.linesize, 0, picture.height, dst, strides);
  sws_freeContext(context);
  return frame;
}

// The mean and the largest difference of the B, G, R bytes of two frames.
std::pair<double, int> Difference(const VideoFrame& a, const VideoFrame& b) {
  double sum = 0;
  int largest = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width * 4; ++x) {
      if (x % 4 == 3) continue;
      const int d = std::abs(a.Row(y)[x] - b.Row(y)[x]);
      sum += d;
      largest = std::max(largest, d);
    }
  }
  return {sum / (a.width * a.height * 3.0), largest};
}

// A frame laid out as VideoFrame::Allocate lays it out (or with rows of
// exactly its width, `exact`), followed by guard bytes that the scaler must
// leave alone: the scaler library is not built with the sanitizers, so a
// write past the frame shows only here.
constexpr std::size_t kGuardBytes = 256;

std::shared_ptr<VideoFrame> GuardedFrame(int width, int height, bool exact) {
  std::shared_ptr<VideoFrame> frame = VideoFrame::Allocate(width, height);
  if (exact) {
    frame->stride = 4 * width;
    frame->pixels.assign(static_cast<std::size_t>(frame->stride) * height, 0);
  }
  frame->pixels.resize(frame->pixels.size() + kGuardBytes, 0xA5);
  return frame;
}

bool GuardsKept(const VideoFrame& frame) {
  return std::all_of(frame.pixels.end() - kGuardBytes, frame.pixels.end(), [](std::uint8_t b) { return b == 0xA5; });
}

// Every cell size, odd and even, shrinking and growing, in frames with room
// for the fast conversion and in frames without, gets the picture a one-step
// conversion gives, to the last column and row, and nothing is written
// outside the frame.
TEST(MediaCoreTest, TheScalerGivesEveryCellSizeThePictureOfAOneStepConversion) {
  JpegEncoder jpeg(640, 360, 6);
  VideoDecoder mjpeg(VideoCodec::kMjpeg);
  const AVFrame* picture = mjpeg.Decode(jpeg.Encode(Card(640, 360, 3, 5)));
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->format, AV_PIX_FMT_YUVJ420P);
  const std::pair<int, int> kSizes[] = {{474, 251}, {473, 250}, {234, 116}, {237, 117}, {640, 360},
                                        {1914, 1061}, {3, 2}, {2, 3}, {1, 1}, {955, 522}};
  FrameScaler scaler;  // one scaler through every size, as a window resized
  for (const bool exact : {false, true}) {
    for (const auto& [width, height] : kSizes) {
      // The one-step conversion itself writes past rows only a few pixels
      // wide; allocated frames have room for that.
      if (exact && width < 8) continue;
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (exact ? " exact" : ""));
      auto frame = GuardedFrame(width, height, exact);
      ASSERT_TRUE(scaler.Scale(*picture, {}, *frame));
      EXPECT_TRUE(GuardsKept(*frame));
      // The padding byte is opaque, as the window's images expect.
      EXPECT_EQ(frame->Row(height - 1)[4 * width - 1], 0xFF);
      if (width < 8 || height < 8) continue;  // only that nothing breaks
      const auto [mean, largest] = Difference(*frame, *ScaledInOneStep(*picture, width, height));
      EXPECT_LT(mean, 2.5);
      EXPECT_LE(largest, 24);
    }
  }
}

TEST(MediaCoreTest, TheReductionNeverMakesTheScalerEnlarge) {
  const struct {
    int width, height, wantedWidth, wantedHeight, reduction;
  } kCases[] = {
      {640, 360, 234, 116, 1},  // a 64-way cell of the sub stream
      {640, 360, 474, 251, 0},  // a 16-way cell: more than half
      {640, 360, 320, 180, 1},  // exactly half
      {640, 360, 321, 180, 0},
      {640, 360, 320, 181, 0},  // one side decides
      {1280, 720, 234, 116, 2},
      {1280, 720, 40, 22, 3},   // never beyond an eighth
      {640, 360, 0, 0, 0},
      {160, 60, 40, 30, 1},     // a zoomed region
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReductionFor(c.width, c.height, c.wantedWidth, c.wantedHeight), c.reduction)
        << c.width << "x" << c.height << " to " << c.wantedWidth << "x" << c.wantedHeight;
  }
  // Regions shrink outwards, so that no shown pixel is cut off.
  const PictureRegion reduced = ReduceRegion({1, 61, 159, 119}, 1);
  EXPECT_EQ((std::vector<int>{reduced.left, reduced.top, reduced.right, reduced.bottom}),
            (std::vector<int>{0, 30, 80, 60}));
}

// A cell of the 64-way grid: the sub stream decoded at half its size and
// scaled to the cell looks as the whole picture scaled to the cell does, as
// sharp and in the same colours.
TEST(MediaCoreTest, AReducedDecodeShowsTheCellAsTheWholeDecodeDoes) {
  JpegEncoder jpeg(640, 360, 6);
  const std::vector<std::uint8_t> coded = jpeg.Encode(Card(640, 360, 2, 17));
  VideoDecoder whole(VideoCodec::kMjpeg);
  VideoDecoder half(VideoCodec::kMjpeg, 1);
  EXPECT_EQ(half.Reduction(), 1);
  const AVFrame* full = whole.Decode(coded);
  ASSERT_NE(full, nullptr);
  FrameScaler wholeScaler;
  auto expected = VideoFrame::Allocate(234, 116);
  ASSERT_TRUE(wholeScaler.Scale(*full, {}, *expected));
  const AVFrame* reduced = half.Decode(coded);
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ((std::vector<int>{reduced->width, reduced->height, half.CodedWidth(), half.CodedHeight()}),
            (std::vector<int>{320, 180, 640, 360}));
  FrameScaler halfScaler;
  auto shown = VideoFrame::Allocate(234, 116);
  ASSERT_TRUE(halfScaler.Scale(*reduced, {}, *shown));

  double difference = 0;
  for (int y = 0; y < shown->height; ++y) {
    for (int x = 0; x < shown->width * 4; ++x) {
      if (x % 4 != 3) difference += std::abs(shown->Row(y)[x] - expected->Row(y)[x]);
    }
  }
  EXPECT_LT(difference / (shown->width * shown->height * 3.0), 6.0);
  EXPECT_GT(Detail(*shown), 0.9 * Detail(*expected));

  // H.264 pictures come whole whatever was asked.
  VideoDecoder avc(VideoCodec::kH264, 1);
  EXPECT_EQ(avc.Reduction(), 0);
  test_support::TestH264Encoder h264(128, 72);
  const AVFrame* decoded = avc.Decode(h264.Encode(Card(128, 72, 4)).data);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->width, 128);

  // A picture too large is refused by its coded size, not by its reduced one.
  JpegEncoder small(64, 16, 4);
  std::vector<std::uint8_t> big = small.Encode(Card(64, 16, 2));
  for (std::size_t i = 0; i + 8 < big.size(); ++i) {
    if (big[i] == 0xFF && big[i + 1] == 0xC0) {
      big[i + 7] = 9000 >> 8;
      big[i + 8] = 9000 & 0xFF;
      break;
    }
  }
  VideoDecoder eighth(VideoCodec::kMjpeg, 3);
  bool failed = false;
  EXPECT_EQ(eighth.Decode(big, 0, &failed), nullptr);
  EXPECT_TRUE(failed);
}

TEST(MediaCoreTest, PicturesOfAnyDecodedFormatBecomeJpegAtTheirOwnSize) {
  JpegEncoder jpeg(200, 120, 4);
  VideoDecoder mjpeg(VideoCodec::kMjpeg);
  const AVFrame* picture = mjpeg.Decode(jpeg.Encode(Card(200, 120, 4)));
  ASSERT_NE(picture, nullptr);
  const std::vector<std::uint8_t> again = EncodeJpegPicture(*picture);
  ASSERT_GT(again.size(), 100u);
  VideoDecoder check(VideoCodec::kMjpeg);
  const AVFrame* back = check.Decode(again);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 200);
  EXPECT_EQ(back->height, 120);

  test_support::TestH264Encoder h264(128, 72);
  VideoDecoder avc(VideoCodec::kH264);
  const AVFrame* decoded = avc.Decode(h264.Encode(Card(128, 72, 4)).data);
  ASSERT_NE(decoded, nullptr);
  const AVFrame* fromH264 = check.Decode(EncodeJpegPicture(*decoded));
  ASSERT_NE(fromH264, nullptr);
  EXPECT_EQ(fromH264->width, 128);
}

TEST(MediaCoreTest, G711LawsKeepTheirSteps) {
  struct Case {
    const char* what;
    std::int16_t (*decode)(std::uint8_t);
    std::uint8_t code;
    std::int16_t value;
  };
  // Reference points of the two laws (ITU-T G.711 tables).
  const Case cases[] = {
      {"u-law zero", g711::DecodeUlaw, 0xFF, 0},       {"u-law max", g711::DecodeUlaw, 0x80, 32124},
      {"u-law min", g711::DecodeUlaw, 0x00, -32124},   {"A-law smallest", g711::DecodeAlaw, 0xD5, 8},
      {"A-law max", g711::DecodeAlaw, 0xAA, 32256},    {"A-law min", g711::DecodeAlaw, 0x2A, -32256},
      {"A-law negative small", g711::DecodeAlaw, 0x55, -8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.code), c.value) << c.what;
  const std::uint8_t codes[] = {0xD5, 0x55};
  EXPECT_EQ(g711::DecodeAlaw(codes), (std::vector<std::int16_t>{8, -8}));
}

TEST(MediaCoreTest, PoolHandsAFrameOutAgainOnlyOnceNobodyHoldsIt) {
  FramePool pool(2);
  auto a = pool.Take(10, 10);
  const VideoFrame* first = a.get();
  auto b = pool.Take(10, 10);
  EXPECT_NE(b.get(), first);  // a is still held
  a.reset();
  EXPECT_EQ(pool.Take(10, 10).get(), first);
  EXPECT_NE(pool.Take(20, 10).get(), first);  // another size
}

}  // namespace
}  // namespace platform::media
