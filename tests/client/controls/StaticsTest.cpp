// CColorStatic, CLabel, CMemDC and CPictureImage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/controls/ColorStatic.h"
#include "client/controls/Label.h"
#include "client/controls/MemDC.h"
#include "client/controls/PictureImage.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using controls_test::CountColor;

// A flat colour of green and blue only, so the host's ground can be told from the black, yellow
// and white the tests draw with.
constexpr ui::COLORREF kGround = ui::RGB(0, 128, 128);

// Painting the whole client area in one known colour makes a pixel that shows through a child
// recognisable by value.
struct Host : ui::Window {
  Host() { SetClassBackground(ui::Brush::Solid(kGround)); }
};

// Declared first in a test, so the host outlives the control created after it: locals are
// destroyed in reverse order. The constructor uses EXPECT because a fatal ASSERT returns from the
// function, which a constructor does not allow.
struct HostWindow {
  HostWindow() { EXPECT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {50, 50, 350, 250}, nullptr)); }
  Host host;
};

// The part of the host's picture under a child.
ui::Bitmap Under(Host& host, const ui::Window& child) {
  // The child reports its place in screen coordinates, while the rendered picture starts at the
  // host's client origin, so the rectangle is converted before it is used as an index. A child
  // created at {10, 10, 150, 30} gives a part of 140 x 20.
  ui::Rect place = child.GetWindowRect();
  host.ScreenToClient(place);
  // The host is rendered as a whole because a transparent child has no ground of its own; only the
  // combined picture shows what lies behind its text.
  const ui::Bitmap all = ui::testing::Render(host);
  ui::Bitmap part = ui::Bitmap::Create(place.Width(), place.Height());
  for (int y = 0; y < place.Height(); ++y)
    for (int x = 0; x < place.Width(); ++x) part.SetPixel(x, y, all.GetPixel(place.left + x, place.top + y));
  return part;
}

// Counts the pixels whose colours differ, so 0 means the same picture. The loops follow the size
// of a, so b must be at least as large.
int Differ(const ui::Bitmap& a, const ui::Bitmap& b) {
  int differ = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) differ += a.GetPixel(x, y) != b.GetPixel(x, y);
  return differ;
}

TEST(ColorStatic, TransparentUntilABackgroundIsSetAndOneChangesNothing) {
  HostWindow w;
  CColorStatic text;
  ASSERT_TRUE(text.Create("Channel 01", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 150, 30}, &w.host, 501));
  text.SetTextColor(ui::RGB(255, 255, 255));
  EXPECT_TRUE(text.IsTransparent());
  ui::Bitmap shown = Under(w.host, text);
  // The control is 140 x 20, so (135, 15) lies near its lower right corner, beyond the end of the
  // short text.
  EXPECT_EQ(shown.GetPixel(135, 15), kGround);  // the parent shows around the text
  int light = 0;                                // the text's pixels (the ground has no red)
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 130; ++x) light += ui::GetRValue(shown.GetPixel(x, y)) > 200;
  // The exact number of lit pixels depends on the font and its smoothing, so a low bound is enough
  // to prove that the text was drawn.
  EXPECT_GT(light, 5);

  // The keep marker is tried in both states: here with no background set, where the control stays
  // transparent, and later after black was set, where black stays.
  text.SetBkColor(CColorStatic::kKeepBackground);
  EXPECT_TRUE(text.IsTransparent());
  text.SetBkColor(ui::RGB(0, 0, 0));
  EXPECT_FALSE(text.IsTransparent());
  EXPECT_EQ(Under(w.host, text).GetPixel(135, 15), ui::RGB(0, 0, 0));
  text.SetBkColor(CColorStatic::kKeepBackground);
  EXPECT_EQ(text.GetBkColor(), ui::RGB(0, 0, 0));
  // The system marker is not stored as a colour: the getters give back the real system colour
  // behind it.
  text.SetBkColor(CColorStatic::kSystemColor);
  EXPECT_EQ(text.GetBkColor(), ui::GetSysColor(ui::COLOR_BTNFACE));
  text.SetTextColor(CColorStatic::kSystemColor);
  EXPECT_EQ(text.GetTextColor(), ui::GetSysColor(ui::COLOR_BTNTEXT));
}

// Counts paints and passes each one on to CLabel, so the label still draws itself as usual.
struct CountingLabel : CLabel {
  int paints = 0;

 protected:
  void OnPaint() override {
    ++paints;
    CLabel::OnPaint();
  }
};

