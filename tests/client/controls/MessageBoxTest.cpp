// MyMessageBox: the buttons, captions, places and results of each mode, the
// framework's message-box hook and the database's errors; screenshots of
// every mode in Chinese and English.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "client/controls/MessageBoxHooks.h"
#include "client/controls/MyMessageBox.h"
#include "client/devices/model/DbFunctions.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"

namespace {

using controls_test::LanguageFile;

struct Shown {
  bool visible = false;
  std::string caption;
  ui::Rect place;
};

// What the box shows: each of its three buttons, and the box's client width.
struct BoxLook {
  Shown ok, cancel, no;
  int width = 0;
  std::string title;
  std::string text;
};

Shown Look(ui::Dialog& box, int id) {
  Shown shown;
  ui::Window* button = box.GetDlgItem(id);
  if (button == nullptr) return shown;
  shown.visible = (button->GetStyle() & ui::WS_VISIBLE) != 0;
  shown.caption = button->GetWindowText();
  shown.place = button->GetWindowRect();
  box.ScreenToClient(shown.place);
  return shown;
}

// Shows a box, reads it while it is up, then presses `press` (0: Esc, -1: the close box).
int ShowAndPress(int mode, int press, BoxLook* look = nullptr, const std::string& shot = {}) {
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& box) {
    if (look != nullptr) {
      look->ok = Look(box, ui::IDOK);
      look->cancel = Look(box, ui::IDCANCEL);
      look->no = Look(box, IDC_MSGBOX_NO);
      look->width = box.GetClientRect().Width();
      look->title = box.GetWindowText();
      look->text = box.GetDlgItemText(IDC_MSGBOX_TEXT);
    }
    if (!shot.empty()) {
      controls_test::SaveShot(controls_test::WithTitleBar(ui::testing::Render(box), box.GetWindowText()), shot);
    }
    if (press == 0) {
      ui::testing::Key(box, ui::VK_ESCAPE);
    } else if (press == -1) {
      ui::testing::CloseBox(box);
    } else {
      ui::testing::Click(box, press);
    }
  });
  MyMessageBox box("Delete the selected device?", "Tips", mode);
  const int result = box.DoModal();
  EXPECT_EQ(script.Runs().size(), 1u);
  EXPECT_EQ(script.Runs().front().templateId, IDD_MYMESSAGEBOX);
  return result;
}

class MyMessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageBoxLanguage(&english_); }
  void TearDown() override { SetMessageBoxLanguage(nullptr); }
  CIniFile english_ = LanguageFile("lang\\Lang_EN.ini");
};

// The template's buttons are 58 pixels wide in a client 343 wide.
TEST_F(MyMessageBoxTest, EachModeShowsItsButtonsCentredWithThirtyPixelGaps) {
  BoxLook look;
  EXPECT_EQ(ShowAndPress(ui::MB_MODE_OK, ui::IDOK, &look), ui::IDOK);
  EXPECT_EQ(look.width, 343);
  EXPECT_EQ(look.title, "Tips");
  EXPECT_EQ(look.text, "Delete the selected device?");
  EXPECT_TRUE(look.ok.visible);
  EXPECT_FALSE(look.cancel.visible);
  EXPECT_FALSE(look.no.visible);
  EXPECT_EQ(look.ok.caption, "OK");
  EXPECT_EQ(look.ok.place.Width(), 58);
  EXPECT_EQ(look.ok.place.left, (343 - 58) / 2);

  struct Case {
    int mode;
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{ui::MB_MODE_OKCANCEL, "OK", "Cancel"}, Case{ui::MB_MODE_YESNO, "Yes", "No"}}) {
    SCOPED_TRACE(c.mode);
    ShowAndPress(c.mode, ui::IDOK, &look);
    EXPECT_TRUE(look.ok.visible);
    EXPECT_TRUE(look.cancel.visible);
    EXPECT_FALSE(look.no.visible);
    EXPECT_EQ(look.ok.caption, c.first);
    EXPECT_EQ(look.cancel.caption, c.second);
    EXPECT_EQ(look.ok.place.left, (343 - 58 - 58 - 30) / 2);
    EXPECT_EQ(look.cancel.place.left - look.ok.place.right, 30);
    EXPECT_EQ(look.cancel.place.top, look.ok.place.top);
  }

  ShowAndPress(ui::MB_MODE_YESNOCANCEL, ui::IDOK, &look);
  EXPECT_TRUE(look.ok.visible && look.no.visible && look.cancel.visible);
  EXPECT_EQ(look.ok.caption, "Yes");
  EXPECT_EQ(look.no.caption, "No");
  EXPECT_EQ(look.cancel.caption, "Cancel");
  // Yes, No, Cancel from the left, equal widths, two gaps of 30, centred.
  EXPECT_EQ(look.ok.place.left, (343 - 3 * 58 - 60) / 2);
  EXPECT_EQ(look.no.place.left - look.ok.place.right, 30);
  EXPECT_EQ(look.cancel.place.left - look.no.place.right, 30);
  EXPECT_EQ(look.no.place.Width(), look.cancel.place.Width());
  EXPECT_EQ(look.no.place.top, look.cancel.place.top);

  // An unlisted mode keeps the template's places: 46 and 96 dialog units.
  ShowAndPress(2, ui::IDOK, &look);
  EXPECT_TRUE(look.ok.visible && look.cancel.visible);
  EXPECT_FALSE(look.no.visible);
  EXPECT_EQ(look.ok.caption, "OK");
  EXPECT_EQ(look.cancel.caption, "Cancel");
  EXPECT_EQ(look.ok.place.left, 81);
  EXPECT_EQ(look.cancel.place.left, 168);
}

