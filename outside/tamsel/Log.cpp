#include "outside/tamsel/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "outside/tamsel/TamselTestHooks.h"

namespace {

// The level a process starts with: the one LOG_LEVEL_VARIABLE names, else
// warnings and errors. A value that is no level is said on standard error,
// in the form of a log line, and changes nothing.
int StartLevel() {
  const char* text = std::getenv(LOG_LEVEL_VARIABLE);
  if (text == nullptr || *text == '\0') return LOG_WARN;
  if (text[0] >= '0' && text[0] <= '3' && text[1] == '\0') return text[0] - '0';
  std::fprintf(stderr, "%d Log.cpp:%d LOG_Print: %s=\"%.40s\" is no level 0..3; warnings and errors are written\n",
               LOG_WARN, __LINE__, LOG_LEVEL_VARIABLE, text);
  return LOG_WARN;
}

// The logger's state: the level filter is an atomic read without the lock; the
// lock guards the sink and serialises the writing of lines.
struct Logger {
  std::atomic<int> level{StartLevel()};
  std::mutex lock;
  std::function<void(int, std::string_view)> sink;
};

Logger& TheLogger() {
  static Logger logger;
  return logger;
}

const char* BaseName(const char* path) {
  if (path == nullptr) return "?";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

bool LOG_IsEnabled(int level) { return level >= TheLogger().level.load(std::memory_order_relaxed); }

void LOG_SetLevel(int level) {
  if (level < LOG_TRACE) level = LOG_TRACE;
  if (level > LOG_ERROR) level = LOG_ERROR;
  TheLogger().level.store(level, std::memory_order_relaxed);
}

int LOG_GetLevel() { return TheLogger().level.load(std::memory_order_relaxed); }

void LOG_SetSink(std::function<void(int, std::string_view)> sink) {
  Logger& logger = TheLogger();
  std::lock_guard<std::mutex> hold(logger.lock);
  logger.sink = std::move(sink);
}

void LOG_Print(int level, const char* file, const char* function, int line, const char* format, ...) {
  if (!LOG_IsEnabled(level) || format == nullptr) return;

  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  std::string body(text);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  for (char& c : body) {
    if (c == '\n' || c == '\r') c = ' ';
  }

  std::string out = std::to_string(level) + " " + BaseName(file) + ":" + std::to_string(line) + " " +
                    (function != nullptr ? function : "?") + ": " + body;

  Logger& logger = TheLogger();
  std::lock_guard<std::mutex> hold(logger.lock);
  if (logger.sink) {
    logger.sink(level, out);
  } else {
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
}
