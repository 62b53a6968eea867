// Drawing: text placement, fonts with the system's heights, raster
// operations and colour keys; pictures read from PNG files.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/Log.h"
#include "platform/ui/Dc.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

// Draws into in-memory bitmaps through a MemoryDc and reads single pixels back, so text placement,
// raster operations, origins and colour keys are checked without a screen. The picture tests write
// PNG files with libpng into a temporary folder, load them again and compare size, colour and
// alpha. InkBox scans the whole bitmap and returns the rectangle around the pixels that differ
// from the background, right and bottom exclusive. On a blank bitmap it returns left = width and
// right = 0, so a caller has to check left < right before using the result.
ui::Rect InkBox(const ui::Bitmap& b, ui::COLORREF background) {
  ui::Rect box{b.Width(), b.Height(), 0, 0};
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      if (b.GetPixel(x, y) == background) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

TEST(Drawing, CentredTextLandsWhereItsExtentSays) {
  const ui::COLORREF white = ui::RGB(255, 255, 255);
  ui::Bitmap canvas = ui::Bitmap::Create(200, 60, white);
  ui::MemoryDc dc(canvas);
  dc.SelectFont(ui::Font::Create(-16, 0, ui::FW_NORMAL, false, false, "Microsoft Sans Serif"));
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(0);
  const std::string text = "Hello";
  const ui::Size extent = dc.GetTextExtent(text);
  const ui::Rect area{20, 10, 180, 50};
  // DT_CALCRECT writes the measured size into the rectangle it is given, so it works on a copy and
  // `area` stays whole for the real drawing.
  ui::Rect calc = area;
  EXPECT_EQ(dc.DrawText(text, calc, ui::DT_CALCRECT | ui::DT_SINGLELINE), extent.cy);
  EXPECT_EQ(calc.Width(), extent.cx);
  dc.DrawText(text, area, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
  // The cell is the extent centred in the 160 x 40 area: an extent of 40 x 19 would give left 20 +
  // 60 = 80 and top 10 + 10 = 20, the odd pixel going below.
  const ui::Rect cell{area.left + (area.Width() - extent.cx) / 2, area.top + (area.Height() - extent.cy) / 2,
                      area.left + (area.Width() - extent.cx) / 2 + extent.cx,
                      area.top + (area.Height() - extent.cy) / 2 + extent.cy};
  const ui::Rect ink = InkBox(canvas, white);
  // Nothing drawn would leave the box inverted and make the comparisons below meaningless.
  ASSERT_LT(ink.left, ink.right);
  // Sideways one pixel of overhang past the measured width is allowed; above and below, the ink
  // has to stay inside the cell.
  EXPECT_GE(ink.left, cell.left - 1);
  EXPECT_LE(ink.right, cell.right + 1);
  EXPECT_GE(ink.top, cell.top);
  EXPECT_LE(ink.bottom, cell.bottom);
  // Centred: the ink's slack is about equal on both sides.
  EXPECT_LE(std::abs((ink.left - area.left) - (area.right - ink.right)), 4);
}

TEST(Drawing, FontHeightsFollowTheSystemRules) {
  const ui::Font cell = ui::Font::Create(18, 0, ui::FW_BOLD, false, false, "宋体");
  EXPECT_NEAR(cell.Metrics().height, 18, 1);  // positive: the cell height
  const ui::Font character = ui::Font::Create(-12, 0, ui::FW_NORMAL, false, false, "宋体");
  EXPECT_EQ(character.Metrics().height - character.Metrics().internalLeading, 12);  // negative: the em
  // Faces named in dialog templates are mapped to installed ones, and the Chinese face needs a
  // substitute that has its glyphs.
  EXPECT_EQ(ui::SubstituteFace("宋体"), "WenQuanYi Zen Hei");
  EXPECT_EQ(ui::SubstituteFace("Microsoft Sans Serif"), "DejaVu Sans");
  EXPECT_EQ(cell.Describe().weight, ui::FW_BOLD);
}

TEST(Drawing, ColourKeyLeavesTheBackgroundAndMasksCombine) {
  const ui::COLORREF magenta = ui::RGB(255, 0, 255);
  ui::Bitmap sprite = ui::Bitmap::Create(10, 10, magenta);
  // The sprite is a blue diagonal from (3,3) to (6,6) on the key colour. Blitted to (5,5), its
  // pixel (4,4) arrives at (9,9).
  for (int i = 3; i < 7; ++i) sprite.SetPixel(i, i, ui::RGB(0, 0, 255));
  ui::Bitmap background = ui::Bitmap::Create(20, 20, ui::RGB(10, 200, 30));
  ui::MemoryDc target(background);
  ui::MemoryDc source(sprite);
  ASSERT_TRUE(target.TransparentBlt(5, 5, 10, 10, source, 0, 0, 10, 10, magenta));
  target.impl();
  EXPECT_EQ(background.GetPixel(5, 5), ui::RGB(10, 200, 30));   // key pixel: background stays
  EXPECT_EQ(background.GetPixel(9, 9), ui::RGB(0, 0, 255));     // sprite pixel
  // The same with a monochrome mask: AND the mask, then OR the blackened sprite.
  ui::Bitmap second = ui::Bitmap::Create(20, 20, ui::RGB(10, 200, 30));
  ui::MemoryDc dest(second);
  ui::Bitmap mask = ui::Dc::MakeMask(sprite, magenta);
  EXPECT_TRUE(mask.IsMonochrome());
  ui::MemoryDc maskDc(mask);
  // A monochrome source takes the target's background colour for its set bits and the text colour
  // for its clear ones. White under the key pixels makes the AND keep the target, and black under
  // the sprite clears it for the OR.
  dest.SetBkColor(ui::RGB(255, 255, 255));
  dest.SetTextColor(0);
  dest.BitBlt(0, 0, 10, 10, maskDc, 0, 0, ui::SRCAND);
  ui::Bitmap black = sprite.Copy();
  // Key pixels have to be 0 before the OR: magenta left in place would turn the background (10,
  // 200, 30) into (255, 200, 255).
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      if (black.GetPixel(x, y) == magenta) black.SetPixel(x, y, 0);
  ui::MemoryDc blackDc(black);
  dest.BitBlt(0, 0, 10, 10, blackDc, 0, 0, ui::SRCPAINT);
  EXPECT_EQ(second.GetPixel(0, 0), ui::RGB(10, 200, 30));
  EXPECT_EQ(second.GetPixel(4, 4), ui::RGB(0, 0, 255));
}

TEST(Drawing, LinesRectanglesAndOrigins) {
  ui::Bitmap canvas = ui::Bitmap::Create(30, 30, ui::RGB(255, 255, 255));
  ui::MemoryDc dc(canvas);
  dc.SelectPen(ui::Pen(ui::PS_SOLID, 1, ui::RGB(255, 0, 0)));
  dc.MoveTo(0, 0);
  dc.LineTo(10, 0);  // the end pixel is not drawn
  EXPECT_EQ(canvas.GetPixel(9, 0), ui::RGB(255, 0, 0));
  EXPECT_EQ(canvas.GetPixel(10, 0), ui::RGB(255, 255, 255));
  // An origin of (-5,-5) puts logical (0,0) at device (5,5). The 30 x 30 canvas therefore spans -5
  // to 25 in logical units, which is what the clip box reports.
  dc.SetWindowOrg(-5, -5);
  dc.FillSolidRect(ui::Rect{0, 0, 2, 2}, ui::RGB(0, 0, 255));
  EXPECT_EQ(canvas.GetPixel(5, 5), ui::RGB(0, 0, 255));
  EXPECT_EQ(dc.GetClipBox(), (ui::Rect{-5, -5, 25, 25}));
  // Back to the device origin, since the focus rectangle below is checked at the same numbers in
  // the canvas.
  dc.SetWindowOrg(0, 0);
  const int saved = dc.SaveDC();
  dc.SetTextColor(ui::RGB(1, 2, 3));
  dc.RestoreDC(saved);
  EXPECT_EQ(dc.GetTextColor(), 0u);
  // The focus rectangle inverts what lies under it, so a second identical call restores the
  // pixels.
  dc.DrawFocusRect(ui::Rect{10, 10, 20, 20});
  dc.DrawFocusRect(ui::Rect{10, 10, 20, 20});
  EXPECT_EQ(canvas.GetPixel(10, 10), ui::RGB(255, 255, 255));  // drawn twice: gone
}

}  // namespace

namespace {

using platform::sys::testing_support::TempDir;

// A PNG of `width` x `height` written by libpng itself: `pixel(x, y)` gives
// red, green, blue and alpha.
bool WritePng(const std::filesystem::path& file, int width, int height, bool alpha,
              const std::function<std::array<png_byte, 4>(int, int)>& pixel) {
  // libpng's simplified interface needs the structure zeroed and its version set before any call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const int channels = alpha ? 4 : 3;
  std::vector<png_byte> bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<png_byte, 4> p = pixel(x, y);
      // Rows are packed without padding, and without alpha the fourth byte of the pixel is dropped
      // to match PNG_FORMAT_RGB.
      bytes.insert(bytes.end(), p.begin(), p.begin() + channels);
    }
  }
  // A row stride of 0 tells libpng that rows follow each other directly; a result of 0 means the
  // write failed.
  const bool written = png_image_write_to_file(&image, file.c_str(), 0, bytes.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return written;
}

TEST(Pictures, APngShowsItsColoursAndItsAlphaAndIsScaledForTheScreen) {
  const TempDir folder;
  const std::filesystem::path clear = folder.path() / "clear.png";
  // Left half opaque red, right half blue at alpha 128, so x = 5 and x = 30 sample one of each.
  ASSERT_TRUE(WritePng(clear, 40, 20, true, [](int x, int) -> std::array<png_byte, 4> {
    return x < 20 ? std::array<png_byte, 4>{255, 0, 0, 255} : std::array<png_byte, 4>{0, 0, 255, 128};
  }));
  const ui::Bitmap withAlpha = ui::Bitmap::Load(clear.string());
  ASSERT_FALSE(withAlpha.IsNull());
  EXPECT_EQ(withAlpha.GetSize(), (ui::Size{40, 20}));
  EXPECT_TRUE(withAlpha.HasAlpha());
  EXPECT_EQ(withAlpha.GetPixel(5, 5), ui::RGB(255, 0, 0));
  EXPECT_EQ(withAlpha.GetAlpha(5, 5), 255);
  EXPECT_EQ(withAlpha.GetAlpha(30, 5), 128);

  const std::filesystem::path opaque = folder.path() / "opaque.png";
  // Green rises by 10 a row: row 3 gives 30 and the last row, 19, gives 190, still within a byte.
  ASSERT_TRUE(WritePng(opaque, 40, 20, false, [](int, int y) -> std::array<png_byte, 4> {
    return {0, static_cast<png_byte>(y * 10), 0, 255};
  }));
  const ui::Bitmap plain = ui::Bitmap::Load(opaque.string());
  EXPECT_FALSE(plain.HasAlpha());
  EXPECT_EQ(plain.GetPixel(7, 3), ui::RGB(0, 30, 0));

  // Held whole, scaled to a quarter of its pixels, and refused when larger
  // than the largest picture taken.
  ui::PictureFile whole = ui::ReadPictureFile(opaque.string(), 800, 800);
  EXPECT_EQ(whole.problem, ui::PictureProblem::None);
  EXPECT_EQ(whole.bitmap.GetSize(), (ui::Size{40, 20}));
  EXPECT_EQ(whole.bitmap.GetPixel(39, 19), ui::RGB(0, 190, 0));
  // The picture has 40 x 20 = 800 pixels against 200 to be held, so both sides are halved to 20 x
  // 10. `size` still tells the file's own size.
  ui::PictureFile scaled = ui::ReadPictureFile(opaque.string(), 200, 800);
  EXPECT_EQ(scaled.problem, ui::PictureProblem::None);
  EXPECT_EQ(scaled.size, (ui::Size{40, 20}));
  EXPECT_EQ(scaled.bitmap.GetSize(), (ui::Size{20, 10}));
  // One pixel below the 800 of the file is enough to refuse it; the size is reported all the same,
  // but no bitmap comes with it.
  ui::PictureFile large = ui::ReadPictureFile(opaque.string(), 200, 799);
  EXPECT_EQ(large.problem, ui::PictureProblem::TooLarge);
  EXPECT_EQ(large.size, (ui::Size{40, 20}));
  EXPECT_TRUE(large.bitmap.IsNull());
}

// A PNG cut short is damaged; what libpng says of it is a library message of
// the log, never a line on the console.
TEST(Pictures, ADamagedPngIsDamagedAndLibpngsWordsAreALibraryMessage) {
  const TempDir folder;
  const std::filesystem::path file = folder.path() / "cut.png";
  ASSERT_TRUE(WritePng(file, 64, 64, false, [](int x, int y) -> std::array<png_byte, 4> {
    return {static_cast<png_byte>(x * 4), static_cast<png_byte>(y * 4), static_cast<png_byte>(x ^ y), 255};
  }));
  const std::string bytes = platform::sys::testing_support::ReadBytes(file);
  // Half the file keeps the PNG signature, so it is still taken for a PNG and fails only while
  // being read.
  platform::sys::testing_support::WriteBytes(file, bytes.substr(0, bytes.size() / 2));
  const platform::sys::ScopedLogCapture capture;
  ::testing::internal::CaptureStderr();
  // The limits lie well above the 64 x 64 = 4096 pixels, so the size cannot be what refuses the
  // picture.
  const ui::PictureFile picture = ui::ReadPictureFile(file.string(), 10000, 10000);
  const ui::Bitmap loaded = ui::Bitmap::Load(file.string());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(picture.problem, ui::PictureProblem::Damaged);
  EXPECT_TRUE(picture.bitmap.IsNull());
  EXPECT_TRUE(loaded.IsNull());
  const std::vector<std::string> lines = capture.LibraryLines();
  // One line for each of the two reads above.
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 matches only at the start of the line, so this is a prefix test.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("libpng: ", 0), 0u) << line;
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
