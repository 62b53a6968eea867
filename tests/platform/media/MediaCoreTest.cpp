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