// A text with a word wider than the box (a file's path) is broken inside the
// box, its start and its end in sight, and the box grows to hold the lines:
// no ink at the text's left and right edges, none cut at its bottom, and the
// button below the text. A short text keeps the template's place.
TEST_F(MyMessageBoxTest, ALongPathIsBrokenInsideTheBoxWhichGrowsToHoldIt) {
  const std::string path =
      "/work/wt/a-rather-long-folder-name/build/release/run-home-of-the-operator/configuration/Help.pdf";
  // The Help button's box in each language, and a short text.
  const struct {
    const char* file;
    const char* tag;
  } languages[] = {{"lang\\Lang_CN.ini", "zh"}, {"lang\\Lang_EN.ini", "en"}, {"lang\\Lang_Portuguese.ini", "pt"}};
  std::vector<std::pair<std::string, std::string>> cases;  // text, shot
  for (const auto& language : languages) {
    const CIniFile file = LanguageFile(language.file);
    cases.emplace_back(file.GetString("MSG_STRING", "IDS_HELP_MISSING") + "\n" + path,
                       std::string("message_box_long_path_") + language.tag);
  }
  cases.emplace_back("Tips", "message_box_short_en");
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    ui::testing::ModalScript script;
    ui::Rect label, ok, client;
    ui::Bitmap shot;
    script.Answer(ui::IDCANCEL, [&](ui::Dialog& box) {
      label = Look(box, IDC_MSGBOX_TEXT).place;
      ok = Look(box, ui::IDOK).place;
      client = box.GetClientRect();
      shot = ui::testing::Render(box);
      controls_test::SaveShot(controls_test::WithTitleBar(shot, box.GetWindowText()), name);
    });
    MyMessageBox box(text, "Tips", ui::MB_MODE_OK);
    box.DoModal();
    ASSERT_FALSE(label.IsEmpty());
    // The ink of the text: its left and right ends, and its lines as bands
    // of rows with ink (first row, height).
    const ui::COLORREF ground = shot.GetPixel(label.left + 1, label.top);
    int inkLeft = client.right, inkRight = -1;
    std::vector<std::pair<int, int>> lines;
    for (int y = label.top; y < label.bottom; ++y) {
      bool ink = false;
      for (int x = label.left; x < label.right; ++x) {
        if (shot.GetPixel(x, y) == ground) continue;
        ink = true;
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
      if (!ink) continue;
      if (!lines.empty() && lines.back().first + lines.back().second == y) {
        ++lines.back().second;
      } else {
        lines.emplace_back(y, 1);
      }
    }
    ASSERT_GE(inkRight, 0) << "no text drawn";
    EXPECT_GT(inkLeft, label.left) << "the text runs into the left edge";
    EXPECT_LT(inkRight, label.right - 1) << "the text runs into the right edge";
    if (text.size() > 10) {
      // The message and the path in two lines of their own, its last line
      // as tall as the one above it: not cut at the bottom.
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_GE(lines[2].second, lines[1].second) << "the last line is cut";
    }
    EXPECT_LE(label.bottom, ok.top);
    EXPECT_LT(ok.bottom, client.bottom);
    if (text == "Tips") {
      const ui::Rect templatePlace =
          ui::DluToPixels(MyMessageBoxTemplate().controls[2].place, ui::DialogBaseUnits("Microsoft Sans Serif", 9));
      EXPECT_EQ(label.Height(), templatePlace.Height());
    }
  }
}

