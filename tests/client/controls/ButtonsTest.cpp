// CPngButton: state slices, the checked latch, sizing, tool tips and double
// clicks; CBitButtonNL: the choice of bitmap, the pressed offset, the greyed
// and embossed looks and the caption colours. Screenshots of the button strips.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client/controls/BitButtonNL.h"
#include "client/controls/PngButton.h"
#include "data/ArtManifest.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace {
namespace buttons_test_cpp {

using controls_test::CountColor;

// None of the slices or test bitmaps uses this colour, so a pixel that shows it was left uncovered
// by the button.
constexpr ui::COLORREF kGround = ui::RGB(0, 128, 128);
// Indexed with the state constants of CPngButton. The four colours differ, so one pixel is enough
// to tell which slice is shown.
constexpr ui::COLORREF kSlices[4] = {ui::RGB(200, 0, 0), ui::RGB(0, 200, 0), ui::RGB(0, 0, 200), ui::RGB(90, 90, 90)};

// A window with a plain ground that counts its buttons' clicks.
struct Host : ui::Window {
  Host() {
    SetClassBackground(ui::Brush::Solid(kGround));
    // Only commands with ids from 1 to 999 are recorded, so the buttons under test need ids in
    // that range. The ids are kept in the order of the clicks.
    MapCommandRange(1, 999, [this](int id) { clicks.push_back(id); });
  }
  std::vector<int> clicks;
};

struct HostWindow {
  explicit HostWindow(int width = 400, int height = 200) {
    // The popup stands at (100, 100), so screen and client coordinates differ, and places read
    // with GetWindowRect have to be converted first.
    EXPECT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {100, 100, 100 + width, 100 + height}, nullptr));
  }
  Host host;
};

// A strip of four solid slices, 403 pixels wide: the slices are 100 wide and
// the last 3 columns are left over.
std::string SolidStrip() {
  // Static, so the folder outlives the call and the returned path stays usable. Each call writes
  // the same strip.png again.
  static platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path path = scratch.path() / "strip.png";
  // 403 / 4 is 100 with 3 left over. The leftover columns stay white, a colour that no slice has.
  ui::Bitmap strip = ui::Bitmap::Create(403, 30, ui::RGB(255, 255, 255));
  {
    ui::MemoryDc dc(strip);
    for (int i = 0; i < 4; ++i) dc.FillSolidRect(ui::Rect{i * 100, 0, i * 100 + 100, 30}, kSlices[i]);
  }
  strip.SavePng(path.string());
  return path.string();
}

// Renders the whole host, so the button is seen together with what lies behind it, and reads the
// point (50, 15), the middle of a 100 by 30 slice.
ui::COLORREF Shown(Host& host, const ui::Window& button) {
  ui::Rect place = button.GetWindowRect();
  host.ScreenToClient(place);
  return ui::testing::Render(host).GetPixel(place.left + 50, place.top + 15);
}

TEST(PngButton, ShowsTheSliceOfItsStateAndLatchesTheCheckedLook) {
  HostWindow w;
  CPngButton button;
  ASSERT_TRUE(button.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 60, 60}, &w.host, 201));
  ASSERT_TRUE(button.LoadPng(SolidStrip()));
  // The button was created 50 by 50, so this size can only come from LoadPng.
  EXPECT_EQ(button.GetClientRect(), (ui::Rect{0, 0, 100, 30}));              // one slice, the remainder dropped
  EXPECT_EQ(button.GetWindowRect().left, w.host.GetWindowRect().left + 10);  // it stays where it was
  EXPECT_TRUE(button.GetExStyle() & ui::WS_EX_TRANSPARENT);
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kNormal]);

  ui::testing::Mouse(button, ui::WM_MOUSEMOVE, ui::Point{50, 15});
  // The hover look may come some time after the move, so the test waits for it instead of checking
  // at once.
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return button.IsHovering(); }));
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kHover]);

  ui::testing::Mouse(button, ui::WM_LBUTTONDOWN, ui::Point{50, 15});
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kPressed]);
  ui::testing::Mouse(button, ui::WM_LBUTTONUP, ui::Point{50, 15});
  EXPECT_EQ(w.host.clicks, std::vector<int>{201});
  // The release does not end the hovering, as the mouse has not left the button, so the look goes
  // back to hover and not to normal.
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kHover]);

  // Checked and hovering: the pressed slice; checked and disabled: the disabled one.
  button.SetCheck(true);
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kPressed]);
  // Sent directly, so the test does not depend on where the real mouse is.
  button.SendMessage(ui::WM_MOUSELEAVE);
  EXPECT_FALSE(button.IsHovering());
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kPressed]);  // latched
  button.EnableWindow(false);
  // Disabled wins over checked. The check is still set at this point and is taken back only below.
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kDisabled]);
  button.EnableWindow(true);
  button.SetCheck(false);
  EXPECT_EQ(Shown(w.host, button), kSlices[CPngButton::kNormal]);
  std::filesystem::remove(SolidStrip());
}

