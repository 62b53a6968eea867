#pragma once
// A peer for a benchmark in a child process of its own, so that the CPU time
// the benchmark measures is its own: the child runs `start`, tells the parent
// what it needs to know (an address, a port) in one line, and runs until the
// parent closes its control pipe.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace bench {

class ChildProcess {
 public:
  // `start` runs in the child; true with its line in *info, or false with a reason.
  explicit ChildProcess(const std::function<bool(std::string* info)>& start) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      std::string info;
      const bool ok = start(&info);
      const std::string line = (ok ? "R" : "E") + info + "\n";
      [[maybe_unused]] ssize_t n = write(ready[1], line.data(), line.size());
      char c;
      while (read(stop[0], &c, 1) > 0) {
      }
      _exit(0);  // the peer's objects go with the process
    }
    close(ready[1]);
    close(stop[0]);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    close(ready[0]);
    if (!line.empty() && line[0] == 'R') {
      info_ = line.substr(1);
      control_ = stop[1];
    } else {
      std::fprintf(stderr, "peer: %s\n", line.empty() ? "did not start" : line.c_str() + 1);
      close(stop[1]);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~ChildProcess() {
    if (control_ >= 0) close(control_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running() const { return control_ >= 0; }
  const std::string& Info() const { return info_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string info_;
};

}  // namespace bench
