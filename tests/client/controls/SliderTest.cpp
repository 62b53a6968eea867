// CGSMediaSlider: the position arithmetic at the ends, in the middle and
// with an empty range or no room, the mouse and the keys with the messages
// they post, and its painting by pixels.
#include <gtest/gtest.h>

#include <tuple>

#include "client/controls/GSMediaSlider.h"
#include "client/devices/base/WindowMessages.h"
#include "data/ArtManifest.h"
#include "platform/ui/Dc.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

constexpr int kId = 1180;
// Four clearly different colours, so that a single pixel read back tells whether the active
// channel, the normal channel or the thumb was drawn there.
constexpr ui::COLORREF kActive = ui::RGB(0, 120, 215);
constexpr ui::COLORREF kNormal = ui::RGB(90, 90, 90);
constexpr ui::COLORREF kThumb = ui::RGB(250, 250, 250);
constexpr ui::COLORREF kKey = ui::RGB(255, 0, 255);

using Posted = std::tuple<ui::UINT, ui::WPARAM, ui::LPARAM>;

// Parent window that records the slider's three messages in order of arrival, as message, control
// id and position. The handlers capture this, so a Bar must stay where it was built.
struct Bar : ui::Window {
  Bar() {
    for (ui::UINT message : {WM_SLIDER_POSCHANGED, WM_SLIDER_POSFINAL, WM_SLIDER_MOVING}) {
      MapMessage(message, [this, message](ui::WPARAM w, ui::LPARAM l) {
        posted.emplace_back(message, w, l);
        return ui::LRESULT{0};
      });
    }
  }
  // Pumps first, because the messages are posted and reach the handlers only when the queue runs.
  // The exchange leaves the list empty, so each call returns just what came since the last one.
  std::vector<Posted> Take() {
    ui::testing::Pump();
    return std::exchange(posted, {});
  }
  std::vector<Posted> posted;
};

// The playback bar's slider: range 0..100, margins 2, 3, 2, 0, a 10-pixel
// thumb whose pixel (0, 0) holds its transparent colour, 212 pixels wide.
struct PlaybackSlider {
  explicit PlaybackSlider(int width = 212) {
    EXPECT_TRUE(bar.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {100, 100, 400, 140}, nullptr));
    // The slider is 15 pixels high, the same as the channel bitmaps, and its left edge is at 10 in
    // the bar. Mouse points in the tests are in the slider's own coordinates.
    EXPECT_TRUE(slider.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 10 + width, 25}, &bar, kId));
    ui::Bitmap thumb = ui::Bitmap::Create(10, 10, kThumb);
    // Paints the thumb's top row and left column in the transparent colour, leaving a visible 9 by
    // 9 square.
    for (int i = 0; i < 10; ++i) {
      thumb.SetPixel(i, 0, kKey);
      thumb.SetPixel(0, i, kKey);
    }
    EXPECT_EQ(slider.SetBitmaps(ui::Bitmap::Create(18, 15, kNormal), ui::Bitmap::Create(18, 15, kActive), false), 1);
    EXPECT_EQ(slider.SetThumbBitmaps(thumb, ui::Bitmap(), true, CGSMediaSlider::kPixelColor, 0, 0), 1);
    slider.SetDrawFocusRect(false);
    slider.SetRange(0, 100);
    slider.SetPos(0);
    slider.SetMargins(2, 3, 2, 0);
    slider.Enable(true);
    slider.SetPos(0);
  }
  // Declared before the slider, so it is destroyed after it: the child window goes before its
  // parent.
  Bar bar;
  CGSMediaSlider slider;
};