// The label's text drawn as the label draws it, for comparison.
ui::Bitmap LabelLike(const CLabel& label, const std::string& text, ui::Point at, int lineHeight) {
  const ui::Rect client = label.GetClientRect();
  ui::Bitmap picture = ui::Bitmap::Create(client.Width(), client.Height(), ui::RGB(0, 0, 0));
  ui::MemoryDc dc(picture);
  // Without transparent mode each TextOut would fill the box behind its glyphs with the DC's
  // background colour instead of leaving the black ground.
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(ui::RGB(255, 255, 0));
  dc.SelectFont(ui::Font(label.GetFontDescription()));
  std::size_t start = 0;
  int y = at.y;
  for (;;) {
    // For "a\nb" the first round finds the break at 1, draws "a" and moves start to 2 and y down
    // by one line. The second round finds no break, draws the rest, "b", and leaves the loop.
    const std::size_t end = text.find('\n', start);
    dc.TextOut(at.x, y, text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
    y += lineHeight;
  }
  return picture;
}

// The label keeps the origin of the last single line it centred and starts texts of several lines
// there. The order of the three SetText calls is therefore part of the test: the first must come
// before any single line is shown.
TEST(Label, CentresOneLineAndDrawsLinesFromTheLastOrigin) {
  HostWindow w;
  CLabel label;
  ASSERT_TRUE(label.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 210, 60}, &w.host, 502));
  label.SetBkColor(ui::RGB(0, 0, 0));
  label.SetTextColor(ui::RGB(255, 255, 0));
  const ui::Font font(label.GetFontDescription());
  EXPECT_EQ(label.GetFontDescription().height, 14);
  EXPECT_EQ(label.GetFontDescription().faceName, "宋体");
  // The step from line to line includes the font's external leading, not just the height of its
  // glyphs.
  const int lineHeight = font.Metrics().height + font.Metrics().externalLeading;

  // No single line shown yet: the lines start at (1, 1).
  label.SetText("a\nb");
  EXPECT_EQ(Differ(Under(w.host, label), LabelLike(label, "a\nb", {1, 1}, lineHeight)), 0);

  label.SetText("Connecting...");
  // A bitmap of one pixel is enough, since this DC only measures the text and its picture is not
  // looked at.
  ui::MemoryDc probe(ui::Bitmap::Create(1, 1));
  probe.SelectFont(font);
  const ui::Size size = probe.GetTextExtent("Connecting...");
  // The label is 200 x 50 and the text sits one pixel below the exact middle. A text of 80 x 14
  // would start at x = (200 - 80) / 2 = 60 and y = (50 - 14) / 2 + 1 = 19.
  const ui::Point centred{(200 - size.cx) / 2, (50 - size.cy) / 2 + 1};
  EXPECT_EQ(Differ(Under(w.host, label), LabelLike(label, "Connecting...", centred, lineHeight)), 0);
  // Later lines start where that text stood.
  label.SetText("Channel 1\nLost");
  EXPECT_EQ(Differ(Under(w.host, label), LabelLike(label, "Channel 1\nLost", centred, lineHeight)), 0);
}

TEST(Label, TheSameTextDoesNotRepaint) {
  HostWindow w;
  CountingLabel label;
  ASSERT_TRUE(label.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 210, 60}, &w.host, 503));
  label.SetText("Connected");
  // Lets the paints caused by creation and by the first text run before the count is taken;
  // otherwise a late one would look like a repaint for the unchanged text.
  ui::testing::Pump(20);
  const int before = label.paints;
  label.SetText("Connected");
  ui::testing::Pump(20);
  EXPECT_EQ(label.paints, before);
  label.SetText("Lost");
  // The changed text must paint again, which also proves that the counter works and the equality
  // above is no accident.
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return label.paints > before; }));
}

