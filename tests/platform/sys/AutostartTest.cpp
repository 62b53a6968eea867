/*
 * Exercises the per-user autostart entry against real files, with XDG_CONFIG_HOME pointed at a
 * temporary folder so that the account running the tests is left alone. The variable is set before
 * the first call in each test, because the autostart folder is derived from it. The tests then
 * compare what the functions report with what is on disk, for a normal write and removal, a path
 * that needs escaping, a folder that cannot be written and a name that holds a path.
 */
#include "platform/sys/Autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace platform::sys {
namespace {

using testing_support::ReadBytes;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteBytes;

TEST(Autostart, WritesAndRemovesTheDesktopEntry) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(AutostartFolder(), dir.path() / "autostart");
  EXPECT_FALSE(HasAutostartEntry("Vistrel"));

  ASSERT_TRUE(WriteAutostartEntry("Vistrel", "/opt/vistrel/Vistrel"));
  EXPECT_TRUE(HasAutostartEntry("Vistrel"));
  EXPECT_EQ(ReadBytes(dir.path() / "autostart" / "Vistrel.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vistrel\n"
            "Exec=\"/opt/vistrel/Vistrel\"\n"
            "X-GNOME-Autostart-enabled=true\n");

  EXPECT_TRUE(RemoveAutostartEntry("Vistrel"));
  EXPECT_FALSE(HasAutostartEntry("Vistrel"));
  EXPECT_TRUE(RemoveAutostartEntry("Vistrel"));  // already gone
  // An empty folder also shows that the write left no temporary file beside the entry.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "autostart"));
}

TEST(Autostart, ExecQuotesAndEscapesTheProgramPath) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  // Spaces, quotes, a dollar, a backslash and a percent sign.
  ASSERT_TRUE(WriteAutostartEntry("Vistrel", "/opt/my \"cams\"/$x\\y%z"));
  const std::string entry = ReadBytes(dir.path() / "autostart" / "Vistrel.desktop");
  // Two layers of escaping add up here. Quoting puts a backslash before a quote, dollar or
  // backslash, and the desktop file's string rules then double each backslash. So a quote is
  // stored after two backslashes, one backslash becomes four, and the percent sign is doubled
  // because a single one starts a field code.
  EXPECT_NE(entry.find("\nExec=\"/opt/my \\\\\"cams\\\\\"/\\\\$x\\\\\\\\y%%z\"\n"), std::string::npos) << entry;
}

TEST(Autostart, WritesNothingWhereItCannot) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  // A file where the autostart folder should be: even root cannot go on.
  WriteBytes(dir.path() / "autostart", "not a folder");
  EXPECT_FALSE(WriteAutostartEntry("Vistrel", "/opt/vistrel/Vistrel"));
  EXPECT_FALSE(HasAutostartEntry("Vistrel"));
  EXPECT_EQ(ReadBytes(dir.path() / "autostart"), "not a folder");

  if (::geteuid() != 0) {  // root ignores folder rights
    TempDir locked;
    ScopedEnv lockedXdg("XDG_CONFIG_HOME", locked.path().string());
    std::filesystem::create_directory(locked.path() / "autostart");
    // Mode 0500 still lets the folder be listed and entered, but no file can be created in it.
    ASSERT_EQ(::chmod((locked.path() / "autostart").c_str(), 0500), 0);
    EXPECT_FALSE(WriteAutostartEntry("Vistrel", "/opt/vistrel/Vistrel"));
    EXPECT_TRUE(std::filesystem::is_empty(locked.path() / "autostart"));
  }
}

TEST(Autostart, TheNameCannotLeaveTheAutostartFolder) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
  // The extra "cfg" level keeps an escaping entry inside the temporary folder, where the last
  // check would find it. The slash becomes an underscore, so "../evil" is stored as ".._evil".
  ASSERT_TRUE(WriteAutostartEntry("../evil", "/opt/vistrel/Vistrel"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "cfg" / "autostart" / ".._evil.desktop"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg" / "evil.desktop"));
}

}  // namespace
}  // namespace platform::sys
