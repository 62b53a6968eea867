// The Vistrel program as a child process of a test: its app root laid out as
// the build lays it out, the offscreen screen the run command uses, a run to
// its end, a client left running in the background and a virtual X server.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestNamespaces.h"
#include "tests/support/VirtualScreen.h"

namespace program_test {

inline const std::string kProgram = std::string(test_support::kAppRoot) + "/Vistrel";

struct ProgramRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

inline ProgramRun Vistrel(std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  ProgramRun run;
  run.status = test_support::RunProgram(args, &run.output);
  return run;
}

// An app root as the build lays it out in `root`, with a database file of
// its own (the operator admin / admin).
inline void LayOutAppRoot(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  std::filesystem::copy(std::filesystem::path(test_support::kAppRoot) / "lang", root / "lang",
                        std::filesystem::copy_options::recursive);
  std::filesystem::create_directory_symlink(std::filesystem::path(test_support::kAppRoot) / "Skin", root / "Skin");
  std::string made;
  ASSERT_EQ(test_support::RunProgram({std::string(test_support::kToolsDir) + "/make_access_db", "--schema",
                                      std::string(test_support::kSourceDir) + "/data/schema.sql", "--output",
                                      (root / "access").string()},
                                     &made),
            0)
      << made;
}

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The offscreen platform on a 1920 x 1080 screen, as the run command runs it.
inline std::string OffscreenScreen(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "screen.json";
  std::ofstream(file) << R"({ "synchronousWindowSystemEvents": false, "windowFrameMargins": false,
  "screens": [ { "name": "run", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
  return "offscreen:configfile=" + file.string();
}

// A scratch folder with an app root laid out in it ("app"), and the
// environment an offscreen client started there needs: the run command's
// screen, a configuration folder of its own and the sign-in's password.
class OffscreenHome {
 public:
  OffscreenHome()
      : root_(scratch_.path() / "app"),
        platform_("QT_QPA_PLATFORM", OffscreenScreen(scratch_.path())),
        xdg_("XDG_CONFIG_HOME", (scratch_.path() / "xdg").string()),
        password_("VISTREL_PASSWORD", "admin") {
    LayOutAppRoot(root_);
  }
  const std::filesystem::path& Scratch() const { return scratch_.path(); }
  const std::filesystem::path& Root() const { return root_; }

 private:
  platform::sys::testing_support::TempDir scratch_;
  std::filesystem::path root_;
  platform::sys::testing_support::ScopedEnv platform_;
  platform::sys::testing_support::ScopedEnv xdg_;
  platform::sys::testing_support::ScopedEnv password_;
};

// Polls `condition` every 100 ms until it holds or `limit` has passed; a
// loaded machine may take long, so the limit is generous.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// How a child process ended.
struct Ending {
  bool exited = false;  // false: killed by a signal, or not ended
  int status = -1;      // the exit status, or the signal that killed it
};

inline std::string Describe(const Ending& ending) {
  if (ending.exited) return "exit status " + std::to_string(ending.status);
  if (ending.status > 0) return std::string("killed by signal ") + ::strsignal(ending.status);
  return "still running";
}

// A client left running in the background: its output goes to a file. When
// the test has not waited for its end it is ended (SIGTERM, then SIGKILL)
// with the object.
class BackgroundVistrel {
 public:
  BackgroundVistrel(std::vector<std::string> args, std::filesystem::path log) : log_(std::move(log)) {
    args.insert(args.begin(), kProgram);
    Spawn(args);
  }
  // `shell`: a command line for sh -c that ends in exec "$0" "$@" with the
  // program as $0 and `args` after it, for what must happen in the child
  // before the program starts (a barrier, a umask).
  BackgroundVistrel(const std::string& shell, std::vector<std::string> args, std::filesystem::path log)
      : log_(std::move(log)) {
    args.insert(args.begin(), {"/bin/sh", "-c", shell, kProgram});
    Spawn(args);
  }
  ~BackgroundVistrel() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(10))) return;
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(60));
  }
  BackgroundVistrel(const BackgroundVistrel&) = delete;
  BackgroundVistrel& operator=(const BackgroundVistrel&) = delete;

  pid_t Pid() const { return pid_; }
  bool Signal(int signal) const { return pid_ > 0 && !ended_ && ::kill(pid_, signal) == 0; }

  // Whether it has ended, without waiting.
  bool HasEnded() {
    Reap(WNOHANG);
    return ended_;
  }
  // Waits at most `limit` for its end; true when it ended.
  bool Wait(std::chrono::seconds limit) {
    WaitFor([this] { return HasEnded(); }, limit);
    return ended_;
  }
  const Ending& End() const { return ending_; }
  std::string Output() const { return platform::sys::testing_support::ReadBytes(log_); }

 private:
  void Spawn(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The stop signals as a session gives them to its programs, whatever
    // the test's own launcher ignored or blocked (a job run in the background
    // ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  void Reap(int options) {
    if (pid_ <= 0 || ended_) return;
    int status = 0;
    if (::waitpid(pid_, &status, options) != pid_) return;
    ended_ = true;
    ending_.exited = WIFEXITED(status);
    ending_.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  Ending ending_;
};

using test_support::VirtualScreen;

// The operation log's subtypes the tests look for: a sign-in, a sign-out,
// a recording's start or stop.
inline constexpr int kLogSubLogin = 1001;
inline constexpr int kLogSubLogout = 1002;
inline constexpr int kLogSubRecord = 3002;

// The operation log of an app root's database, read while a client may be
// writing it.
struct LogRow {
  int type = 0;
  int subType = 0;
  std::string detail;
};

inline std::vector<LogRow> ReadLog(const std::filesystem::path& root) {
  platform::db::Database database;
  database.SetErrorReporter([](const std::string&) {});
  std::vector<LogRow> rows;
  if (!database.Open(root / "access")) return rows;
  for (platform::db::Recordset set = database.OpenRecordset("SELECT LogType, LogSubType, DETAIL FROM Log ORDER BY ID");
       !set.IsEOF(); set.MoveNext()) {
    rows.push_back({static_cast<int>(set.Field("LogType").integer()), static_cast<int>(set.Field("LogSubType").integer()),
                    set.Field("DETAIL").ToText()});
  }
  return rows;
}

// The log's rows of that subtype.
inline int CountLogRows(const std::filesystem::path& root, int subType) {
  int count = 0;
  for (const LogRow& row : ReadLog(root)) count += row.subType == subType ? 1 : 0;
  return count;
}

}  // namespace program_test
