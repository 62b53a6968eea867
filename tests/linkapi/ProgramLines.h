// A program run in the background for a test: commands go to its standard
// input, its standard output is read line by line with bounded waits, its
// standard error is dropped or written to a file of the test's. The
// destructor ends it (SIGTERM, and SIGCONT for one a test stopped) and reaps
// it. Programs given a start gate are spawned at once but begin only when
// the gate opens, all at one instant.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace linkapi_test {

inline bool Starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }
inline bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The word at `index` (0 first) of a line of words split by single spaces;
// empty past the last.
inline std::string Word(const std::string& line, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return line.substr(at, line.find(' ', at) - at);
}

// The gate: a pipe whose reading end every held program waits on (a shell
// that reads it, then becomes the program); closing the writing end ends
// every wait at once. The writing end is close-on-exec, so no program holds
// the gate shut.
class StartGate {
 public:
  // The reading end goes to this descriptor in a held program.
  static constexpr int kChildFd = 3;

  StartGate() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Above the child's descriptor, so that moving it there clears its
    // close-on-exec flag.
    m_wait = ::fcntl(fds[0], F_DUPFD_CLOEXEC, kChildFd + 1);
    ::close(fds[0]);
    m_open = fds[1];
  }
  ~StartGate() {
    Open();
    if (m_wait >= 0) ::close(m_wait);
  }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  bool Ok() const { return m_wait >= 0 && m_open >= 0; }
  // Lets every program held at the gate begin.
  void Open() {
    if (m_open >= 0) ::close(m_open);
    m_open = -1;
  }
  int WaitFd() const { return m_wait; }

 private:
  int m_wait = -1;
  int m_open = -1;
};

// How a program starts besides its arguments: the file that takes its
// standard error (empty: dropped), its environment, the test's own with
// each "NAME=VALUE" of `environment` set and each bare "NAME" removed, and
// the start gate it waits for (none: it begins at once).
struct ProgramSetting {
  std::string errorFile;
  std::vector<std::string> environment;
  const StartGate* gate = nullptr;
};

// The test's environment changed as `changes` says (ProgramSetting).
inline std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = nameOf(*entry);
    bool changed = false;
    for (const std::string& change : changes) changed = changed || nameOf(change) == name;
    if (!changed) out.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

class Program {
 public:
  // args[0] is looked up on PATH when it has no '/'.
  explicit Program(const std::vector<std::string>& args, const ProgramSetting& setting = {}) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (setting.errorFile.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, setting.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> command;
    if (setting.gate != nullptr) {
      // The shell waits for the gate's end of file, then execs the program
      // under its own process id without the gate's descriptor.
      const std::string fd = std::to_string(StartGate::kChildFd);
      posix_spawn_file_actions_adddup2(&actions, setting.gate->WaitFd(), StartGate::kChildFd);
      command = {"/bin/sh", "-c", "read _ <&" + fd + "; exec \"$@\" " + fd + "<&-", "sh"};
    }
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = ChangedEnvironment(setting.environment);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    m_out = out[0];
    m_in = in[1];
  }
  ~Program() {
    if (m_in >= 0) ::close(m_in);
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::kill(m_pid, SIGCONT);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // One line to the program's standard input.
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Reads until a line matches, at most `ms`: the matching line, or empty.
  std::string WaitLine(const std::function<bool(const std::string&)>& matches, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (std::size_t nl; (nl = m_buffer.find('\n')) != std::string::npos;) {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        m_lines.push_back(line);
        if (matches(line)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || m_out < 0) return {};
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(m_out, chunk, sizeof chunk);
      if (n <= 0) return {};
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // A line that matches among every line read so far, else the next one
  // within `ms`: for a line whose order against the lines waited for before
  // is not fixed (printed by another of the program's threads).
  std::string WaitLineInAnyOrder(const std::function<bool(const std::string&)>& matches, int ms) {
    for (const std::string& line : m_lines) {
      if (matches(line)) return line;
    }
    return WaitLine(matches, ms);
  }
  // Sends a signal to the program while it runs (SIGKILL, SIGSTOP, ...).
  bool Signal(int sig) { return m_pid > 0 && ::kill(m_pid, sig) == 0; }
  // The program's process id (-1 once it was waited for, or if it did not start).
  pid_t Pid() const { return m_pid; }
  // Waits for the program's end: its exit status, or -1.
  int Wait() {
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_in = -1;
  std::string m_buffer;
  std::vector<std::string> m_lines;
};

}  // namespace linkapi_test
