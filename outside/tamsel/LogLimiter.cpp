#include "outside/tamsel/LogLimiter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/ZyTick.h"

bool ZyLogLimiter::AdmitEntry(Entry& entry, uint32_t now, uint32_t* held, uint32_t* heldMs) {
  const uint32_t since = now - entry.writtenAt;
  if (since < m_intervalMs) {
    // Saturates rather than wraps: a count that starts again at 0 would
    // tell less than there was.
    if (entry.held != UINT32_MAX) ++entry.held;
    return false;
  }
  *held = entry.held;
  *heldMs = entry.held != 0 ? since : 0;
  entry.held = 0;
  entry.writtenAt = now;
  return true;
}

bool ZyLogLimiter::Admit(uint64_t key, uint32_t* held, uint32_t* heldMs) {
  *held = 0;
  *heldMs = 0;
  const uint32_t now = ZyMSGetTick();
  std::lock_guard<std::mutex> hold(m_lock);
  for (Entry& entry : m_entries) {
    if (entry.key == key) return AdmitEntry(entry, now, held, heldMs);
  }
  Entry fresh;
  fresh.key = key;
  fresh.writtenAt = now;
  if (m_entries.size() < kKeys) {
    m_entries.push_back(fresh);
    return true;
  }
  // A key whose line is an interval old gives its place up; what it held
  // back since is not worth a line of its own.
  for (Entry& entry : m_entries) {
    if (now - entry.writtenAt >= m_intervalMs) {
      entry = fresh;
      return true;
    }
  }
  if (!m_overflowUsed) {
    m_overflowUsed = true;
    m_overflow = fresh;
    return true;
  }
  return AdmitEntry(m_overflow, now, held, heldMs);
}

void LOG_PrintLimited(ZyLogLimiter& limiter, uint64_t key, int level, const char* file, const char* function,
                      int line, const char* format, ...) {
  if (!LOG_IsEnabled(level) || format == nullptr) return;
  uint32_t held = 0;
  uint32_t heldMs = 0;
  if (!limiter.Admit(key, &held, &heldMs)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // The count goes on the same line, after the text's own line breaks.
  for (std::size_t end = std::strlen(text); end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r');) {
    text[--end] = '\0';
  }
  if (held == 0) {
    LOG_Print(level, file, function, line, "%s", text);
  } else {
    LOG_Print(level, file, function, line, "%s; %u more like it in %u s", text, held, (heldMs + 500) / 1000);
  }
}
