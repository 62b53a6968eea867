#include "platform/sys/AppHomeLock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace platform::sys {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;

TEST(AppHomeLock, OneHolderPerHomeNamedByItsProcessId) {
  TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  std::optional<AppHomeLock> first(std::in_place, home);
  ASSERT_TRUE(first->IsHeld()) << first->Error();
  EXPECT_EQ(ReadBytes(home / AppHomeLock::kFileName), std::to_string(::getpid()) + "\n");
  // A second open of the file is a second holder, also in this process.
  const AppHomeLock second(home);
  EXPECT_EQ(second.GetState(), AppHomeLock::State::kTakenByAnother);
  EXPECT_EQ(second.HolderProcess(), ::getpid());
  EXPECT_TRUE(AppHomeLock(dir.path() / "other").IsHeld()) << "another home is another lock";
  first.reset();
  EXPECT_TRUE(AppHomeLock(home).IsHeld());
}

// The lock goes with its holder however it ends: a holder killed with
// SIGKILL leaves no lock behind (only its file, which the next one takes).
// The holder is flock(1), which keeps the lock itself while its command (a
// sleep that says it runs) waits.
TEST(AppHomeLock, AKilledHolderLeavesNoLock) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / AppHomeLock::kFileName;
  testing_support::WriteBytes(file, "999999\n");
  const std::string path = file.string();
  const std::string running = (dir.path() / "running").string();
  const char* argv[] = {"flock", "--close", path.c_str(), "sh", "-c", "echo $$ > \"$0\" && exec sleep 600",
                        running.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t holder = 0;
  const int spawned = ::posix_spawnp(&holder, "flock", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  std::string sleeper;
  for (int i = 0; i < 600 && sleeper.empty(); ++i) {
    sleeper = ReadBytes(running);
    if (sleeper.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(sleeper.empty()) << "flock did not take the lock";
  {
    const AppHomeLock lock(dir.path());
    EXPECT_EQ(lock.GetState(), AppHomeLock::State::kTakenByAnother);
    EXPECT_EQ(lock.HolderProcess(), 999999) << "what the file says";
  }
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  const AppHomeLock lock(dir.path());
  EXPECT_TRUE(lock.IsHeld()) << lock.Error();
  EXPECT_EQ(ReadBytes(file), std::to_string(::getpid()) + "\n");
  ::kill(static_cast<pid_t>(std::stol(sleeper)), SIGKILL);
}

TEST(AppHomeLock, ALinkInPlaceOfTheFileIsNotFollowed) {
  TempDir dir;
  testing_support::WriteBytes(dir.path() / "elsewhere", "kept");
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / AppHomeLock::kFileName);
  const AppHomeLock lock(dir.path());
  EXPECT_EQ(lock.GetState(), AppHomeLock::State::kFailed);
  EXPECT_NE(lock.Error().find(AppHomeLock::kFileName), std::string::npos) << lock.Error();
  EXPECT_EQ(ReadBytes(dir.path() / "elsewhere"), "kept");
}

}  // namespace
}  // namespace platform::sys
