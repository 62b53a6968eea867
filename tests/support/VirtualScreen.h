// A virtual X server (Debian's xvfb) for a test's scope, on a display it
// chooses itself: windows on a real window system, without a window manager.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace test_support {

class VirtualScreen {
 public:
  VirtualScreen() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string displayFd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", displayFd.c_str(), "-nolisten", "tcp",
                          "-screen", "0",          "1280x1024x24",    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!spawned) pid_ = -1;
    // Xvfb writes its display number once it listens.
    std::string number;
    char c = 0;
    while (spawned && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualScreen() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  // ":N", empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// LeakSanitizer's options for a Qt program of ours on X11, its suppression
// file written beside the test's other scratch files: Qt reaches the session
// bus through libdbus, which keeps a buffer to the end; the leak check stays
// on for everything else.
inline std::string X11LeakOptions() {
  const char* folder = std::getenv("TMPDIR");
  const std::string file = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/x11-leaks-" +
                           std::to_string(::getpid()) + ".supp";
  std::ofstream(file) << "leak:libdbus-1.so\n";
  return "suppressions=" + file + ":print_suppressions=0";
}

}  // namespace test_support