TEST_F(MyMessageBoxTest, EachButtonEscAndTheCloseBoxGiveTheirResult) {
  struct Case {
    int mode;
    int press;
    int result;
  };
  const Case cases[] = {
      {ui::MB_MODE_OK, ui::IDOK, ui::IDOK},
      {ui::MB_MODE_OK, 0, ui::IDCANCEL},
      {ui::MB_MODE_OK, -1, ui::IDCANCEL},
      {ui::MB_MODE_OKCANCEL, ui::IDOK, ui::IDOK},
      {ui::MB_MODE_OKCANCEL, ui::IDCANCEL, ui::IDCANCEL},
      {ui::MB_MODE_YESNOCANCEL, ui::IDOK, ui::IDOK},
      {ui::MB_MODE_YESNOCANCEL, IDC_MSGBOX_NO, ui::IDNO},
      {ui::MB_MODE_YESNOCANCEL, ui::IDCANCEL, ui::IDCANCEL},
      {ui::MB_MODE_YESNOCANCEL, 0, ui::IDCANCEL},
      {ui::MB_MODE_YESNO, ui::IDOK, ui::IDOK},
      {ui::MB_MODE_YESNO, ui::IDCANCEL, ui::IDCANCEL},  // No is Cancel: 2, as Esc
      {ui::MB_MODE_YESNO, 0, ui::IDCANCEL},
      {ui::MB_MODE_YESNO, -1, ui::IDCANCEL},
      {7, ui::IDCANCEL, ui::IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " press " << c.press);
    EXPECT_EQ(ShowAndPress(c.mode, c.press), c.result);
  }
}

TEST_F(MyMessageBoxTest, WithoutLanguageTheButtonsHaveNoCaptionsAndStillAnswer) {
  SetMessageBoxLanguage(nullptr);
  BoxLook look;
  EXPECT_EQ(ShowAndPress(ui::MB_MODE_YESNOCANCEL, IDC_MSGBOX_NO, &look), ui::IDNO);
  EXPECT_EQ(look.ok.caption, "");
  EXPECT_EQ(look.no.caption, "");
}

// Every language file captions the box's buttons.
TEST(MessageBoxTexts, EveryLanguageFileHasTheBoxTexts) {
  for (const char* file : {"lang\\Lang_CN.ini", "lang\\Lang_EN.ini", "lang\\Lang_Portuguese.ini"}) {
    const CIniFile language = LanguageFile(file);
    for (const char* key : {"MB_CAPTION_TIPS", "MB_OK", "MB_CANCEL", "MB_YES", "MB_NO"}) {
      EXPECT_FALSE(language.GetString("SYS_STRING", key).empty()) << file << " " << key;
    }
  }
}

class MessageBoxHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallMessageBoxHooks(chinese_); }
  void TearDown() override {
    RemoveMessageBoxHooks();
    AppDatabase().Close();
  }
  CIniFile chinese_ = LanguageFile("lang\\Lang_CN.ini");
};

TEST_F(MessageBoxHooksTest, TheFrameworksMessageBoxShowsInMyMessageBox) {
  ui::testing::ModalScript script;
  std::string no;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& box) {
    no = box.GetDlgItemText(IDC_MSGBOX_NO);
    ui::testing::Click(box, IDC_MSGBOX_NO);
  });
  EXPECT_EQ(ui::MessageBox("保存修改吗?", "提示", ui::MB_MODE_YESNOCANCEL), ui::IDNO);
  ASSERT_EQ(script.Runs().size(), 1u);
  EXPECT_EQ(script.Runs()[0].templateId, IDD_MYMESSAGEBOX);
  EXPECT_EQ(script.Runs()[0].caption, "提示");
  EXPECT_EQ(no, "否");
}

