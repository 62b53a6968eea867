#include "platform/sys/Log.h"

#include <cstdio>
#include <mutex>

namespace platform::sys {

namespace {

// Guards the installed capture and every capture's lines, and keeps the lines
// of two threads from interleaving on stderr.
std::mutex g_logMutex;
ScopedLogCapture* g_capture = nullptr;
bool g_libraryShown = false;

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return line;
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
  if (g_libraryShown) std::fprintf(stderr, "vistrel: %s\n", line.c_str());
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
