// The CPU time a run's threads spent, summed: each thread adds its own as it
// ends, and the run reads the total once they are joined.
#pragma once

#include <mutex>

#include "bench/Workload.h"

// Lock: lock_ guards seconds_; the threads of a run add to it from their own
// threads.
class ThreadCpuTotal {
 public:
  // Adds the calling thread's CPU time so far.
  void AddThisThread() {
    std::lock_guard<std::mutex> hold(lock_);
    seconds_ += ThreadCpuSeconds();
  }

  double Seconds() {
    std::lock_guard<std::mutex> hold(lock_);
    return seconds_;
  }

 private:
  std::mutex lock_;
  double seconds_ = 0;
};
