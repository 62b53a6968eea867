/*
 * Checks where the program finds its root folder and the user's configuration folder. The root
 * comes from the command line, then the environment, then the executable's folder, and can be
 * replaced for the whole process. Environment variables are set per scope, so that each block
 * tests one source.
 */
#include "platform/sys/AppRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace platform::sys {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Builds an argv as main gets it: program name first, null at the end and not counted in argc.
std::filesystem::path Resolve(std::vector<std::string> args) {
  args.insert(args.begin(), "Vistrel");
  std::vector<char*> argv;
  // Pointers are taken only after the insert above, which may move the strings.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ResolveAppRoot(static_cast<int>(args.size()), argv.data());
}

TEST(AppRoot, ExecutableFolderHoldsTheRunningProgram) {
  const std::filesystem::path folder = ExecutableFolder();
  EXPECT_TRUE(folder.is_absolute());
  // Tied to the name of the test program's own binary; renaming that breaks this check.
  EXPECT_TRUE(std::filesystem::exists(folder / "test_platform_sys")) << folder;
}

TEST(AppRoot, ResolveTakesTheOptionThenTheEnvironmentThenTheExecutableFolder) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  {
    ScopedEnv env("VISTREL_HOME", "/srv/env-home");
    EXPECT_EQ(Resolve({"--home", "/srv/opt-home"}), "/srv/opt-home");
    // An unknown option before it is skipped, and the trailing slash is dropped.
    EXPECT_EQ(Resolve({"-x", "--home=/srv/eq-home/"}), "/srv/eq-home");
    EXPECT_EQ(Resolve({"--home", "rel/dir"}), cwd / "rel/dir");
    EXPECT_EQ(Resolve({"--home=./a/../b"}), cwd / "b");
    // No value, or an empty one, counts as not given.
    EXPECT_EQ(Resolve({"--home"}), "/srv/env-home");
    EXPECT_EQ(Resolve({"--home="}), "/srv/env-home");
    // Sharing a prefix with the option is not enough to match it.
    EXPECT_EQ(Resolve({"--homely", "/x"}), "/srv/env-home");
    EXPECT_EQ(Resolve({}), "/srv/env-home");
  }
  {
    ScopedEnv env("VISTREL_HOME", "relative-home");
    EXPECT_EQ(Resolve({}), cwd / "relative-home");
  }
  {
    ScopedEnv env("VISTREL_HOME", std::nullopt);
    EXPECT_EQ(Resolve({}), ExecutableFolder());
    // Set but empty counts the same as unset.
    ScopedEnv empty("VISTREL_HOME", "");
    EXPECT_EQ(Resolve({}), ExecutableFolder());
  }
}

TEST(AppRoot, SetAppRootReplacesTheProcessWideRoot) {
  const std::filesystem::path before = AppRoot();
  TempDir dir;
  SetAppRoot(dir.path());
  EXPECT_EQ(AppRoot(), dir.path());
  // The root is process-wide, so it is put back for tests that run later in this process.
  SetAppRoot(before);
  EXPECT_EQ(AppRoot(), before);
}

TEST(AppRoot, UserConfigFolderFollowsTheXdgRules) {
  // A fixed HOME keeps the expected paths independent of the account running the test.
  ScopedEnv home("HOME", "/home/operator");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(UserConfigFolder(), "/cfg/vistrel");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(UserConfigFolder(), "/home/operator/.config/vistrel");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");  // ignored
    EXPECT_EQ(UserConfigFolder(), "/home/operator/.config/vistrel");
  }
}

}  // namespace
}  // namespace platform::sys