TEST(PngButton, ClearPixelsShowTheParentAndAMissingPictureLeavesNoButton) {
  HostWindow w;
  CPngButton button;
  ASSERT_TRUE(button.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 60, 60}, &w.host, 202));
  const std::string file = ui::SkinPath("screen_split\\win4.png").string();
  ASSERT_TRUE(button.LoadPng(file));
  const ui::Bitmap strip = ui::Bitmap::Load(file);
  EXPECT_EQ(button.SliceWidth(), strip.Width() / 4);
  // A clear pixel of the first slice shows the host's ground; an opaque one the picture.
  ui::Point clear{-1, -1}, opaque{-1, -1};
  for (int y = 0; y < strip.Height(); ++y) {
    // Stays within the first slice, because the button is in its normal state and shows only that
    // one.
    for (int x = 0; x < button.SliceWidth(); ++x) {
      // Only fully clear and fully opaque pixels are taken. Anything in between would be a mix of
      // picture and ground and match neither expected colour.
      if (strip.GetAlpha(x, y) == 0 && clear.x < 0) clear = ui::Point{x, y};
      if (strip.GetAlpha(x, y) == 255 && opaque.x < 0) opaque = ui::Point{x, y};
    }
  }
  // Stops the test if the picture has no such pixel, since the coordinates would still be -1
  // below.
  ASSERT_GE(clear.x, 0);
  ASSERT_GE(opaque.x, 0);
  const ui::Bitmap shown = ui::testing::Render(w.host);
  // The button stands at (10, 10) in the host, hence the 10 added to the coordinates within the
  // slice.
  EXPECT_EQ(shown.GetPixel(10 + clear.x, 10 + clear.y), kGround);
  EXPECT_EQ(shown.GetPixel(10 + opaque.x, 10 + opaque.y), strip.GetPixel(opaque.x, opaque.y));

  CPngButton missing;
  ASSERT_TRUE(missing.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {100, 10, 150, 60}, &w.host, 203));
  EXPECT_FALSE(missing.LoadPng(ui::SkinPath("screen_split\\no_such.png").string()));
  // The failed load shrinks the button from 50 by 50 to nothing, so it takes up no space in the
  // window.
  EXPECT_EQ(missing.GetClientRect(), (ui::Rect{0, 0, 0, 0}));
}

TEST(PngButton, TwoQuickClicksAreTwoClicks) {
  HostWindow w;
  CPngButton button;
  ASSERT_TRUE(button.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 60, 60}, &w.host, 204));
  button.LoadPng(SolidStrip());
  ui::testing::DoubleClickAt(button, ui::Point{20, 10});
  // The second press of the pair arrives as a double click message, and the button has to count it
  // as a press of its own to report its id twice.
  EXPECT_EQ(w.host.clicks, (std::vector<int>{204, 204}));
  std::filesystem::remove(SolidStrip());
}

TEST(PngButton, TheTooltipIsMadeOnceAndItsToolAddedOnce) {
  HostWindow w;
  CPngButton button;
  ASSERT_TRUE(button.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 60, 60}, &w.host, 205));
  // A null text makes the tip window and activates it but adds no tool. The tool comes with the
  // first real text.
  button.SetTooltip(nullptr);
  EXPECT_TRUE(button.HasTooltip());
  EXPECT_TRUE(button.IsTooltipActive());
  EXPECT_FALSE(button.TooltipHasTool());
  button.SetTooltip("Play");
  EXPECT_TRUE(button.TooltipHasTool());
  EXPECT_EQ(button.TooltipText(), "Play");
  button.SetTooltip("Pause", false);
  // The new text is stored even though the same call switches the tip off.
  EXPECT_EQ(button.TooltipText(), "Pause");
  EXPECT_FALSE(button.IsTooltipActive());
}

