#pragma once
// Counts the poll and ppoll calls of every thread of a process, between
// Start and Stop, with perf's system-call tracepoints. perf runs as a child
// for the counter's life with its counting held off until Start, so that
// attaching to a hundred threads costs the measured window nothing. Where
// perf or the tracepoints are missing (not installed, not root, no tracefs)
// the counter gives nothing and the benchmark says "n/a".
//
// Used from one thread; the child is ended by the destructor at the latest.
#include <sys/types.h>

#include <optional>
#include <string>

namespace bench {

class PollCounter {
 public:
  // Attaches to the threads `pid` has now: make it once the work's threads run.
  explicit PollCounter(pid_t pid);
  ~PollCounter();
  PollCounter(const PollCounter&) = delete;
  PollCounter& operator=(const PollCounter&) = delete;

  // Starts counting; false when perf is not counting (then Stop gives nothing).
  bool Start();
  // Stops counting and ends perf: the calls counted since Start.
  std::optional<long> Stop();

 private:
  bool Command(const char* command);
  void End();

  std::string dir_;
  int control_ = -1;
  int ack_ = -1;
  pid_t perf_ = -1;
  bool counting_ = false;
};

}  // namespace bench
