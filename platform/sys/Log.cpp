/*
 * Routes each message, under one mutex, to the innermost capture, to stderr, or, for library
 * messages that are not being shown, to a bounded queue. A fatal library message empties that
 * queue ahead of its own lines. Captures form a stack: each remembers the one it displaced and
 * puts it back when destroyed, so they must end in the reverse order of their creation.
 */
#include "platform/sys/Log.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace platform::sys {

namespace {

// Guards the installed capture and every capture's lines, the held-back
// library messages, and keeps the lines of two threads from interleaving on
// stderr.
std::mutex g_logMutex;
ScopedLogCapture* g_capture = nullptr;
bool g_libraryShown = false;
// The library messages not shown, as "<source>: <text>", the oldest first.
std::deque<std::string> g_heldLibraryMessages;

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return line;
}

// The non-empty lines of a message, each in the one-line form.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(OneLine(line));
    // On the last line end equals text.size(), so start passes it and the loop ends; "a\n" gives
    // "a" and then an empty line, which is skipped.
    start = end + 1;
  }
  return lines;
}

}  // namespace

void LogWarning(std::string_view text) {
  const std::string line = OneLine(text);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_capture != nullptr) {
    g_capture->lines_.push_back(line);
    return;
  }
  std::fprintf(stderr, "vistrel: warning: %s\n", line.c_str());
}

void LogLibraryMessage(std::string_view source, std::string_view text) {
  const std::string line = OneLine(source) + ": " + OneLine(text);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_capture != nullptr) {
    g_capture->libraryLines_.push_back(line);
    return;
  }
  if (g_libraryShown) {
    std::fprintf(stderr, "vistrel: %s\n", line.c_str());
    return;
  }
  // Held with its line breaks intact, not as the one-line form, because LogLibraryFatal still has
  // to split it into lines.
  g_heldLibraryMessages.push_back(std::string(source) + ": " + std::string(text));
  // Adding first and trimming after keeps the newest messages: the 17th pushes out the first.
  if (g_heldLibraryMessages.size() > kHeldLibraryMessages) g_heldLibraryMessages.pop_front();
}

void LogLibraryFatal(std::string_view source, std::string_view text) {
  const std::string prefix = OneLine(source) + ": ";
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::deque<std::string> held;
  // Taking the whole queue leaves it empty, so a second fatal message does not repeat the same
  // lines.
  held.swap(g_heldLibraryMessages);
  if (g_capture != nullptr) {
    for (const std::string& message : held) {
      for (const std::string& line : Lines(message)) g_capture->libraryLines_.push_back(line);
    }
    for (const std::string& line : Lines(text)) g_capture->lines_.push_back(prefix + line);
    return;
  }
  for (const std::string& message : held) {
    for (const std::string& line : Lines(message)) std::fprintf(stderr, "vistrel: %s\n", line.c_str());
  }
  for (const std::string& line : Lines(text))
    std::fprintf(stderr, "vistrel: warning: %s%s\n", prefix.c_str(), line.c_str());
  std::fflush(stderr);
}

void ShowLibraryMessages(bool shown) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_libraryShown = shown;
}

ScopedLogCapture::ScopedLogCapture() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  previous_ = g_capture;
  g_capture = this;
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_capture = previous_;
}

std::vector<std::string> ScopedLogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return lines_;
}

std::vector<std::string> ScopedLogCapture::LibraryLines() const {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return libraryLines_;
}

}  // namespace platform::sys