// Grey tones, so that caption colours stand out on any of them.
struct Pictures {
  // The four tones run from 60 to 170, so none counts as brighter than 200, and of the four only
  // the normal one is darker than 100.
  ui::Bitmap normal = ui::Bitmap::Create(80, 30, ui::RGB(60, 60, 60));
  ui::Bitmap pressed = ui::Bitmap::Create(80, 30, ui::RGB(128, 128, 128));
  ui::Bitmap hover = ui::Bitmap::Create(80, 30, ui::RGB(150, 150, 150));
  ui::Bitmap disabled = ui::Bitmap::Create(80, 30, ui::RGB(170, 170, 170));
};

// The button's client area as it shows.
ui::Bitmap ButtonPicture(Host& host, const ui::Window& button) {
  ui::Rect place = button.GetWindowRect();
  host.ScreenToClient(place);
  const ui::Bitmap all = ui::testing::Render(host);
  ui::Bitmap part = ui::Bitmap::Create(place.Width(), place.Height());
  for (int y = 0; y < place.Height(); ++y)
    for (int x = 0; x < place.Width(); ++x) part.SetPixel(x, y, all.GetPixel(place.left + x, place.top + y));
  return part;
}

// Pixels of the caption area (the middle of the button) brighter or darker than a level.
int Brighter(const ui::Bitmap& picture, int level) {
  int count = 0;
  for (int y = 5; y < picture.Height() - 5; ++y)
    for (int x = 5; x < picture.Width() - 5; ++x) count += ui::GetRValue(picture.GetPixel(x, y)) > level;
  return count;
}
int Darker(const ui::Bitmap& picture, int level) {
  int count = 0;
  for (int y = 5; y < picture.Height() - 5; ++y)
    for (int x = 5; x < picture.Width() - 5; ++x) count += ui::GetRValue(picture.GetPixel(x, y)) < level;
  return count;
}

TEST(BitButtonNL, ChoosesItsBitmapByStateAndCheckedBeatsHover) {
  HostWindow w;
  Pictures p;
  CBitButtonNL button;
  ASSERT_TRUE(button.Create("设备", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 110, 50}, &w.host, 301));
  EXPECT_EQ(button.GetButtonStyle(), ui::BS_OWNERDRAW);
  ASSERT_EQ(button.SetBitmaps(p.normal, p.pressed, p.hover, p.disabled), 1);
  // Setting the bitmaps leaves the size alone. This call takes it from 100 by 40 down to the
  // bitmap's 80 by 30.
  button.SizeToBitmap();
  EXPECT_EQ(button.GetClientRect(), (ui::Rect{0, 0, 80, 30}));
  EXPECT_EQ(ButtonPicture(w.host, button).GetPixel(40, 15), ui::RGB(60, 60, 60));

  ui::testing::Mouse(button, ui::WM_MOUSEMOVE, ui::Point{40, 15});
  // No waiting here: unlike CPngButton, this button is expected to hover as soon as the mouse
  // moves over it.
  ASSERT_TRUE(button.IsHovering());
  EXPECT_EQ(ButtonPicture(w.host, button).GetPixel(40, 15), ui::RGB(150, 150, 150));

  // Checked and hovering: the pressed bitmap, the caption in the hover colour.
  button.SetColors(ui::RGB(0, 0, 0), ui::RGB(0, 0, 0), ui::RGB(255, 255, 255));
  button.SetShowText(true);
  button.SetCheck(true);
  ui::Bitmap shown = ButtonPicture(w.host, button);
  // A point close to the corner, where the caption does not reach, so it shows the bitmap itself.
  EXPECT_EQ(shown.GetPixel(2, 2), ui::RGB(128, 128, 128));
  // Only a minimum is asked for, because the exact number of pixels depends on how the font draws
  // the characters.
  EXPECT_GT(Brighter(shown, 200), 10);
  EXPECT_EQ(Darker(shown, 100), 0);

  button.SendMessage(ui::WM_MOUSELEAVE);
  EXPECT_FALSE(button.IsHovering());
  shown = ButtonPicture(w.host, button);
  EXPECT_EQ(Brighter(shown, 200), 0);  // the normal colour now
  EXPECT_GT(Darker(shown, 100), 10);

  button.SetCheck(false);
  button.EnableWindow(false);
  EXPECT_EQ(ButtonPicture(w.host, button).GetPixel(2, 2), ui::RGB(170, 170, 170));
}

