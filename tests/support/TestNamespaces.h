#pragma once
// Network namespaces that a test makes for itself, so that broadcast and
// multicast never leave for a real interface. Needs root and `ip`; tests skip
// with NamespacesUnavailable()'s reason otherwise.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// Runs a program found on PATH, without a shell, and waits for it. Its exit
// status, or -1 when it could not be started; stdout and stderr are appended
// to `output`.
inline int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (output) *output += text;
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why namespace tests cannot run here; empty when they can.
inline std::string NamespacesUnavailable() {
  if (::geteuid() != 0) return "needs root to make network namespaces";
  if (RunProgram({"ip", "-V"}) != 0) return "needs the ip program (iproute2)";
  return {};
}

// Namespaces by role, with names unique to the process and the object; the
// destructor removes them all (their veth links go with them).
class TestNamespaces {
 public:
  TestNamespaces() {
    static std::atomic<int> counter{0};
    const int n = counter++;
    prefix_ = "vistrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-";
    // Link names have at most 15 characters.
    linkPrefix_ = "vt" + std::to_string(::getpid() % 100000) + "x" + std::to_string(n % 100) + "l";
  }
  ~TestNamespaces() {
    for (const auto& [role, name] : names_) RunProgram({"ip", "netns", "delete", name});
  }
  TestNamespaces(const TestNamespaces&) = delete;
  TestNamespaces& operator=(const TestNamespaces&) = delete;

  const std::string& Name(const std::string& role) const { return names_.at(role); }

  bool Add(const std::string& role, std::string* error) {
    const std::string name = prefix_ + role;
    if (!Ip({"netns", "add", name}, error)) return false;
    names_[role] = name;
    return true;
  }

  // A veth pair from `nearRole` to `farRole`, each end with its address
  // ("10.1.2.3/24"; empty: none, for an end that joins a bridge) and up. Its
  // ends are named <prefix><index>n and ...f.
  bool Link(const std::string& nearRole, const std::string& nearAddress, const std::string& farRole,
            const std::string& farAddress, std::string* error) {
    const std::string index = std::to_string(links_++);
    const std::string nearEnd = linkPrefix_ + index + "n";
    const std::string farEnd = linkPrefix_ + index + "f";
    return Ip({"link", "add", nearEnd, "netns", Name(nearRole), "type", "veth", "peer", "name", farEnd, "netns",
               Name(farRole)},
              error) &&
           (nearAddress.empty() || Ip({"-n", Name(nearRole), "addr", "add", nearAddress, "dev", nearEnd}, error)) &&
           (farAddress.empty() || Ip({"-n", Name(farRole), "addr", "add", farAddress, "dev", farEnd}, error)) &&
           Ip({"-n", Name(nearRole), "link", "set", nearEnd, "up"}, error) &&
           Ip({"-n", Name(farRole), "link", "set", farEnd, "up"}, error);
  }

  // The name of the near or the far end of the link Link made as the
  // `index`-th (0 first).
  std::string LinkEnd(int index, bool nearEnd) const {
    return linkPrefix_ + std::to_string(index) + (nearEnd ? "n" : "f");
  }

  // How many links Link has made: the index the next one gets.
  int LinksMade() const { return links_; }

  // `ip -n <namespace> args...`.
  bool IpIn(const std::string& role, std::vector<std::string> args, std::string* error) {
    args.insert(args.begin(), {"-n", Name(role)});
    return Ip(std::move(args), error);
  }

  // Runs `work` on a thread that has entered the namespace, and waits for it.
  // Threads and sockets it makes stay in that namespace. False, and `work`
  // not run, when the thread could not enter it.
  bool RunInside(const std::string& role, const std::function<void()>& work, std::string* error) const {
    const std::string path = "/run/netns/" + Name(role);
    bool entered = false;
    std::thread thread([&] {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      if (entered) work();
    });
    thread.join();
    if (!entered && error) *error = "cannot enter " + path;
    return entered;
  }

 private:
  static bool Ip(std::vector<std::string> args, std::string* error) {
    args.insert(args.begin(), "ip");
    std::string output;
    if (RunProgram(args, &output) == 0) return true;
    if (error) {
      *error = "failed:";
      for (const std::string& arg : args) *error += " " + arg;
      *error += ": " + output;
    }
    return false;
  }

  std::string prefix_;
  std::string linkPrefix_;
  int links_ = 0;
  std::map<std::string, std::string> names_;
};

}  // namespace test_support
