/*
 * Runs perf stat as a child with counting off and steers it over two named pipes in a fresh
 * temporary directory. Start and Stop send their orders through Command, which waits for perf's
 * acknowledgement. Stop then has End interrupt perf, and reads the counts file perf leaves behind.
 * A failed setup step leaves perf_ at -1, which makes Command and End return at once. One counter
 * serves one interval, since perf is gone after Stop.
 */
#include "bench/liveview/PollCounter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/support/PerfStatText.h"

extern char** environ;

namespace bench {
namespace {

constexpr const char* kEvents[] = {"syscalls:sys_enter_poll", "syscalls:sys_enter_ppoll"};
// perf answers each command once it has acted on it; attaching to every
// thread first can take a while on a loaded machine.
constexpr int kAnswerMs = 15000;

}  // namespace

PollCounter::PollCounter(pid_t pid) {
  char dir[] = "/tmp/bench-polls-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  const std::string control = dir_ + "/control", ack = dir_ + "/ack";
  if (mkfifo(control.c_str(), 0600) != 0 || mkfifo(ack.c_str(), 0600) != 0) return;
  // Read and write on our side, so that neither open waits for perf.
  control_ = open(control.c_str(), O_RDWR | O_CLOEXEC);
  ack_ = open(ack.c_str(), O_RDWR | O_CLOEXEC);
  if (control_ < 0 || ack_ < 0) return;
  const std::string events = std::string(kEvents[0]) + "," + kEvents[1];
  const std::string controlArg = "fifo:" + control + "," + ack;
  const std::string pidArg = std::to_string(pid);
  const std::string out = dir_ + "/counts";
  // A delay of -1 starts perf with its events disabled until "enable" arrives; -x , makes the
  // output comma-separated for parsing.
  std::vector<std::string> args = {"perf", "stat", "-x", ",", "-D", "-1", "--control", controlArg, "-e", events,
                                   "-p", pidArg, "-o", out};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (dir_ + "/errors").c_str(), O_WRONLY | O_CREAT, 0600);
  if (posix_spawnp(&perf_, "perf", &files, nullptr, argv.data(), environ) != 0) perf_ = -1;
  posix_spawn_file_actions_destroy(&files);
}

PollCounter::~PollCounter() {
  // perf has to end before its files are unlinked, and rmdir removes only an empty directory.
  End();
  if (control_ >= 0) close(control_);
  if (ack_ >= 0) close(ack_);
  if (!dir_.empty()) {
    for (const char* name : {"/control", "/ack", "/counts", "/errors"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
}

bool PollCounter::Command(const char* command) {
  if (perf_ < 0) return false;
  const std::string line = std::string(command) + "\n";
  if (write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  std::string answer;
  while (answer.find("ack") == std::string::npos) {
    // perf that could not start (no such event, no right to it) ends
    // instead of answering.
    if (waitpid(perf_, nullptr, WNOHANG) == perf_) {
      // The child is reaped here, so its pid may be reused; -1 keeps End from signalling a
      // stranger.
      perf_ = -1;
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ack_, POLLIN, 0};
    // Waits in slices of at most 100 ms (40 when 40 are left), because ack_ is also open for
    // writing here and so reports no hang-up when perf dies.
    if (poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 100))) > 0) {
      char buffer[64];
      const ssize_t n = read(ack_, buffer, sizeof buffer);
      if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool PollCounter::Start() {
  counting_ = Command("enable");
  return counting_;
}

std::optional<long> PollCounter::Stop() {
  if (!counting_) {
    End();
    return std::nullopt;
  }
  counting_ = false;
  const bool stopped = Command("disable");
  // End returns only after perf has exited, so the counts file is complete when read.
  End();
  if (!stopped) return std::nullopt;
  std::ifstream file(dir_ + "/counts");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::optional<long> total;
  for (const char* event : kEvents) {
    // An event without a count is skipped: 120 and none give 120, while none for both gives
    // nothing rather than 0.
    if (const std::optional<long> n = PerfStatCount(text, event)) total = total.value_or(0) + *n;
  }
  return total;
}

void PollCounter::End() {
  if (perf_ < 0) return;
  // perf stat writes its counts when interrupted.
  kill(perf_, SIGINT);
  waitpid(perf_, nullptr, 0);
  perf_ = -1;
}

}  // namespace bench
