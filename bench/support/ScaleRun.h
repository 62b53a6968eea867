#pragma once
// What the benchmarks that measure p2psrv at several node counts share: their
// options (the counts, the nodes a driver process runs, the seconds at rest)
// and the measure of a process at rest (its CPU, and its two busiest
// threads apart from the rest).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcStats.h"

namespace bench {

struct ScaleOptions {
  std::vector<int> counts;
  int perDriver = 0;
  int idleSeconds = 20;
};

// Reads "--counts A,B,C", "--per-driver N" and "--idle S" over the defaults
// in `options`; false for anything else, or a value missing.
inline bool ReadScaleOptions(int argc, char** argv, ScaleOptions& options) {
  if ((argc - 1) % 2 != 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--counts") {
      options.counts.clear();
      std::stringstream in(argv[i + 1]);
      for (std::string c; std::getline(in, c, ',');) {
        if (std::atoi(c.c_str()) > 0) options.counts.push_back(std::atoi(c.c_str()));
      }
    } else if (option == "--per-driver") {
      options.perDriver = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--idle") {
      options.idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    } else {
      return false;
    }
  }
  return !options.counts.empty();
}

struct RestSample {
  double cpuMsPerS = 0;
  double busiestMsPerS = 0;  // its busiest thread
  double secondMsPerS = 0;   // the next one
};

// The process's CPU over `seconds` at rest, from now.
inline RestSample SampleAtRest(pid_t pid, int seconds) {
  RestSample rest;
  const double cpu0 = ProcessCpuMs(pid);
  const std::map<long, double> threads0 = ThreadCpuMs(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rest.cpuMsPerS = (ProcessCpuMs(pid) - cpu0) / idle;
  for (const auto& [tid, ms] : ThreadCpuMs(pid)) {
    const auto before = threads0.find(tid);
    const double used = (ms - (before == threads0.end() ? 0 : before->second)) / idle;
    if (used > rest.busiestMsPerS) {
      rest.secondMsPerS = rest.busiestMsPerS;
      rest.busiestMsPerS = used;
    } else {
      rest.secondMsPerS = std::max(rest.secondMsPerS, used);
    }
  }
  return rest;
}

}  // namespace bench
