// Owner-drawn controls that take over a control of a dialog template
// (DDX_Control, as the program's dialogs attach them) get the same set-up as
// controls they create themselves: judged by the pixels they show.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/controls/BitButtonNL.h"
#include "client/controls/Label.h"
#include "client/controls/ListCtrlCl.h"
#include "client/controls/PngButton.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

constexpr ui::COLORREF kBitmapRed = ui::RGB(200, 0, 0);
constexpr ui::COLORREF kLabelBlue = ui::RGB(0, 0, 160);
constexpr ui::COLORREF kSliceGreen = ui::RGB(0, 170, 0);

enum : int { kBitButton = 1001, kPngButton = 1002, kLabel = 1003, kList = 1004 };

const ui::DialogTemplate kAttachTemplate{
    900, "IDD_ATTACH_SAMPLE", {0, 0, 220, 170}, "宋体", 9, ui::WS_POPUP | ui::WS_VISIBLE, 0, "",
    {
        {ui::ControlKind::PushButton, kBitButton, "", {5, 5, 60, 16}, "Push"},
        {ui::ControlKind::PushButton, kPngButton, "", {80, 5, 60, 16}, "Png"},
        {ui::ControlKind::Static, kLabel, "", {5, 30, 100, 16}, "Label"},
        {ui::ControlKind::ListView, kList, "", {5, 55, 200, 100}, ""},
    }};

// A strip of four slices 40 x 20: only the normal one (the first) is green.
std::string GreenFirstSlice(const std::filesystem::path& folder) {
  ui::Bitmap strip = ui::Bitmap::Create(160, 20, ui::RGB(90, 90, 90));
  {
    ui::MemoryDc dc(strip);
    dc.FillSolidRect(ui::Rect{0, 0, 40, 20}, kSliceGreen);
  }
  const std::string path = (folder / "slices.png").string();
  strip.SavePng(path);
  return path;
}

class AttachingDialog : public ui::Dialog {
 public:
  AttachingDialog() : ui::Dialog(kAttachTemplate) {
    MapCommand(kBitButton, [this] { clicks.push_back(kBitButton); });
    MapCommand(kPngButton, [this] { clicks.push_back(kPngButton); });
    MapNotify(ui::LVN_ITEMCHANGED, kList, [this](ui::NMHDR* header, ui::LRESULT*) {
      const auto* change = reinterpret_cast<const ui::NMLISTVIEW*>(header);
      if (change->uNewState & ui::LVIS_SELECTED) selections.push_back(change->iItem);
    });
  }

  void DoDataExchange(ui::DataExchange& dx) override {
    ui::DDX_Control(dx, kBitButton, bitButton);
    ui::DDX_Control(dx, kPngButton, pngButton);
    ui::DDX_Control(dx, kLabel, label);
    ui::DDX_Control(dx, kList, list);
  }

  CBitButtonNL bitButton;
  CPngButton pngButton;
  CLabel label;
  CListCtrlCl list;
  std::vector<int> clicks;
  std::vector<int> selections;
};

int BrightPixels(const ui::Bitmap& picture, const ui::Rect& area) {
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const ui::COLORREF c = picture.GetPixel(x, y);
      count += ui::GetRValue(c) > 200 && ui::GetGValue(c) > 200 && ui::GetBValue(c) > 200;
    }
  }
  return count;
}

ui::Point CentreOf(const ui::Window& dialog, const ui::Window& control) {
  ui::Rect place = control.GetWindowRect();
  dialog.ScreenToClient(place);
  return ui::Point{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
}

TEST(AttachedControls, DrawThemselvesAsCreatedOnes) {
  platform::sys::testing_support::TempDir scratch;
  AttachingDialog dialog;
  ASSERT_TRUE(dialog.Create());
  ASSERT_EQ(dialog.GetDlgItem(kBitButton), &dialog.bitButton);
  ASSERT_EQ(dialog.GetDlgItem(kList), &dialog.list);

  // The buttons are owner-drawn: their pictures, not the system's face.
  EXPECT_EQ(dialog.bitButton.GetButtonStyle(), ui::BS_OWNERDRAW);
  EXPECT_EQ(dialog.pngButton.GetButtonStyle(), ui::BS_OWNERDRAW);
  dialog.bitButton.SetBitmaps(ui::Bitmap::Create(90, 32, kBitmapRed));
  ASSERT_TRUE(dialog.pngButton.LoadPng(GreenFirstSlice(scratch.path())));
  EXPECT_EQ(dialog.pngButton.GetClientRect(), (ui::Rect{0, 0, 40, 20}));

  // The label keeps its template text and paints its own ground.
  EXPECT_EQ(dialog.label.GetText(), "Label");
  dialog.label.SetBkColor(kLabelBlue);
  dialog.label.SetTextColor(ui::RGB(255, 255, 255));

  // The list has its owner-drawn rows and its own header.
  EXPECT_TRUE(dialog.list.GetStyle() & ui::LVS_OWNERDRAWFIXED);
  dialog.list.SetHeaderBkColor(171, 199, 235, 8);
  dialog.list.InsertColumn(0, "名称", ui::LVCFMT_LEFT, 200);
  dialog.list.SetRowHeight(23);
  dialog.list.InsertItem(0, "20240501_080000.avi");

  const ui::Bitmap shown = ui::testing::Render(dialog);
  EXPECT_EQ(shown.GetPixel(CentreOf(dialog, dialog.bitButton).x, CentreOf(dialog, dialog.bitButton).y), kBitmapRed);
  EXPECT_EQ(shown.GetPixel(CentreOf(dialog, dialog.pngButton).x, CentreOf(dialog, dialog.pngButton).y), kSliceGreen);

  ui::Rect labelPlace = dialog.label.GetWindowRect();
  dialog.ScreenToClient(labelPlace);
  EXPECT_EQ(shown.GetPixel(labelPlace.left + 2, labelPlace.top + 2), kLabelBlue);
  EXPECT_GT(BrightPixels(shown, labelPlace), 10);  // its white text

  ASSERT_GT(dialog.list.GetHeaderHeight(), 10);  // shown without a height factor of its own
  ui::Rect listPlace = dialog.list.GetWindowRect();
  dialog.ScreenToClient(listPlace);
  int gradientTop = -1;  // the header's first row, inside the list's frame
  for (int y = listPlace.top; y < listPlace.top + 4 && gradientTop < 0; ++y) {
    if (shown.GetPixel(listPlace.right - 20, y) == ui::RGB(171, 199, 235)) gradientTop = y;
  }
  ASSERT_GE(gradientTop, 0);
  EXPECT_EQ(shown.GetPixel(listPlace.right - 20, gradientTop + 1), ui::RGB(163, 191, 227));  // one step down
  ui::Rect row;
  ASSERT_TRUE(dialog.list.GetItemRect(0, row, ui::LVIR_BOUNDS));
  EXPECT_EQ(row.Height(), 23);

  // The dialog hears them as the controls they are now, once each.
  ui::testing::ClickAt(dialog.bitButton, ui::Point{10, 10});
  ui::testing::ClickAt(dialog.pngButton, ui::Point{10, 10});
  ui::testing::ClickAt(dialog.list, ui::Point{row.left + 20, row.top + 5});
  ui::testing::Pump();
  EXPECT_EQ(dialog.clicks, (std::vector<int>{kBitButton, kPngButton}));
  EXPECT_EQ(dialog.selections, std::vector<int>{0});
  dialog.DestroyWindow();
}

}  // namespace
