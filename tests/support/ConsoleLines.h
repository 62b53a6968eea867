#pragma once
// What reaches a program's console. The test that calls RunThisTestInAChild
// is run again alone in a child process of its test program, with
// VISTREL_CHILD_RUN set, and its standard output (the test framework's
// report) and standard error are read apart: in the child the test does what
// it tests, in the parent it reads the child's console. ForeignLines picks
// the lines that no program of ours wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

// True in the child of RunThisTestInAChild.
inline bool InChildRun() { return std::getenv("VISTREL_CHILD_RUN") != nullptr; }

struct ChildRun {
  int status = -1;  // the exit status; -1 when it was not started or was killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// The lines of `text` that start with none of `prefixes` (by default the
// client's own: "vistrel: " for its log, "Vistrel: " for its messages).
inline std::vector<std::string> ForeignLines(const std::string& text,
                                             const std::vector<std::string>& prefixes = {"vistrel: ", "Vistrel: "}) {
  std::vector<std::string> foreign;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    bool ours = false;
    for (const std::string& prefix : prefixes) ours = ours || line.rfind(prefix, 0) == 0;
    if (!ours) foreign.push_back(line);
  }
  return foreign;
}

namespace console_detail {

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// An unnamed file in the temporary folder.
inline int ScratchFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/console-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace console_detail

// Runs the current test again alone in a child process; `env` sets (a value)
// or removes (nothing) variables for it. The test framework's own variables
// for sharding and report files are not passed on.
inline ChildRun RunThisTestInAChild(const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
  ChildRun run;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::pair<std::string, std::optional<std::string>>> changes = {{"GTEST_SHARD_INDEX", std::nullopt},
                                                                             {"GTEST_TOTAL_SHARDS", std::nullopt},
                                                                             {"GTEST_OUTPUT", std::nullopt},
                                                                             {"GTEST_FILTER", std::nullopt},
                                                                             {"VISTREL_CHILD_RUN", "1"}};
  changes.insert(changes.end(), env.begin(), env.end());
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) variables.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value) variables.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const int out = console_detail::ScratchFile();
  const int err = console_detail::ScratchFile();
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return run;
  }
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    pid_t waited = -1;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  run.out = console_detail::ReadAll(out);
  run.err = console_detail::ReadAll(err);
  ::close(out);
  ::close(err);
  return run;
}

}  // namespace test_support