TEST(MediaSlider, PositionsAndPixelsMeetAtTheEndsAndTheMiddle) {
  PlaybackSlider s;
  // The centre travels from 2 + 5 = 7 to 212 - 2 - 5 = 205, which is 198 pixels for 100 positions.
  // Position 50 therefore stands at 7 + 99 = 106.
  EXPECT_EQ(s.slider.ThumbCentreOf(0), 7);
  EXPECT_EQ(s.slider.ThumbCentreOf(100), 205);
  EXPECT_EQ(s.slider.ThumbCentreOf(50), 106);
  EXPECT_EQ(s.slider.PositionAt(7), 0);
  EXPECT_EQ(s.slider.PositionAt(205), 100);
  EXPECT_EQ(s.slider.PositionAt(106), 50);
  // Positions outside the range are clamped to its nearer end.
  s.slider.SetPos(150);
  EXPECT_EQ(s.slider.GetPos(), 100);
  EXPECT_EQ(s.slider.ThumbCentre(), 205);
  s.slider.SetPos(-3);
  EXPECT_EQ(s.slider.GetPos(), 0);
  EXPECT_EQ(s.slider.ThumbCentre(), 7);
}

TEST(MediaSlider, AnEmptyRangeOrNoRoomKeepsTheThumbAtTheStart) {
  PlaybackSlider s;
  // With both ends at 5 the span is zero, so a plain proportion would divide by zero. Each pixel
  // must give 5 and the thumb must stay at its start.
  s.slider.SetRange(5, 5);
  s.slider.SetPos(9);
  EXPECT_EQ(s.slider.GetPos(), 5);
  EXPECT_EQ(s.slider.ThumbCentre(), 7);
  EXPECT_EQ(s.slider.PositionAt(150), 5);
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONDOWN, ui::Point{150, 5});
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONUP, ui::Point{150, 5});
  // Checks the position in whatever was posted, not how many messages there were.
  for (const Posted& p : s.bar.Take()) EXPECT_EQ(std::get<2>(p), 5);

  PlaybackSlider narrow(12);  // 12 - 2 - 10 - 2: no room to travel
  EXPECT_EQ(narrow.slider.ThumbCentreOf(100), 7);
  EXPECT_EQ(narrow.slider.PositionAt(11), 0);
  // The position is kept although the thumb cannot show it, and moving the mouse without a button
  // must not overwrite it.
  narrow.slider.SetPos(60);
  ui::testing::Mouse(narrow.slider, ui::WM_MOUSEMOVE, ui::Point{11, 5});
  EXPECT_EQ(narrow.slider.GetPos(), 60);
}

TEST(MediaSlider, APressOffTheThumbJumpsToItAndTheReleaseIsFinal) {
  PlaybackSlider s;
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONDOWN, ui::Point{150, 7});
  EXPECT_TRUE(s.slider.IsDragging());
  EXPECT_EQ(s.slider.ThumbCentre(), 150);
  // (150 - 7) * 100 / 198 is 72.2, which gives 72.
  const int at150 = s.slider.PositionAt(150);
  EXPECT_EQ(at150, 72);
  EXPECT_EQ(s.slider.GetPos(), at150);
  // The order matters: the position under the mouse is reported first, then the change.
  EXPECT_EQ(s.bar.Take(), (std::vector<Posted>{{WM_SLIDER_MOVING, kId, at150}, {WM_SLIDER_POSCHANGED, kId, at150}}));
  ui::testing::Mouse(s.slider, ui::WM_MOUSEMOVE, ui::Point{153, 7}, ui::MK_LBUTTON);
  EXPECT_EQ(s.slider.ThumbCentre(), 153);
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONUP, ui::Point{153, 7});
  s.bar.Take();
  // A press on the thumb keeps its grip: the thumb does not jump, and it
  // follows the mouse from there.
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONDOWN, ui::Point{156, 7});
  // The press is 3 pixels right of the centre, and that offset is kept during the drag: the mouse
  // at 166 puts the centre at 163.
  EXPECT_EQ(s.slider.ThumbCentre(), 153);
  EXPECT_TRUE(s.bar.Take().empty());
  ui::testing::Mouse(s.slider, ui::WM_MOUSEMOVE, ui::Point{166, 7}, ui::MK_LBUTTON);
  EXPECT_EQ(s.slider.ThumbCentre(), 163);
  s.bar.Take();
  // Beyond the end the thumb stops at the last pixel it may stand on.
  ui::testing::Mouse(s.slider, ui::WM_MOUSEMOVE, ui::Point{400, 7}, ui::MK_LBUTTON);
  EXPECT_EQ(s.slider.ThumbCentre(), 205);
  EXPECT_EQ(s.slider.GetPos(), 100);
  // Empties the list, so that the check after the release sees the final message alone.
  s.bar.Take();
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONUP, ui::Point{400, 7});
  EXPECT_FALSE(s.slider.IsDragging());
  EXPECT_EQ(s.bar.Take(), (std::vector<Posted>{{WM_SLIDER_POSFINAL, kId, 100}}));
}

