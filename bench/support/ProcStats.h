#pragma once
// What /proc tells of a process (or of one of its threads): memory, threads,
// sockets and CPU time, as the benchmarks that run programs of their own
// (p2psrv, relays, nodes) sample them before and after a step. A value that
// cannot be read is left 0, so a process that has just ended samples empty.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace bench {

// User plus system CPU time in a /proc stat file ("/proc/PID/stat" or
// "/proc/PID/task/TID/stat"), in milliseconds.
inline double StatCpuMs(const std::string& statPath) {
  std::ifstream stat(statPath);
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it start at
  // "state" (field 3); utime and stime are fields 14 and 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atol(field.c_str());
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A whole process's CPU time, in milliseconds.
inline double ProcessCpuMs(pid_t pid) { return StatCpuMs("/proc/" + std::to_string(pid) + "/stat"); }

struct ProcessSample {
  double rssKb = 0;
  double peakKb = 0;  // the resident set's high-water mark
  double vmKb = 0;
  long threads = 0;
  long sockets = 0;
  double cpuMs = 0;
};

inline ProcessSample SampleProcess(pid_t pid) {
  ProcessSample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atof(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) s.peakKb = std::atof(line.c_str() + 6);
    if (line.rfind("VmSize:", 0) == 0) s.vmKb = std::atof(line.c_str() + 7);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
  }
  s.cpuMs = ProcessCpuMs(pid);
  if (DIR* fds = ::opendir((dir + "/fd").c_str())) {
    char target[256];
    while (dirent* e = ::readdir(fds)) {
      const ssize_t n = ::readlink((dir + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::strncmp(target, "socket:", 7) == 0) ++s.sockets;
    }
    ::closedir(fds);
  }
  return s;
}

// Voluntary plus involuntary context switches in the text of a /proc status
// file ("/proc/PID/task/TID/status"); -1 when it holds neither count. A
// process's own status file counts its first thread only, so a whole
// process is the sum over its task folder.
inline long ContextSwitches(const std::string& statusText) {
  long total = 0;
  bool found = false;
  std::istringstream lines(statusText);
  for (std::string line; std::getline(lines, line);) {
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.rfind(key, 0) == 0) {
        total += std::atol(line.c_str() + std::strlen(key));
        found = true;
      }
    }
  }
  return found ? total : -1;
}

// The context switches of each thread under a task folder ("/proc/PID/task"),
// by thread id; threads whose status cannot be read are left out.
inline std::map<long, long> ThreadSwitches(const std::string& taskDir) {
  std::map<long, long> switches;
  DIR* tasks = ::opendir(taskDir.c_str());
  if (tasks == nullptr) return switches;
  while (dirent* e = ::readdir(tasks)) {
    const long tid = std::atol(e->d_name);
    if (tid <= 0) continue;
    std::ifstream status(taskDir + "/" + e->d_name + "/status");
    const std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    const long n = ContextSwitches(text);
    if (n >= 0) switches[tid] = n;
  }
  ::closedir(tasks);
  return switches;
}

// The switches the threads made between two samples of ThreadSwitches: a
// thread that started in between counts whole (as does a thread id taken
// again by a new thread), one that ended in between is not seen, so sample
// while the threads of the work live.
inline long SwitchesBetween(const std::map<long, long>& before, const std::map<long, long>& after) {
  long total = 0;
  for (const auto& [tid, n] : after) {
    const auto earlier = before.find(tid);
    total += earlier != before.end() && earlier->second <= n ? n - earlier->second : n;
  }
  return total;
}

// CPU milliseconds of each thread of `pid`, by thread id.
inline std::map<long, double> ThreadCpuMs(pid_t pid) {
  std::map<long, double> cpu;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (tasks == nullptr) return cpu;
  while (dirent* e = ::readdir(tasks)) {
    const long tid = std::atol(e->d_name);
    if (tid > 0) cpu[tid] = StatCpuMs(dir + "/" + e->d_name + "/stat");
  }
  ::closedir(tasks);
  return cpu;
}

}  // namespace bench
