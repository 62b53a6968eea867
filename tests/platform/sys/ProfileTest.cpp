/*
 * Pins down how values are looked up in INI data. FindProfileValue searches bytes already in
 * memory, and the tests use it for the rules on sections, keys, quotes, line ends and encodings.
 * The functions that take a path add the file handling: which files are accepted, what a missing
 * one gives, and how ReadProfileString and ReadProfileInt use their default. Results are UTF-8
 * whatever the encoding of the file, and text is cut between characters.
 */
#include "platform/sys/Profile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/sys/Encoding.h"

namespace platform::sys {
namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;

// A language file as people write them, with the traps the reader must handle.
constexpr std::string_view kLanguageFile =
    "Orphan=before any section\n"
    "; Comment=not a key\n"
    "[MSG_STRING]\n"
    "IDS_ALL = All \n"
    "\tIDS_PATH\t=\tRecord path\t\n"
    "IDS_QUOTED = \"  two spaces kept  \"\n"
    "IDS_SINGLE='single'\n"
    "IDS_MIXED=\"mixed'\n"
    "IDS_LONE=\"\n"
    "IDS_INNER=say \"hi\" now\n"
    "IDS_EMPTY=\n"
    "IDS_EQUALS=a=b=c\n"
    "A line without an equals sign\n"
    "  ;IDS_COMMENTED=no\n"
    "IDS_DUP=first\n"
    "ids_dup=second\n"
    "web端口为空=Web port is empty\n"
    "[ SYS_STRING ]\n"
    "MB_OK=OK\n"
    "[msg_string]\n"
    "IDS_LATE=a second section of the same name is not read\n"
    "[IDD_DLG_登录]\n"
    "TITLE=登录\n"
    "[Broken\n"
    "IDS_AFTER_BROKEN=still in the dialog section\n"
    "[LAST]\n"
    "NoNewline=end";

TEST(Profile, LooksUpByTheWindowsRules) {
  struct Case {
    std::string section;
    std::string key;
    std::optional<std::string> expected;
  };
  // nullopt means that the key was not found, while an empty string means that it is there without
  // a value. "[Broken" lacks its closing bracket and starts no section, so the key below it still
  // belongs to the dialog section. Text before the first header belongs to no section and is not
  // found under an empty name either.
  const std::vector<Case> cases = {
      {"MSG_STRING", "IDS_ALL", "All"},
      {"msg_string", "ids_all", "All"},                 // names ignore ASCII case
      {"MSG_STRING", "IDS_PATH", "Record path"},        // tabs trimmed
      {"MSG_STRING", "IDS_QUOTED", "  two spaces kept  "},
      {"MSG_STRING", "IDS_SINGLE", "single"},
      {"MSG_STRING", "IDS_MIXED", "\"mixed'"},          // quotes must pair
      {"MSG_STRING", "IDS_LONE", "\""},
      {"MSG_STRING", "IDS_INNER", "say \"hi\" now"},
      {"MSG_STRING", "IDS_EMPTY", ""},                  // present but empty
      {"MSG_STRING", "IDS_EQUALS", "a=b=c"},
      {"MSG_STRING", "IDS_DUP", "first"},               // first key wins
      {"MSG_STRING", "web端口为空", "Web port is empty"},  // a Chinese key
      {"MSG_STRING", "IDS_LATE", std::nullopt},         // first section wins
      {"MSG_STRING", "A line without an equals sign", std::nullopt},
      {"MSG_STRING", "IDS_COMMENTED", std::nullopt},
      {"MSG_STRING", ";IDS_COMMENTED", std::nullopt},
      {"MSG_STRING", "MB_OK", std::nullopt},            // belongs to the next section
      {"", "Orphan", std::nullopt},
      {"MSG_STRING", "Orphan", std::nullopt},
      {"SYS_STRING", "MB_OK", "OK"},                    // section name trimmed
      {"IDD_DLG_登录", "TITLE", "登录"},
      {"idd_dlg_登录", "title", "登录"},
      {"IDD_DLG_登录", "IDS_AFTER_BROKEN", "still in the dialog section"},
      {"LAST", "NoNewline", "end"},
      {"NO_SUCH_SECTION", "IDS_ALL", std::nullopt},
      {"MSG_STRING", "IDS_NONE", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindProfileValue(kLanguageFile, c.section, c.key), c.expected) << c.section << " / " << c.key;
  }
}

TEST(Profile, HandlesLineEndsAndTheByteOrderMark) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The same two keys in each file. The blank after "two" stands before the line end, so trimming
  // works only if the line end, CR included, has been taken off. In the BOM row the mark touches
  // the first header, which would not be recognised if the mark were kept.
  const std::vector<Case> files = {
      {"LF", "[S]\nA=1\nB = two \n"},
      {"CR LF", "[S]\r\nA=1\r\nB = two \r\n"},
      {"CR", "[S]\rA=1\rB = two \r"},
      {"BOM", "\xEF\xBB\xBF[S]\r\nA=1\r\nB = two \r\n"},
  };
  for (const Case& f : files) {
    EXPECT_EQ(FindProfileValue(f.bytes, "S", "A"), "1") << f.what;
    EXPECT_EQ(FindProfileValue(f.bytes, "s", "b"), "two") << f.what;
  }
}

