#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/devices/app/AppFolders.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/TextConvert.h"
#include "client/devices/base/TimeConvert.h"
#include "platform/sys/AppRoot.h"
#include "vistrel/version.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

TEST(CreateDirectoryPath, CreatesFoldersUpToTheLastSeparator) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path& root = scratch.path();
  const std::string base = root.string();

  CreateDirectoryPath(base + "\\a\\b\\c.txt");
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
  EXPECT_FALSE(std::filesystem::exists(root / "a" / "b" / "c.txt"));

  CreateDirectoryPath(base + "/d/e/");
  EXPECT_TRUE(std::filesystem::is_directory(root / "d" / "e"));

  CreateDirectoryPath(base + "/d/e/");  // existing folders are fine
  CreateDirectoryPath("no-separator");
}

TEST(GetAppFolder, IsTheAppRootWithATrailingSeparator) {
  const std::filesystem::path saved = platform::sys::AppRoot();
  platform::sys::SetAppRoot("/tmp/vistrel-root");
  EXPECT_EQ(GetAppFolder(), "/tmp/vistrel-root/");
  platform::sys::SetAppRoot(saved);
}

TEST(GetFileVersionText, GivesTheBuildVersion) {
  std::string text;
  EXPECT_EQ(GetFileVersionText(text), 1);
  EXPECT_EQ(text, VISTREL_VERSION_TEXT);
}

TEST(TextConvert, ConvertsOnlyWhenTheResultFits) {
  const char16_t wide[] = u"报警";  // 6 bytes in UTF-8
  char narrow[7];
  EXPECT_EQ(AnsiFromWide(narrow, sizeof narrow, wide), narrow);
  EXPECT_STREQ(narrow, "报警");

  char small[6] = "xxxxx";
  EXPECT_EQ(AnsiFromWide(small, sizeof small, wide), nullptr);
  EXPECT_STREQ(small, "xxxxx") << "nothing is written when it does not fit";

  char16_t back[3];
  EXPECT_EQ(WideFromAnsi(back, 3, "报警"), back);
  EXPECT_EQ(std::u16string(back), u"报警");
  char16_t tight[2] = {u'x', 0};
  EXPECT_EQ(WideFromAnsi(tight, 2, "报警"), nullptr);
  EXPECT_EQ(tight[0], u'x');
}

TEST(NodeUid, CountsFromOneAndKeepsCloudUidsApart) {
  ResetNodeUIDsForTest();
  EXPECT_EQ(NextNodeUID(), 1);
  EXPECT_EQ(NextNodeUID(), 2);
  EXPECT_EQ(static_cast<unsigned>(NextCloudNodeUID()), 0x80000001u);
  EXPECT_EQ(static_cast<unsigned>(NextCloudNodeUID()), 0x80000002u);
  EXPECT_LT(NextCloudNodeUID(), 0) << "cloud uids are negative";
  EXPECT_EQ(NextNodeUID(), 3);
}

TEST(TimeConvert, BuildsLocalTimes) {
  // The tests run with TZ pinned to a zone without daylight saving (UTC+8).
  std::time_t value = 0;
  EXPECT_EQ(TimeFromDateTimeInts(20141231, 235959, value), 1);
  EXPECT_EQ(value, 1420041599);
  platform::sys::LocalTime t{2014, 12, 31, 23, 59, 59, 0, 3};
  EXPECT_EQ(TimeFromSystemTime(t, 0), 1420041599);
  t.year = 1899;
  EXPECT_EQ(TimeFromSystemTime(t, 0), 0);
}

}  // namespace