TEST(MediaSlider, MovingWithoutAButtonOnlyReportsThePositionUnderTheMouse) {
  PlaybackSlider s;
  s.slider.SetPos(20);
  const int centre = s.slider.ThumbCentre();
  // Pixel 106 stands for position 50. The message carries that value while the slider itself stays
  // at 20.
  ui::testing::Mouse(s.slider, ui::WM_MOUSEMOVE, ui::Point{106, 7});
  EXPECT_EQ(s.bar.Take(), (std::vector<Posted>{{WM_SLIDER_MOVING, kId, 50}}));
  EXPECT_EQ(s.slider.GetPos(), 20);
  EXPECT_EQ(s.slider.ThumbCentre(), centre);
  ui::testing::Mouse(s.slider, ui::WM_MOUSEMOVE, ui::Point{centre, 7});  // on the thumb centre: nothing
  EXPECT_TRUE(s.bar.Take().empty());
}

TEST(MediaSlider, KeysMoveByOneByAPageOrToTheEnds) {
  PlaybackSlider s;
  struct Case {
    int start;
    int key;
    int end;
  };
  // A page is 20 positions: 30 goes down to 10, while 95 and 5 would overshoot and stop at 100 and
  // 0.
  const Case cases[] = {{95, ui::VK_NEXT, 100}, {30, ui::VK_PRIOR, 10}, {5, ui::VK_PRIOR, 0},
                        {40, ui::VK_HOME, 0},   {40, ui::VK_END, 100},  {40, ui::VK_RIGHT, 41},
                        {40, ui::VK_DOWN, 41},  {40, ui::VK_LEFT, 39},  {40, ui::VK_UP, 39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    s.slider.SetPos(c.start);
    // Drops anything posted before the key, so that the comparison below covers the key alone.
    s.bar.Take();
    ui::testing::Key(s.slider, c.key);
    EXPECT_EQ(s.slider.GetPos(), c.end);
    EXPECT_EQ(s.bar.Take(), (std::vector<Posted>{{WM_SLIDER_POSFINAL, kId, c.end}}));
  }
}

TEST(MediaSlider, WhileDisabledClicksAndKeysDoNothing) {
  PlaybackSlider s;
  s.slider.SetPos(30);
  // At position 30 the centre is at 66 and the thumb starts at 61, so pixel 60 is just off it and
  // the press makes the thumb jump there.
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONDOWN, ui::Point{60, 7});
  EXPECT_TRUE(s.slider.IsDragging());
  s.slider.Enable(false);  // ends the drag
  EXPECT_FALSE(s.slider.IsDragging());
  s.bar.Take();
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONUP, ui::Point{60, 7});
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONDOWN, ui::Point{150, 7});
  ui::testing::Mouse(s.slider, ui::WM_LBUTTONUP, ui::Point{150, 7});
  ui::testing::Key(s.slider, ui::VK_END);
  // The position reached by the first press remains: neither the later press at 150 nor the End
  // key changed it.
  EXPECT_EQ(s.slider.GetPos(), s.slider.PositionAt(60));
  // Reports of the mouse's place are tolerated, but a changed or final position would fail here.
  for (const Posted& p : s.bar.Take()) EXPECT_EQ(std::get<0>(p), WM_SLIDER_MOVING);
}