TEST(Profile, ReadsAGb18030FileAsUtf8) {
  const std::string utf8 = "[IDD_DLG_登录]\nTITLE=用户登录\nIDOK=\"确定\"\n";
  const std::optional<std::string> gb = Gb18030FromUtf8(utf8);
  ASSERT_TRUE(gb.has_value());
  // Guards the test itself: if these bytes were valid UTF-8, the GB18030 path would not be taken.
  ASSERT_FALSE(IsValidUtf8(*gb));
  // The section name is given in UTF-8 while the file holds GB18030 bytes, so the two match only
  // after conversion.
  EXPECT_EQ(FindProfileValue(*gb, "IDD_DLG_登录", "TITLE"), "用户登录");
  EXPECT_EQ(FindProfileValue(*gb, "IDD_DLG_登录", "IDOK"), "确定");
}

TEST(Profile, AFileThatIsNeitherUtf8NorGb18030StillReadsAsUtf8) {
  const std::string bytes = "[S]\nA=x\xff" "y\nB=plain\n";
  // Only the byte 0xFF is replaced. The text around it and the next key stay readable.
  EXPECT_EQ(FindProfileValue(bytes, "S", "A"), "x\uFFFDy");
  EXPECT_EQ(FindProfileValue(bytes, "S", "B"), "plain");
}

TEST(Profile, ReadsTheFileOnEveryCall) {
  TempDir dir;
  const auto file = dir.path() / "Language.ini";
  EXPECT_EQ(ReadProfileValue(file, "SelectedLanguage", "LanguageID"), std::nullopt);
  WriteBytes(file, "[SelectedLanguage]\nLanguageID=2052\n");
  EXPECT_EQ(ReadProfileValue(file, "SelectedLanguage", "LanguageID"), "2052");
  // The new contents have the same length as the old and follow at once, so a cache that relied on
  // size or a coarse file time would return 2052 here.
  WriteBytes(file, "[SelectedLanguage]\nLanguageID=1000\n");
  EXPECT_EQ(ReadProfileValue(file, "SelectedLanguage", "LanguageID"), "1000");
  EXPECT_EQ(ReadProfileValue(dir.path(), "SelectedLanguage", "LanguageID"), std::nullopt);  // a folder
}

// Only a regular file of at most 1 MiB is a profile: a FIFO nobody writes
// (which would block the open) and a larger file read as missing ones do.
TEST(Profile, AFifoOrAFileOverOneMebibyteReadsAsMissing) {
  TempDir dir;
  const std::string start = "[SelectedLanguage]\nLanguageID=1033\n";
  const auto atLimit = dir.path() / "at-limit.ini";
  // Spaces after the final newline bring the file to exactly kProfileMaxBytes. They form a blank
  // line, so the value above them is unaffected.
  WriteBytes(atLimit, start + std::string(kProfileMaxBytes - start.size(), ' '));
  EXPECT_EQ(ReadProfileValue(atLimit, "SelectedLanguage", "LanguageID"), "1033");
  const auto over = dir.path() / "over.ini";
  WriteBytes(over, start + std::string(kProfileMaxBytes + 1 - start.size(), ' '));
  EXPECT_EQ(ReadProfileValue(over, "SelectedLanguage", "LanguageID"), std::nullopt);
  // The file says 1033, so getting 2052 shows that the default was used and the file was not read.
  EXPECT_EQ(ReadProfileInt(over, "SelectedLanguage", "LanguageID", 2052), 2052);

  const auto fifo = dir.path() / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that a blocked open can be noticed. The future's destructor
  // waits for that thread, so the test would hang if a blocked read were not released below.
  auto read = std::async(std::launch::async, [&] { return ReadProfileValue(fifo, "SelectedLanguage", "LanguageID"); });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of a FIFO did not return";
    // A writer that comes and goes lets the blocked open return.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_EQ(read.get(), std::nullopt);

  std::string problem;
  EXPECT_EQ(ReadProfileFile(over, &problem), std::nullopt);
  EXPECT_NE(problem.find(over.string()), std::string::npos) << problem;
  problem.clear();
  EXPECT_EQ(ReadProfileFile(fifo, &problem), std::nullopt);
  EXPECT_NE(problem.find("not a regular file"), std::string::npos) << problem;
  // Filled beforehand to show that the call clears the text even when it has nothing to report.
  problem = "untouched";
  EXPECT_EQ(ReadProfileFile(dir.path() / "missing.ini", &problem), std::nullopt);
  EXPECT_EQ(problem, "") << "a missing file is no problem";
  EXPECT_EQ(ReadProfileFile(atLimit, &problem)->size(), kProfileMaxBytes);
}

