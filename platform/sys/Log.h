// The client's one diagnostic sink until a real logger exists: one warning per
// line on stderr, for failures that the operator is not shown (a configuration
// file that could not be saved, a key file that could not be read). Never pass
// a secret or a value that may hold one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::sys {

// Writes "vistrel: warning: <text>" and a line break to stderr. Control
// characters in the text become '?', so one call is always one line.
// Safe from any thread.
void LogWarning(std::string_view text);

// For tests: while it lives, warnings are collected here instead of being
// written (the innermost capture wins). Process-wide; the lines are guarded by
// the sink's mutex, so warnings from other threads are caught as well.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // The warnings so far, as they would have been written (without the prefix).
  std::vector<std::string> Lines() const;

 private:
  friend void LogWarning(std::string_view text);

  ScopedLogCapture* previous_;
  std::vector<std::string> lines_;
};

}  // namespace platform::sys
