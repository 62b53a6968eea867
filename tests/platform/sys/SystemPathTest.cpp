/*
 * Runs tables of texts through the functions that turn system texts into paths, and compares the
 * results exactly. One group joins a text under a base folder, given directly or taken from the
 * app root; the others take a file name out of a path, or make any name fit to be one path
 * component. The app root is shared state, so the test that changes it also puts it back.
 */
#include "platform/sys/SystemPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/sys/AppRoot.h"

namespace platform::sys {
namespace {

TEST(SystemPath, JoinTurnsSystemTextsIntoPathsUnderTheBase) {
  struct Case {
    std::string text;
    std::filesystem::path expected;
  };
  // The "/" operator of std::filesystem drops the left side when the right side is absolute, so
  // "/etc/passwd" landing under the base shows that leading separators are removed first. A
  // trailing separator would make the paths unequal too.
  const std::filesystem::path base = "/opt/vistrel";
  const std::vector<Case> cases = {
      {"lang\\Lang_CN.ini", "/opt/vistrel/lang/Lang_CN.ini"},
      {"\\config\\alarmscheme.xml", "/opt/vistrel/config/alarmscheme.xml"},
      {"Skin\\Toolbar\\a.bmp", "/opt/vistrel/Skin/Toolbar/a.bmp"},
      {"config/Layout.xml", "/opt/vistrel/config/Layout.xml"},
      {"a\\\\b//c\\", "/opt/vistrel/a/b/c"},
      {"/etc/passwd", "/opt/vistrel/etc/passwd"},
      {"", "/opt/vistrel"},
      {"\\", "/opt/vistrel"},
      {"MAP\\一楼.jpg", "/opt/vistrel/MAP/一楼.jpg"},
      // ".." and "." pieces are dropped: nothing climbs out of the base.
      {"..\\..\\etc\\passwd", "/opt/vistrel/etc/passwd"},
      {"Sound\\..\\..\\x", "/opt/vistrel/Sound/x"},
      {".\\a\\.\\b", "/opt/vistrel/a/b"},
      {"...\\a", "/opt/vistrel/.../a"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinSystemPath(base, c.text), c.expected) << c.text;
}

TEST(SystemPath, FileNameIsWhatFollowsTheLastSeparatorOfEitherKind) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"D:\\VistrelPath\\Record\\a_09_59_19.avi", "a_09_59_19.avi"},
      {"/home/a/Record/b.avi", "b.avi"},
      {"D:\\Record/mixed\\c.avi", "c.avi"},
      {"c.avi", "c.avi"},
      {"D:\\Record\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemFileName(c.text), c.expected) << c.text;
}

TEST(SystemPath, AppPathJoinsUnderTheAppRoot) {
  // A copy of the old root, taken before SetAppRoot changes it.
  const std::filesystem::path before = AppRoot();
  testing_support::TempDir dir;
  SetAppRoot(dir.path());
  EXPECT_EQ(AppPath("\\config\\config.xml"), dir.path() / "config" / "config.xml");
  // The check above is an EXPECT, so this line runs even when it fails. It also runs before dir is
  // destroyed, so the root never names a removed folder.
  SetAppRoot(before);
}

TEST(SystemPath, SafePathComponentKeepsANameToOneHarmlessComponent) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Each separator or control byte becomes one underscore, so "../../etc" keeps its nine bytes.
  // Only the whole names "", "." and ".." are replaced; "..." and ".hidden" stay.
  const std::vector<Case> cases = {
      {"Front door", "Front door"},
      {"前门摄像头 1", "前门摄像头 1"},
      {"cam/1", "cam_1"},
      {"a\\b", "a_b"},
      {"../../etc", ".._.._etc"},
      {"tab\there\x01\x1f\x7f", "tab_here___"},
      {std::string("nul\0end", 7), "nul_end"},
      {".", "_"},
      {"..", "_"},
      {"", "_"},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafePathComponent(c.name), c.expected) << c.name;
}

TEST(SystemPath, SafePathComponentIsCutTo255BytesOnACharacterBoundary) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "中";  // 300 bytes
  // 255 is 85 characters of three bytes, so here the limit itself is a boundary.
  EXPECT_EQ(SafePathComponent(chinese), chinese.substr(0, 255));

  // 257 bytes: a cut at 255 would keep one byte of the last character, so the result goes back to
  // 254.
  const std::string mixed = std::string(254, 'a') + "中";
  EXPECT_EQ(SafePathComponent(mixed), std::string(254, 'a'));
}

}  // namespace
}  // namespace platform::sys
