// The client's one diagnostic sink until a real logger exists: one warning per
// line on stderr, for failures that the operator is not shown (a configuration
// file that could not be saved, a key file that could not be read). Never pass
// a secret or a value that may hold one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sys {

// Writes "vistrel: warning: <text>" and a line break to stderr. Control
// characters in the text become '?', so one call is always one line.
// Safe from any thread.
void LogWarning(std::string_view text);

// The own messages of a library the program uses (Qt, the picture decoder),
// which are not the program's words: written as "vistrel: <source>: <text>"
// only while they are shown, else dropped. They are not shown unless
// ShowLibraryMessages(true) was called; the program shows them from the
// information level of its log down. Same line rule and threads as LogWarning.
// A library message that is not shown is held back, the last
// kHeldLibraryMessages of them, for a fatal one to come.
void LogLibraryMessage(std::string_view source, std::string_view text);
void ShowLibraryMessages(bool shown);
inline constexpr std::size_t kHeldLibraryMessages = 16;

// A library's message after which the program ends (Qt's fatal one): the
// library messages held back before it are written first, as they would have
// been shown (they hold its cause: "could not connect to display"), then
// "vistrel: warning: <source>: <text>". Each line of a message is a line of
// its own with the prefix; the library's line breaks stay line breaks and
// empty lines go. Same threads as LogWarning.
void LogLibraryFatal(std::string_view source, std::string_view text);

// For tests: while it lives, warnings and library messages (shown or not) are
// collected here instead of being written (the innermost capture wins). Process-wide; the lines are guarded by
// the sink's mutex, so warnings from other threads are caught as well.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // The warnings so far, as they would have been written (without the prefix).
  std::vector<std::string> Lines() const;
  // The library messages so far, as "<source>: <text>".
  std::vector<std::string> LibraryLines() const;

 private:
  friend void LogWarning(std::string_view text);
  friend void LogLibraryMessage(std::string_view source, std::string_view text);
  friend void LogLibraryFatal(std::string_view source, std::string_view text);

  ScopedLogCapture* previous_;
  std::vector<std::string> lines_;
  std::vector<std::string> libraryLines_;
};

}  // namespace platform::sys
