/*
 * Checks CIniFile and the choice of language built on ini files. Tests write small files into a
 * scratch folder, point a CIniFile at them with SetFile and look up values by section and key. The
 * results separate three states: no file chosen, where the caller's text is left alone; a file or
 * key that is absent or empty, where the text is cleared; and a value found. The last tests follow
 * the language id from Language.ini to the language file it selects, and what happens when a file
 * has no end.
 */
#include "client/devices/base/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/devices/stores/LanguageChoice.h"
#include "client/devices/base/LanguageIds.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Log.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:

  std::string Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is used. Writing the same name again replaces the old content.
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return (folder_ / name).string();
  }

  platform::sys::testing_support::TempDir scratch_;
  std::filesystem::path folder_ = scratch_.path();
};

TEST_F(IniFileTest, EmptyValueReadsAsMissing) {
  CIniFile ini;
  ASSERT_EQ(ini.SetFile(Write("a.ini", "[MSG_STRING]\nIDS_EMPTY=\nIDS_EXIT=Exit\n").c_str()), 1);
  // A text that is not empty shows that a failed lookup clears it instead of leaving an earlier
  // value behind.
  std::string text = "stale";
  EXPECT_EQ(ini.Read("MSG_STRING", "IDS_EMPTY", text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ini.GetString("MSG_STRING", "IDS_EMPTY"), "");
  EXPECT_EQ(ini.Read("MSG_STRING", "IDS_EXIT", text), 1);
  EXPECT_EQ(text, "Exit");
  EXPECT_EQ(ini.Read("MSG_STRING", "IDS_MISSING", text), 0);
  EXPECT_EQ(text, "");
}

TEST_F(IniFileTest, LookupsWithoutAFileLeaveTheTextUntouched) {
  CIniFile ini;
  std::string text = "untouched";
  EXPECT_EQ(ini.Read("MSG_STRING", "IDS_EXIT", text), 0);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(ini.GetString("MSG_STRING", "IDS_EXIT"), "");

  EXPECT_EQ(ini.SetFile(""), 0);
  // An empty or null path is refused with 0 and the object stays unloaded, so lookups behave as if
  // SetFile had not been called.
  EXPECT_EQ(ini.SetFile(nullptr), 0);
  EXPECT_FALSE(ini.IsLoaded());
  EXPECT_EQ(ini.Read("MSG_STRING", "IDS_EXIT", text), 0);
  EXPECT_EQ(text, "untouched");
}

TEST_F(IniFileTest, AMissingFileGivesEmptyTexts) {
  CIniFile ini;
  // SetFile gives 1 although the file does not exist. The difference shows in the lookup: with a
  // path set, a failed Read empties the text.
  EXPECT_EQ(ini.SetFile((folder_ / "none.ini").c_str()), 1);
  std::string text = "x";
  EXPECT_EQ(ini.Read("SYS_STRING", "MB_OK", text), 0);
  EXPECT_EQ(text, "");
}

TEST_F(IniFileTest, LongValueIsCutOnACharacterBoundary) {
  // 1500 bytes of three-byte characters: 1023 is not a multiple of 3, so a
  // byte cut would split the 342nd character.
  std::string value;
  while (value.size() < 1500) value += "报";
  CIniFile ini;
  ini.SetFile(Write("long.ini", "[MSG_STRING]\nIDS_LONG=" + value + "\n").c_str());
  const std::string text = ini.GetString("MSG_STRING", "IDS_LONG");
  EXPECT_EQ(text.size(), 1023u / 3 * 3);
  EXPECT_TRUE(platform::sys::IsValidUtf8(text));
  // The shortened text must be the beginning of the value, not merely valid characters.
  EXPECT_EQ(value.compare(0, text.size(), text), 0);

  const std::string ascii(1500, 'a');
  ini.SetFile(Write("ascii.ini", "[S]\nK=" + ascii + "\n").c_str());
  // With characters of one byte the cut falls exactly at the limit of 1023 bytes.
  EXPECT_EQ(ini.GetString("S", "K").size(), 1023u);
}

TEST_F(IniFileTest, KeepsThePathWhole) {
  // A path beyond the old 258-character field must still name the same file.
  std::filesystem::path deep = folder_;
  while (deep.string().size() < 300) deep /= "a-rather-long-folder-name";
  std::filesystem::create_directories(deep);
  std::ofstream(deep / "Lang.ini") << "[SYS_STRING]\nMB_OK=OK\n";
  CIniFile ini;
  ASSERT_EQ(ini.SetFile((deep / "Lang.ini").c_str()), 1);
  // The path has to come back unshortened, and the lookup after it proves that the long name
  // really opens the file.
  EXPECT_EQ(ini.GetPath(), (deep / "Lang.ini").string());
  EXPECT_EQ(ini.GetString("SYS_STRING", "MB_OK"), "OK");
}

TEST_F(IniFileTest, LanguageChoiceReadsTheIdAndPicksTheFile) {
  EXPECT_EQ(ReadLanguageId(folder_), LANG_ID_CHINESE) << "missing Language.ini means Chinese";
  const struct {
    const char* file;
    int id;
  } choices[] = {
      {"[SelectedLanguage]\nLanguageID=1033\n", 1033},
      {"[SelectedLanguage]\nLanguageID=1000\n", 1000},
      {"[SelectedLanguage]\nLanguageID=2052\n", 2052},
      {"[SelectedLanguage]\nLanguageID=\n", LANG_ID_CHINESE},  // an empty value is no choice
      {"[SelectedLanguage]\nOther=1\n", LANG_ID_CHINESE},
      {"[SelectedLanguage]\nLanguageID=english\n", 0},  // no number: 0, which is English
  };
  for (const auto& c : choices) {
    // Each round overwrites the same Language.ini, so ReadLanguageId must read the file anew on
    // each call.
    Write("Language.ini", c.file);
    EXPECT_EQ(ReadLanguageId(folder_), c.id) << c.file;
  }
  EXPECT_STREQ(LanguageFileFor(2052), "lang\\Lang_CN.ini");
  EXPECT_STREQ(LanguageFileFor(1000), "lang\\Lang_Portuguese.ini");
  EXPECT_STREQ(LanguageFileFor(1033), "lang\\Lang_EN.ini");
  // An id of 0, as read from a value that is no number, leads to the same file as 1033.
  EXPECT_STREQ(LanguageFileFor(0), "lang\\Lang_EN.ini");
}

// A Language.ini or a language file that never ends (a link to /dev/zero,
// a FIFO nobody writes) reads as a missing one, with one warning naming it.
TEST_F(IniFileTest, AnEndlessLanguageFileReadsAsMissingWithAWarning) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    const std::filesystem::path file = folder_ / "Language.ini";
    // The second round finds the link left by the first, and mkfifo fails on a name that exists.
    // In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(file);
    if (fifo) {
      // Opening a FIFO for plain reading waits until somebody writes, so a reader that opened it
      // the usual way would hang here.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", file);
    }
    // Created anew in each round, so the lines counted below belong to this kind of file only.
    platform::sys::ScopedLogCapture log;
    EXPECT_EQ(ReadLanguageId(folder_), LANG_ID_CHINESE);
    CIniFile ini;
    ASSERT_EQ(ini.SetFile(file.c_str()), 1);
    EXPECT_EQ(ini.GetString("SelectedLanguage", "LanguageID"), "");
    EXPECT_EQ(ini.GetString("MSG_STRING", "IDS_EXIT"), "");
    // Two lookups on the same CIniFile add one warning between them, so the second one does not
    // report the file again. With the one from ReadLanguageId that makes 2.
    ASSERT_EQ(log.Lines().size(), 2u) << "one from the choice, one from the language file";
    for (const std::string& line : log.Lines()) EXPECT_NE(line.find(file.string()), std::string::npos) << line;
  }
}

}  // namespace
