/*
 * Checks small helpers of the client against real files and plain buffers: folder creation, the
 * start-with-system entry, the app folder, the version text, text conversion and node uids. The
 * autostart test is a round trip: the entry is written, split into arguments as a session would do
 * it, and fed to the app root lookup, which must give the same home. The app root is shared by the
 * whole process, so tests that change it save it first and put it back at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/devices/app/AppFolders.h"
#include "client/devices/base/AutoRun.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/TextConvert.h"
#include "platform/sys/AppRoot.h"
#include "vistrel/version.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

TEST(CreateDirectoryPath, CreatesFoldersUpToTheLastSeparator) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path& root = scratch.path();
  const std::string base = root.string();

  // What follows the last separator is taken as a file name and is not created. Both kinds of
  // slash count as separators, and a path that ends in one has all its parts created.
  CreateDirectoryPath(base + "\\a\\b\\c.txt");
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
  EXPECT_FALSE(std::filesystem::exists(root / "a" / "b" / "c.txt"));

  CreateDirectoryPath(base + "/d/e/");
  EXPECT_TRUE(std::filesystem::is_directory(root / "d" / "e"));

  CreateDirectoryPath(base + "/d/e/");  // existing folders are fine
  CreateDirectoryPath("no-separator");
}

// The arguments of a desktop entry's Exec value as a session reads them:
// the string escapes undone, then each double-quoted argument unquoted.
std::vector<std::string> ExecArguments(const std::string& entry) {
  std::istringstream lines(entry);
  std::string exec;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) exec = line.substr(5);
  }
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    // First layer: a backslash is dropped and the character after it kept. Two backslashes and a
    // dollar sign become one backslash and a dollar sign, which the quoted layer below then
    // reduces to the dollar sign alone.
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    value += exec[i];
  }
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ') continue;
    std::string argument;
    const bool quoted = value[i] == '"';
    // A quoted argument ends at the next bare quote, an unquoted one at a space. The index stops
    // on that character and the outer loop steps over it.
    for (i += quoted ? 1 : 0; i < value.size() && (quoted ? value[i] != '"' : value[i] != ' '); ++i) {
      if (quoted && value[i] == '\\' && i + 1 < value.size()) ++i;
      // A doubled percent sign stands for a single one, since a lone one starts a field code in an
      // Exec value.
      if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
      argument += value[i];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// The start-with-system entry starts the program on the home this client
// runs with, so the next session opens the same database and files.
TEST(AutoRun, TheEntryStartsTheAppHomeTheClientRunsWith) {
  platform::sys::testing_support::TempDir scratch;
  // Sends the autostart folder into the scratch directory, so the entry of the user running the
  // tests is not touched.
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  const std::filesystem::path saved = platform::sys::AppRoot();
  // The second name holds spaces and the characters that need escaping in one layer or the other,
  // so a missed escape changes the home that is read back.
  for (const char* name : {"home", "my \"cams\" $HOME 100% \\ `x`"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path home = scratch.path() / name;
    platform::sys::SetAppRoot(home);
    SetAutoRun();
    std::vector<std::string> arguments = ExecArguments(
        platform::sys::testing_support::ReadBytes(scratch.path() / "xdg" / "autostart" / "Vistrel.desktop"));
    ASSERT_EQ(arguments.size(), 3u);
    // The entry must name the running program, which here is the test binary itself.
    EXPECT_EQ(arguments[0], std::filesystem::read_symlink("/proc/self/exe").string());
    std::vector<char*> argv;
    // The pointers refer to the strings inside arguments, so that vector must not change while
    // argv is in use.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    EXPECT_EQ(platform::sys::ResolveAppRoot(static_cast<int>(argv.size()), argv.data()), home);
  }
  platform::sys::SetAppRoot(saved);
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
  // Six bytes of text and the terminator: the smallest buffer that fits.
  char narrow[7];
  EXPECT_EQ(AnsiFromWide(narrow, sizeof narrow, wide), narrow);
  EXPECT_STREQ(narrow, "报警");

  char small[6] = "xxxxx";
  EXPECT_EQ(AnsiFromWide(small, sizeof small, wide), nullptr);
  EXPECT_STREQ(small, "xxxxx") << "nothing is written when it does not fit";

  char16_t back[3];
  EXPECT_EQ(WideFromAnsi(back, 3, "报警"), back);
  EXPECT_EQ(std::u16string(back), u"报警");
  // Sizes are counted in char16_t units here, not bytes. Two characters and the terminator need 3,
  // so 2 is one short and the buffer stays as it was.
  char16_t tight[2] = {u'x', 0};
  EXPECT_EQ(WideFromAnsi(tight, 2, "报警"), nullptr);
  EXPECT_EQ(tight[0], u'x');
}

TEST(NodeUid, CountsFromOneAndKeepsCloudUidsApart) {
  // The counters belong to the process, so they are reset to make the expected numbers independent
  // of the tests run before.
  ResetNodeUIDsForTest();
  EXPECT_EQ(NextNodeUID(), 1);
  EXPECT_EQ(NextNodeUID(), 2);
  EXPECT_EQ(static_cast<unsigned>(NextCloudNodeUID()), 0x80000001u);
  EXPECT_EQ(static_cast<unsigned>(NextCloudNodeUID()), 0x80000002u);
  EXPECT_LT(NextCloudNodeUID(), 0) << "cloud uids are negative";
  // Three cloud uids were handed out in between, yet the plain count goes on from 2 to 3: the two
  // counters are separate.
  EXPECT_EQ(NextNodeUID(), 3);
}

}  // namespace
