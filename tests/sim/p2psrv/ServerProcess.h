// The program p2psrv as a child process, its output read line by line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/transport/TransportTestSupport.h"

extern char** environ;

namespace p2psrv_test {

using transport_test::WaitFor;

// p2psrv with its output read line by line.
class ServerProcess {
 public:
  // Server 5 on 127.0.0.1 with that UDP port and any TCP port.
  explicit ServerProcess(uint16_t udpPort)
      : ServerProcess({"--bind", "127.0.0.1", "--udp", std::to_string(udpPort), "--tcp", "0", "--id", "5"}) {}
  // With these arguments; started through `launcher` (a program and its
  // words before p2psrv's path) when given, with its standard error into
  // the file `errors` when named.
  explicit ServerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& launcher = {},
                         const std::string& errors = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!errors.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<std::string> args = launcher;
    args.push_back(std::string(test_support::kAppRoot) + "/p2psrv");
    args.insert(args.end(), arguments.begin(), arguments.end());
    const std::string program = args.front();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
    m_reader = std::thread([this] { Read(); });
  }
  ~ServerProcess() {
    Signal(SIGKILL);
    Wait();
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void Signal(int signal) {
    if (m_pid > 0) ::kill(m_pid, signal);
  }
  // The exit status once it ended (-1 when killed or not started).
  int Wait() {
    if (m_pid <= 0) return m_status;
    int status = 0;
    if (::waitpid(m_pid, &status, 0) == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return m_status;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  // Every line so far, for a failure's message.
  std::string Printed() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }
  // The first line that holds every one of `parts` in order, waited for.
  std::optional<std::string> WaitLine(const std::vector<std::string>& parts, int ms) {
    std::optional<std::string> found;
    WaitFor(
        [&] {
          for (const std::string& line : Lines()) {
            std::size_t at = 0;
            bool all = true;
            for (const std::string& part : parts) {
              at = line.find(part, at);
              if (at == std::string::npos) {
                all = false;
                break;
              }
              at += part.size();
            }
            if (all) {
              found = line;
              return true;
            }
          }
          return false;
        },
        ms);
    return found;
  }

 private:
  void Read() {
    std::string partial;
    char buffer[512];
    for (ssize_t n; (n = ::read(m_out, buffer, sizeof buffer)) > 0;) {
      partial.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
  }

  pid_t m_pid = -1;
  int m_status = -1;
  int m_out = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

}  // namespace p2psrv_test
