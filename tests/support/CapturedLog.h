#pragma once
// The stack's log lines, caught for a test: while it lives the log writes at
// `level` and above into it instead of standard error; its end puts back the
// level and standard error, also when an assertion left the test early, so
// that no later test writes into a capture that is gone.
//
// Lines come from whichever thread logs (receive threads, timers); one lock
// guards the lines.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"

namespace test_support {

class CapturedLog {
 public:
  // `holding`: only the lines that hold it are kept (all when empty).
  explicit CapturedLog(int level, std::string holding = {}) : level_(LOG_GetLevel()), holding_(std::move(holding)) {
    LOG_SetLevel(level);
    LOG_SetSink([this](int, std::string_view line) {
      if (!holding_.empty() && line.find(holding_) == std::string_view::npos) return;
      std::lock_guard<std::mutex> hold(lock_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { End(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Stops catching (the lines caught stay readable).
  void End() {
    if (ended_) return;
    ended_ = true;
    LOG_SetSink({});
    LOG_SetLevel(level_);
  }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_.size();
  }
  // The lines caught that hold `part`.
  int CountHolding(std::string_view part) const {
    std::lock_guard<std::mutex> hold(lock_);
    int count = 0;
    for (const std::string& line : lines_) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  const int level_;  // the level before
  const std::string holding_;
  bool ended_ = false;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