TEST(BitButtonNL, PressedWithoutAPressedBitmapMovesTheNormalOneAndDisabledGreysIt) {
  HostWindow w;
  Pictures p;
  CBitButtonNL button;
  ASSERT_TRUE(button.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 90, 40}, &w.host, 302));
  // Only the normal bitmap is given, so the pressed and the disabled looks both have to be made
  // from it.
  button.SetBitmaps(p.normal);
  ui::testing::Mouse(button, ui::WM_LBUTTONDOWN, ui::Point{40, 15});
  ui::Bitmap shown = ButtonPicture(w.host, button);
  // The button is exactly as large as the bitmap, so moving it by one pixel bares the first row
  // and column.
  EXPECT_EQ(shown.GetPixel(0, 0), kGround);  // moved one pixel right and down
  EXPECT_EQ(shown.GetPixel(1, 1), ui::RGB(60, 60, 60));
  ui::testing::Mouse(button, ui::WM_LBUTTONUP, ui::Point{40, 15});
  EXPECT_EQ(w.host.clicks, std::vector<int>{302});
  EXPECT_EQ(ButtonPicture(w.host, button).GetPixel(0, 0), ui::RGB(60, 60, 60));

  // Disabled with only a normal bitmap: drawn greyed (its dark pixels in the shadow colour).
  button.EnableWindow(false);
  shown = ButtonPicture(w.host, button);
  EXPECT_EQ(shown.GetPixel(40, 15), ui::GetSysColor(ui::COLOR_BTNSHADOW));
  // The embossed caption: a highlight copy one pixel down and right under the shadow-coloured one.
  button.SetWindowText("禁用");
  button.SetShowText(true);
  shown = ButtonPicture(w.host, button);
  // The bright pixels are those of the highlight copy, as the greyed bitmap and the caption itself
  // are in the shadow colour.
  EXPECT_GT(Brighter(shown, 200), 5);
  button.SetEmbossDisabled(false);
  button.SetColors(ui::RGB(0, 0, 0), ui::RGB(0, 0, 0), ui::RGB(0, 0, 0));
  shown = ButtonPicture(w.host, button);
  // Without embossing there is no highlight copy, and the caption is drawn in the plain colours,
  // all black here.
  EXPECT_EQ(Brighter(shown, 200), 0);
  EXPECT_GT(Darker(shown, 60), 5);
}

TEST(BitButtonNL, BitmapsFromResourcesAndTheCaptionFont) {
  HostWindow w;
  CBitButtonNL button;
  ASSERT_TRUE(button.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 10, 20, 20}, &w.host, 303));
  EXPECT_EQ(button.LoadBitmaps(art::res::kBitmapTab, art::res::kBitmapTabChecked), 1);
  button.SizeToBitmap();
  // The expected size is looked up in the art manifest, so the test still holds if the tab picture
  // is replaced by one of another size.
  const art::ArtEntry* tab = art::FindArtResource(art::res::kBitmapTab);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(button.GetClientRect(), (ui::Rect{0, 0, tab->Width(), tab->height}));
  // Without a normal bitmap the others are not kept and the size stays.
  button.SetBitmaps(ui::Bitmap(), ui::Bitmap::Create(5, 5));
  button.SizeToBitmap();
  // If the 5 by 5 bitmap had been kept and used, the width would now be 5.
  EXPECT_EQ(button.GetClientRect().Width(), tab->Width());
  // Each setter returns the button, which is what allows the calls to be chained.
  button.SetFontName("宋体").SetFontBold(true).SetFontSize(12);
  EXPECT_EQ(button.GetFontDescription().weight, ui::FW_BOLD);
  EXPECT_EQ(button.GetFontDescription().faceName, "宋体");
  // Font::Point takes tenths of a point, so the size of 12 set above corresponds to 120 here.
  EXPECT_EQ(button.GetFontDescription().height, ui::Font::Point(120, "宋体").Describe().height);
}

