// A sample dialog from a template, rendered in Chinese and English to PNG
// files under the build folder for people to look at; Chinese must come out
// in the CJK face, not as empty boxes.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

const ui::DialogTemplate kSample{165, "IDD_DLG_DEVICEINFO", {0, 0, 209, 120}, "宋体", 9,
    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::DS_MODALFRAME, 0, "设备属性", {
      {ui::ControlKind::GroupBox, 1000, "IDC_GROUP", {5, 3, 199, 84}, "设备"},
      {ui::ControlKind::Static, 1225, "IDC_STATIC_NAME", {13, 18, 48, 8}, "设备名称"},
      {ui::ControlKind::Edit, 1157, "", {59, 17, 137, 14}, ""},
      {ui::ControlKind::Static, 1226, "IDC_STATIC_IP", {13, 37, 48, 8}, "设备IP"},
      {ui::ControlKind::IpAddress, 1161, "", {59, 36, 137, 14}, ""},
      {ui::ControlKind::Static, 1256, "IDC_STATIC_LOGINPSW", {13, 56, 48, 8}, "密  码"},
      {ui::ControlKind::Edit, 1138, "", {59, 55, 137, 14}, "", ui::ES_PASSWORD},
      {ui::ControlKind::CheckBox, 1107, "IDC_CHECK_REMEMBER", {13, 72, 120, 10}, "记住密码"},
      {ui::ControlKind::DefPushButton, ui::IDOK, "IDOK", {97, 96, 50, 14}, "确定"},
      {ui::ControlKind::PushButton, ui::IDCANCEL, "IDCANCEL", {152, 96, 50, 14}, "取消"},
    }};

std::optional<std::string> English(std::string_view, std::string_view key) {
  if (key == "TITLE") return "Device Property";
  if (key == "IDC_GROUP") return "Device";
  if (key == "IDC_STATIC_NAME") return "Name";
  if (key == "IDC_STATIC_IP") return "Device IP";
  if (key == "IDC_STATIC_LOGINPSW") return "Password";
  if (key == "IDC_CHECK_REMEMBER") return "Remember password";
  if (key == "IDOK") return "OK";
  if (key == "IDCANCEL") return "Cancel";
  return std::nullopt;
}

// The glyph of a character against the font's missing-character box: a CJK
// glyph drawn in the CJK face differs from the box.
ui::Bitmap Glyph(const std::string& text, const std::string& face) {
  ui::Bitmap canvas = ui::Bitmap::Create(24, 24, ui::RGB(255, 255, 255));
  ui::MemoryDc dc(canvas);
  dc.SelectFont(ui::Font::Create(-16, 0, ui::FW_NORMAL, false, false, face));
  dc.SetBkMode(ui::TRANSPARENT);
  dc.TextOut(2, 2, text);
  return canvas;
}

int Difference(const ui::Bitmap& a, const ui::Bitmap& b) {
  int differ = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) differ += a.GetPixel(x, y) != b.GetPixel(x, y);
  return differ;
}

int Ink(const ui::Bitmap& a) {
  int ink = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) ink += a.GetPixel(x, y) != ui::RGB(255, 255, 255);
  return ink;
}

TEST(Screenshots, SampleDialogInChineseAndEnglish) {
  ui::Dialog chinese(kSample);
  ASSERT_TRUE(chinese.Create());
  chinese.SetDlgItemText(1157, "前门摄像机");
  chinese.ShowWindow(ui::SW_SHOW);
  const std::string zh = ui::testing::SavePng(chinese, "device_property_zh");
  ui::Dialog english(kSample);
  ASSERT_TRUE(english.Create());
  english.ApplyLanguageTexts(English);
  english.SetDlgItemText(1157, "Front door");
  english.ShowWindow(ui::SW_SHOW);
  const std::string en = ui::testing::SavePng(english, "device_property_en");
  // Each shows its labels, its check box and its buttons with their texts.
  for (auto [dialog, path] : {std::pair{&chinese, zh}, std::pair{&english, en}}) {
    std::vector<ui::Rect> texts;
    for (int id : {1225, 1226, 1256, 1107, ui::IDOK, ui::IDCANCEL, 1157}) {
      texts.push_back(ui::testing::PlaceInShot(*dialog, *dialog->GetDlgItem(id)));
    }
    EXPECT_EQ(ui::testing::ShotProblems(path, texts), "");
    // The empty password box holds none, inside its frame.
    ui::Rect empty = ui::testing::PlaceInShot(*dialog, *dialog->GetDlgItem(1138));
    empty = ui::Rect{empty.left + 4, empty.top + 4, empty.right - 4, empty.bottom - 4};
    EXPECT_NE(ui::testing::ShotProblems(path, {empty}), "");
  }
  EXPECT_EQ(english.GetWindowText(), "Device Property");
}

TEST(Screenshots, ChineseRendersWithTheCjkFace) {
  EXPECT_EQ(ui::Font::Create(-16, 0, 400, false, false, "宋体").ActualFace(), "WenQuanYi Zen Hei");
  const ui::Bitmap box = Glyph("\xEF\xBF\xBF", "宋体");  // U+FFFF: no glyph anywhere
  for (const char* text : {"设", "备", "属"}) {
    const ui::Bitmap glyph = Glyph(text, "宋体");
    EXPECT_GT(Ink(glyph), 20) << text;
    EXPECT_GT(Difference(glyph, box), 20) << text;
  }
  EXPECT_GT(Difference(Glyph("设", "宋体"), Glyph("备", "宋体")), 20);
}

}  // namespace