// CMemDC collects the drawing in a buffer and puts it on the target when it is destroyed. The
// inner braces set that moment, so the checks after them see the result.
TEST(MemDC, FillsWithTheTargetsBackgroundOrCopiesItAndDrawsInItsCoordinates) {
  ui::Bitmap canvas = ui::Bitmap::Create(60, 40, ui::RGB(255, 255, 255));
  ui::MemoryDc target(canvas);
  // The blue square lies inside the area and shows whether the target's earlier pixels survive.
  target.FillSolidRect(ui::Rect{20, 10, 30, 20}, ui::RGB(0, 0, 255));
  target.SetBkColor(ui::RGB(0, 0, 0));
  const ui::Rect area{10, 5, 50, 35};
  {
    // With false the buffer starts filled with the target's background colour, black here, so the
    // blue square is lost when the buffer is copied back.
    CMemDC dc(target, &area, false);
    EXPECT_EQ(dc.CoveredRect(), area);
    dc.FillSolidRect(ui::Rect{40, 30, 42, 32}, ui::RGB(255, 0, 0));  // the target's coordinates
    EXPECT_EQ(canvas.GetPixel(12, 7), ui::RGB(255, 255, 255));       // nothing reaches the target yet
  }
  EXPECT_EQ(canvas.GetPixel(12, 7), ui::RGB(0, 0, 0));  // the background colour fill
  EXPECT_EQ(canvas.GetPixel(25, 15), ui::RGB(0, 0, 0));
  EXPECT_EQ(canvas.GetPixel(41, 31), ui::RGB(255, 0, 0));
  EXPECT_EQ(canvas.GetPixel(5, 5), ui::RGB(255, 255, 255));  // outside the rectangle

  // The first pass painted over the square, so it is drawn again for the case that has to keep it.
  target.FillSolidRect(ui::Rect{20, 10, 30, 20}, ui::RGB(0, 0, 255));
  {
    CMemDC dc(target, &area, true);
    dc.FillSolidRect(ui::Rect{10, 5, 12, 7}, ui::RGB(0, 255, 0));
  }
  EXPECT_EQ(canvas.GetPixel(25, 15), ui::RGB(0, 0, 255));  // the target's pixels were kept
  EXPECT_EQ(canvas.GetPixel(10, 5), ui::RGB(0, 255, 0));
}

class PictureImageTest : public ::testing::Test {
 protected:
  std::filesystem::path File(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path path = folder_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Must stay above folder_, whose initialiser reads it; members are initialised in the order they
  // are declared.
  platform::sys::testing_support::TempDir scratch_;
  std::filesystem::path folder_ = scratch_.path();
};

TEST_F(PictureImageTest, LoadsMeasuresAndRendersAtItsOwnSizeForAnEmptyRectangle) {
  CPictureImage picture;
  EXPECT_FALSE(picture.HasPicture());
  EXPECT_EQ(picture.GetSize(), (ui::Size{0, 0}));
  ui::Bitmap canvas = ui::Bitmap::Create(600, 400, ui::RGB(1, 2, 3));
  ui::MemoryDc dc(canvas);
  EXPECT_FALSE(picture.Render(dc, ui::Rect{0, 0, 0, 0}));  // nothing to draw
  EXPECT_EQ(CountColor(canvas, {0, 0, 600, 400}, ui::RGB(1, 2, 3)), 600 * 400);

  const std::string splash = ui::SkinPath("Splash.png").string();
  ASSERT_EQ(picture.Load(splash), 1);
  const ui::Bitmap original = ui::Bitmap::Load(splash);
  EXPECT_EQ(picture.GetSize(), original.GetSize());
  EXPECT_TRUE(picture.Render(dc, ui::Rect{0, 0, 0, 0}));
  EXPECT_EQ(canvas.GetPixel(10, 10), original.GetPixel(10, 10));
  // Five pixels right of the picture the canvas must be untouched. This needs a splash narrower
  // than 595 pixels, or the point would fall outside the 600 wide canvas.
  EXPECT_EQ(canvas.GetPixel(original.Width() + 5, 10), ui::RGB(1, 2, 3));  // its own size, from (0, 0)
  EXPECT_TRUE(picture.Render(dc, ui::Rect{0, 0, 600, 400}));               // scaled to the rectangle
  EXPECT_NE(canvas.GetPixel(original.Width() + 5, 10), ui::RGB(1, 2, 3));
}

// The two failures differ. A file that cannot be found gives 0 and leaves the held picture alone,
// while one that is read but cannot be decoded gives 1 and drops it, so callers must ask
// HasPicture() rather than rely on the result of Load.
TEST_F(PictureImageTest, AMissingFileKeepsThePictureAndOneThatDoesNotDecodeLeavesNone) {
  CPictureImage picture;
  ASSERT_EQ(picture.Load(ui::SkinPath("Login_bk.png").string()), 1);
  const ui::Size size = picture.GetSize();
  EXPECT_EQ(picture.Load((folder_ / "none.jpg").string()), 0);
  EXPECT_EQ(picture.GetSize(), size);
  // The file was read: 1, though no picture is held afterwards (the map view
  // relies on that answer).
  EXPECT_EQ(picture.Load(File("map.jpg", "this is no picture").string()), 1);
  EXPECT_FALSE(picture.HasPicture());
  EXPECT_EQ(picture.GetSize(), (ui::Size{0, 0}));
  ui::Bitmap canvas = ui::Bitmap::Create(10, 10, ui::RGB(9, 9, 9));
  ui::MemoryDc dc(canvas);
  EXPECT_FALSE(picture.Render(dc, ui::Rect{0, 0, 10, 10}));
  EXPECT_EQ(canvas.GetPixel(5, 5), ui::RGB(9, 9, 9));
}

}  // namespace