// The strips of the skin: each PNG button in its four looks (normal, hover,
// checked, disabled), and the captioned bitmap buttons.
TEST(ButtonShots, TheButtonStrips) {
  std::vector<std::string> pngs;
  for (const art::ArtEntry& entry : art::ArtManifest()) {
    if (entry.kind == art::ArtKind::Png && entry.states == 4) pngs.emplace_back(art::SkinFile(entry));
  }
  // Guards against a manifest that yields few or no pictures, with which the loops below would
  // pass without showing much.
  ASSERT_GT(pngs.size(), 20u);
  Host host;
  // Four columns, one for each look, 130 pixels apart, plus a margin: 540 pixels in all.
  const int width = 4 * 130 + 20;
  int height = 10;
  for (const std::string& file : pngs) {
    const art::ArtEntry* entry = art::FindSkinArt(file);
    // The same step as in the drawing loop below. The two have to agree, or the lower rows would
    // fall outside the window.
    height += entry->height + 8;
  }
  // Room for two more rows of 40 pixels, one for the tabs and one for the title bar.
  height += 2 * 40 + 10;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, width, height}, nullptr));
  std::vector<std::unique_ptr<CPngButton>> buttons;
  int y = 10;
  int id = 400;
  for (const std::string& file : pngs) {
    const art::ArtEntry* entry = art::FindSkinArt(file);
    for (int state = 0; state < 4; ++state) {
      auto button = std::make_unique<CPngButton>();
      // The 10 by 10 size is only a start, as LoadPng fits the button to its slice.
      ASSERT_TRUE(button->Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10 + state * 130, y, 20 + state * 130, y + 10},
                                 &host, ++id));
      ASSERT_TRUE(button->LoadPng(ui::SkinPath(file).string())) << file;
      // The toolbar's page buttons and the PTZ plate carry their captions.
      if (file.starts_with("Toolbar\\")) {
        // Looked up with at(), which throws for an unknown name. A new four-state picture in the
        // Toolbar folder therefore needs a caption here.
        static const std::map<std::string, const char*> kPages = {{"Toolbar\\preview.png", "预览"},
                                                                  {"Toolbar\\playback.png", "回放"},
                                                                  {"Toolbar\\map.png", "电子地图"},
                                                                  {"Toolbar\\controlpanel.png", "控制面板"}};
        button->SetCaption(44, 0, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE, kPages.at(file),
                           ui::RGB(255, 255, 255), 16);
      } else if (file == "ptz\\buttonBK.png") {
        button->SetCaption(0, 0, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE, "预置点", ui::RGB(255, 255, 255),
                           14);
      }
      // Each look is forced directly, without a mouse, so all four can stand side by side in one
      // picture. State 0 is left as it was created.
      if (state == 1) button->SendMessage(ui::WM_MOUSEHOVER);
      if (state == 2) button->SetCheck(true);
      if (state == 3) button->EnableWindow(false);
      // The vector keeps the buttons alive until the picture has been taken.
      buttons.push_back(std::move(button));
    }
    y += entry->height + 8;
  }
  std::vector<std::unique_ptr<CBitButtonNL>> tabs;
  const char* captions[] = {"设备列表", "云设备", "电子地图"};
  for (int i = 0; i < 3; ++i) {
    auto tab = std::make_unique<CBitButtonNL>();
    ASSERT_TRUE(
        tab->Create(captions[i], ui::WS_CHILD | ui::WS_VISIBLE, {10 + i * 115, y, 20 + i * 115, y + 10}, &host, ++id));
    tab->LoadBitmaps(art::res::kBitmapTab, art::res::kBitmapTabChecked);
    tab->SizeToBitmap();
    tab->SetColors(ui::RGB(255, 255, 255), ui::RGB(255, 255, 255), ui::RGB(255, 255, 0));
    tab->SetFontName("宋体").SetFontSize(10).SetShowText(true);
    // The first tab is checked, so both tab bitmaps appear in the picture.
    tab->SetCheck(i == 0);
    tabs.push_back(std::move(tab));
  }
  y += 40;
  auto title = std::make_unique<CBitButtonNL>();
  ASSERT_TRUE(title->Create("云台控制", ui::WS_CHILD | ui::WS_VISIBLE, {10, y, 20, y + 10}, &host, ++id));
  title->LoadBitmaps(art::res::kBitmapTitleBar);
  title->SizeToBitmap();
  title->SetColors(ui::RGB(255, 255, 255), ui::RGB(255, 255, 255), ui::RGB(255, 255, 0));
  title->SetTextShadow(true, 1, 1).SetShadowColor(ui::RGB(0, 0, 0)).SetShowText(true);
  // The title bar joins the tabs so that it lives as long as they do and its place is checked
  // along with theirs.
  tabs.push_back(std::move(title));
  const std::string path = ui::testing::SavePng(host, "button_strips");
  std::vector<ui::Rect> captioned;  // the places of the captioned bitmap buttons
  for (const auto& tab : tabs) captioned.push_back(ui::testing::PlaceInShot(host, *tab));
  // ShotProblems returns its findings as text, so a failure prints what is wrong, and an empty
  // text means that it found nothing.
  EXPECT_EQ(ui::testing::ShotProblems(path, captioned), "");
}

}  // namespace buttons_test_cpp
}  // namespace