// A box asked for without a caption (the data exchange's own messages) shows
// the program's caption, not an empty one.
TEST_F(MessageBoxHooksTest, ABoxWithoutACaptionShowsTheTipsCaption) {
  ui::testing::ModalScript script;
  std::string shown;
  script.Answer(ui::IDOK, [&](ui::Dialog& box) { shown = box.GetWindowText(); });
  EXPECT_EQ(ui::MessageBox(ui::kParseIntMessage, "", ui::MB_MODE_OK), ui::IDOK);
  EXPECT_EQ(shown, "提示");
}

// On the user-interface thread the error is shown before the statement's
// call returns; on another thread it is posted and the thread goes on.
TEST_F(MessageBoxHooksTest, DatabaseErrorsShowOnTheUserInterfaceThreadWithoutBlockingOthers) {
  ui::testing::MessageBoxScript boxes;
  EXPECT_FALSE(DbExecute("SELECT 1"));  // the connection is not open
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_EQ(boxes.Asked()[0].caption, "提示");
  EXPECT_EQ(boxes.Asked()[0].mode, ui::MB_MODE_OK);
  EXPECT_FALSE(boxes.Asked()[0].text.empty());

  std::atomic<bool> returned{false};
  std::thread writer([&] {
    DbExecute("INSERT INTO Log VALUES (1)");
    returned = true;
  });
  writer.join();  // nothing waits for the operator
  EXPECT_TRUE(returned);
  EXPECT_EQ(boxes.Asked().size(), 1u);  // not yet shown: it waits for the user-interface thread
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return boxes.Asked().size() == 2u; }));
  EXPECT_EQ(boxes.Asked()[1].caption, "提示");
}

// Screenshots of every mode, in Chinese and in English.
TEST(MyMessageBoxShots, EveryModeInChineseAndEnglish) {
  struct Language {
    const char* file;
    const char* tag;
    const char* text;
    const char* caption;
  };
  const Language languages[] = {
      {"lang\\Lang_CN.ini", "zh", "确定要删除选中的设备吗?", "提示"},
      {"lang\\Lang_EN.ini", "en", "Are you sure you want to delete the selected device?", "Tips"},
  };
  for (const Language& language : languages) {
    const CIniFile file = LanguageFile(language.file);
    SetMessageBoxLanguage(&file);
    for (int mode : {ui::MB_MODE_OK, ui::MB_MODE_OKCANCEL, 2, ui::MB_MODE_YESNOCANCEL, ui::MB_MODE_YESNO}) {
      const std::string name = std::string("message_box_mode") + std::to_string(mode) + "_" + language.tag;
      ui::testing::ModalScript script;
      std::string path;
      std::vector<ui::Rect> texts;  // the message and the buttons shown, under the drawn title bar
      script.Answer(ui::IDCANCEL, [&](ui::Dialog& box) {
        path = controls_test::SaveShot(controls_test::WithTitleBar(ui::testing::Render(box), box.GetWindowText()),
                                       name);
        for (int id : {IDC_MSGBOX_TEXT, ui::IDOK, ui::IDCANCEL, IDC_MSGBOX_NO}) {
          ui::Window* control = box.GetDlgItem(id);
          if (control == nullptr || !(control->GetStyle() & ui::WS_VISIBLE)) continue;
          ui::Rect place = ui::testing::PlaceInShot(box, *control);
          texts.push_back(ui::Rect{place.left + 1, place.top + 24, place.right + 1, place.bottom + 24});
        }
      });
      MyMessageBox box(language.text, language.caption, mode);
      EXPECT_EQ(box.DoModal(), ui::IDCANCEL);
      EXPECT_EQ(ui::testing::ShotProblems(path, texts), "");
    }
  }
  SetMessageBoxLanguage(nullptr);
}

}  // namespace