TEST(Profile, ReadProfileStringGivesTheDefaultAndCutsToTheBuffer) {
  TempDir dir;
  const auto file = dir.path() / "Lang_CN.ini";
  std::string longValue;
  // The character takes three bytes in UTF-8, which is what the limits below are worked out from.
  for (int i = 0; i < 500; ++i) longValue += "中";  // 1500 bytes
  WriteBytes(file, "[MSG_STRING]\nIDS_EXIT=退出系统\nIDS_LONG=" + longValue + "\nIDS_EMPTY=\n");

  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_EXIT", "", 1024), "退出系统");
  // The size counts a terminating byte, as a C buffer would. A size of 12 leaves 11 bytes, and
  // three characters take 9 while the fourth would need 12. With 13 all four fit exactly.
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_EXIT", "", 12), "退出系");  // 11 bytes fit three characters
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_EXIT", "", 13), "退出系统");
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_EXIT", "", 1), "");
  // Size 0 has no room even for the terminator, and must give an empty text rather than wrap round
  // to a huge limit.
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_EXIT", "", 0), "");
  // 1023 bytes hold 341 characters: 1023 exactly.
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_LONG", "", 1024), longValue.substr(0, 1023));
  // 1022 bytes are left, which hold 340 whole characters, or 1020 bytes.
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_LONG", "", 1023), longValue.substr(0, 1020));

  // A key without a value still counts as present, so the default does not replace it.
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_EMPTY", "default", 1024), "");
  // The default loses its trailing spaces and is held to the size limit too: in the next case 4
  // bytes leave room for one of its two characters.
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_NONE", "default  ", 1024), "default");
  EXPECT_EQ(ReadProfileString(file, "MSG_STRING", "IDS_NONE", "默认", 5), "默");
  EXPECT_EQ(ReadProfileString(dir.path() / "missing.ini", "MSG_STRING", "IDS_EXIT", "none", 1024), "none");
}

TEST(Profile, ReadProfileIntTakesTheLeadingNumber) {
  TempDir dir;
  const auto file = dir.path() / "Language.ini";
  WriteBytes(file,
             "[N]\n"
             "plain=2052\nnegative=-7\nplus=+3\ntrailing=12abc\nwords=abc\nempty=\nsign=-\n"
             "spaced=  1000  \nquoted=\"42\"\nhuge=99999999999\ntiny=-99999999999\nmin=-2147483648\n");
  struct Case {
    const char* key;
    int expected;
  };
  // Text without a leading number gives 0, not the default, which is kept for a missing key or
  // file. Numbers beyond the range of int stop at INT_MAX or INT_MIN instead of wrapping, and
  // pairs of quotes are removed before the number is read.
  const Case cases[] = {
      {"plain", 2052}, {"negative", -7}, {"plus", 3},      {"trailing", 12},       {"words", 0},
      {"empty", 0},    {"sign", 0},      {"spaced", 1000}, {"quoted", 42},         {"huge", INT_MAX},
      {"tiny", INT_MIN}, {"min", INT_MIN}, {"missing", 55},
  };
  // No value in the file reads as 55, so that result can only come from the default.
  for (const Case& c : cases) EXPECT_EQ(ReadProfileInt(file, "N", c.key, 55), c.expected) << c.key;
  EXPECT_EQ(ReadProfileInt(dir.path() / "missing.ini", "N", "plain", 2052), 2052);
}

}  // namespace
}  // namespace platform::sys