// The part left of the thumb in the active channel, the rest in the normal
// one, the thumb without its transparent pixels; no thumb while disabled.
TEST(MediaSlider, PaintsTheActiveChannelUpToTheThumbAndTheThumbThroughItsMask) {
  PlaybackSlider s;
  s.slider.SetPos(50);
  // The centre is 106, so the thumb covers columns 101 to 110 and rows 3 to 12. Row 1 lies above
  // it and shows only the channel.
  const int t = s.slider.ThumbCentre();
  auto shown = [&] { return ui::testing::Render(s.slider); };
  ui::Bitmap picture = shown();
  EXPECT_EQ(picture.GetPixel(2, 1), kActive);  // the left end
  EXPECT_EQ(picture.GetPixel(t - 30, 1), kActive);
  EXPECT_EQ(picture.GetPixel(t + 30, 1), kNormal);
  EXPECT_EQ(picture.GetPixel(210, 1), kNormal);  // the right end
  const int left = t - 5;
  EXPECT_EQ(picture.GetPixel(left + 5, 3 + 5), kThumb);
  EXPECT_EQ(picture.GetPixel(left, 3 + 5), kActive);  // the thumb's transparent column
  // Column 106 is the centre itself and already shows the normal channel, so the active part ends
  // just before it.
  EXPECT_EQ(picture.GetPixel(left + 5, 3), kNormal);  // its transparent row, right of the centre
  s.slider.Enable(false);
  picture = shown();
  EXPECT_EQ(picture.GetPixel(left + 5, 3 + 5), kNormal);
}

TEST(MediaSlider, BitmapsComeFromTheResourcesAndAMissingOneIsRefused) {
  PlaybackSlider s;
  EXPECT_EQ(s.slider.SetBitmapChannel(art::res::kBitmapSliderChannel, art::res::kBitmapSliderChannelActive, false), 1);
  EXPECT_EQ(s.slider.SetBitmapThumb(art::res::kBitmapSliderThumb, art::res::kBitmapSliderThumbActive, true,
                                    CGSMediaSlider::kPixelColor, 0, 0),
            1);
  EXPECT_EQ(s.slider.ThumbCentreOf(100), 205);  // the thumb is 10 wide
  // No bitmap has the id 4242, so the call returns 0. For the thumb, id 0 is a valid request and
  // returns 1.
  EXPECT_EQ(s.slider.SetBitmapChannel(4242, 0, false), 0);
  EXPECT_EQ(s.slider.SetBitmapThumb(4242), 0);
  EXPECT_EQ(s.slider.SetBitmapThumb(0), 1);  // no thumb
}

TEST(MediaSlider, AMissingActiveChannelDropsTheChannelToo) {
  PlaybackSlider dropped;
  PlaybackSlider refused;
  // The normal channel's id is valid here and only the active one is missing, yet the call fails
  // as a whole. Both sliders had working channels from the fixture, so these must be gone too.
  EXPECT_EQ(dropped.slider.SetBitmapChannel(art::res::kBitmapSliderChannel, 4242, false), 0);
  EXPECT_EQ(refused.slider.SetBitmapChannel(4242, 0, false), 0);
  // Both show no channel at all: the same pixels.
  const ui::Bitmap a = ui::testing::Render(dropped.bar);
  const ui::Bitmap b = ui::testing::Render(refused.bar);
  int differing = 0;
  // The slider's rectangle within the bar: columns 10 to 221 and rows 10 to 24.
  for (int y = 10; y < 25; ++y) {
    for (int x = 10; x < 222; ++x) differing += a.GetPixel(x, y) != b.GetPixel(x, y);
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
