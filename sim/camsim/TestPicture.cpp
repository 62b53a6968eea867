/*
 * Draws test pictures in planar YUV 4:2:0, with a moving bar and text from a built-in bitmap font.
 * RenderTestPicture paints in layers that overwrite one another: background, bar, then four lines
 * of text. FillRect and DrawText touch luma only, so the bar and text take on the tint of the
 * background. The planes have no padding, so a row's offset is simply y times the width.
 */
#include "sim/camsim/TestPicture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/sys/Clock.h"

namespace camsim {
namespace {

// A 5 x 7 font: seven rows per glyph, bit 4 the leftmost column.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Letters are folded to capitals because the font has no small ones, and an unknown character
// shows as '?'. Text is read byte by byte, so a UTF-8 character of three bytes shows as three
// question marks.
const std::uint8_t* GlyphRows(char c) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kFont) {
    if (g.c == upper) return g.rows;
  }
  for (const Glyph& g : kFont) {
    if (g.c == '?') return g.rows;
  }
  // Reached only if '?' were taken out of the table; callers then still get a valid glyph.
  return kFont[0].rows;
}

void FillRect(YuvPicture& p, int x0, int y0, int w, int h, std::uint8_t luma) {
  // The far edges are worked out before the near ones are clipped, so a part outside is cut off
  // and not shifted: x0 = -3 with w = 10 fills columns 0 to 6.
  const int x1 = std::min(p.width, x0 + w);
  const int y1 = std::min(p.height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  // The length is forced to 0 for an empty span, since a negative one would become a huge size_t.
  for (int y = y0; y < y1; ++y) std::memset(p.y.data() + static_cast<std::size_t>(y) * p.width + x0, luma, x1 > x0 ? x1 - x0 : 0);
}

// Text in white with a one-pixel-scaled dark shadow, `scale` pixels a dot.
void DrawText(YuvPicture& p, int x, int y, int scale, const std::string& text) {
  for (char c : text) {
    const std::uint8_t* rows = GlyphRows(c);
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (rows[row] & (0x10 >> col)) {
          // The shadow's offset is never more than one dot, and dots are drawn left to right and
          // top to bottom. A shadow can therefore only fall on dots drawn later, which cover it.
          FillRect(p, x + col * scale + scale / 2 + 1, y + row * scale + scale / 2 + 1, scale, scale, 16);
          FillRect(p, x + col * scale, y + row * scale, scale, scale, 235);
        }
      }
    }
    // Five columns and a blank one.
    x += 6 * scale;
  }
}

}  // namespace

void ChannelColour(int channel, std::uint8_t* u, std::uint8_t* v) {
  static constexpr std::uint8_t kColours[][2] = {{170, 100}, {90, 190}, {80, 80}, {190, 170},
                                                 {128, 60},  {60, 140}, {200, 128}, {110, 220}};
  // Channels count from 1 and the eight colours repeat, so channel 9 looks like channel 1. The
  // unsigned cast keeps the index in range even for channel 0.
  const auto& colour = kColours[static_cast<unsigned>(channel - 1) % (sizeof kColours / sizeof kColours[0])];
  *u = colour[0];
  *v = colour[1];
}

void RgbToYuv(std::uint32_t rgb, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Adding 0.5 rounds to the nearest value. The clamp is needed at the extremes: pure blue gives a
  // u of 255.5, which rounding would carry to 256.
  auto clamp = [](double value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0)); };
  *y = clamp(0.299 * r + 0.587 * g + 0.114 * b);
  *u = clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
  *v = clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}

YuvPicture MakePicture(int width, int height) {
  YuvPicture p;
  // Odd sizes are rounded down so that chroma halves evenly: 641 x 481 becomes 640 x 480, with
  // chroma planes of 320 x 240.
  p.width = width & ~1;
  p.height = height & ~1;
  p.y.resize(static_cast<std::size_t>(p.width) * p.height);
  p.u.resize(static_cast<std::size_t>(p.width / 2) * (p.height / 2));
  p.v.resize(p.u.size());
  return p;
}

void RenderTestPicture(const PictureText& text, YuvPicture& p) {
  std::uint8_t u = 128, v = 128;
  if (text.background) {
    std::uint8_t luma = 0;
    RgbToYuv(*text.background, &luma, &u, &v);
    std::fill(p.y.begin(), p.y.end(), luma);
  } else {
    ChannelColour(text.channel, &u, &v);
    // A soft vertical gradient so the picture is not flat.
    for (int y = 0; y < p.height; ++y) {
      // Runs from 60 at the top to 109 in the last row of a 480-line picture.
      const auto luma = static_cast<std::uint8_t>(60 + 50 * y / std::max(1, p.height));
      std::memset(p.y.data() + static_cast<std::size_t>(y) * p.width, luma, static_cast<std::size_t>(p.width));
    }
  }
  std::fill(p.u.begin(), p.u.end(), u);
  std::fill(p.v.begin(), p.v.end(), v);

  // The bar crosses the picture in two seconds.
  const int barWidth = std::max(4, p.width / 32);
  // At 25 frames a second the period is 50. On a 640-pixel picture the bar is 20 wide and moves
  // from x = 0 to 607 before it starts over. The lower bound of 1 keeps a frame rate of 0 from
  // dividing by zero.
  const std::int64_t period = std::max(1, text.frameRate * 2);
  const int barX = static_cast<int>((text.frameNumber % period) * (p.width - barWidth) / period);
  FillRect(p, barX, 0, barWidth, p.height, 220);

  const int scale = std::max(1, p.height / 120);
  const int line = 9 * scale;
  const platform::sys::LocalTime t = platform::sys::ToLocalTime(text.wallMs);
  char clock[64];
  std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  char channel[48];
  std::snprintf(channel, sizeof channel, "CH%02d %s", text.channel, text.mainStream ? "MAIN" : "SUB");
  char frame[32];
  std::snprintf(frame, sizeof frame, "#%lld", static_cast<long long>(text.frameNumber));
  // The name is cut to 40 bytes, and FillRect clips whatever still runs past the right edge.
  DrawText(p, 2 * scale, 2 * scale, scale, text.cameraName.substr(0, 40));
  DrawText(p, 2 * scale, 2 * scale + line, scale, channel);
  // The last two lines are measured from the bottom edge: at scale 4 on 480 lines they start at
  // 408 and 444.
  DrawText(p, 2 * scale, p.height - 2 * line, scale, clock);
  DrawText(p, 2 * scale, p.height - line, scale, frame);
}

}  // namespace camsim
