/*
 * Keeps one settings record for the process and copies it whole under a mutex, so a reader never
 * gets a half-written change.
 */
#include "routing/ZembrotSettings.h"

#include <mutex>

namespace {
std::mutex g_settingsLock;
// Built on first use; callers must hold g_settingsLock while they use the reference.
ZembrotSettings& Settings() {
  static ZembrotSettings settings;
  return settings;
}
}  // namespace

ZembrotSettings GetZembrotSettings() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return Settings();
}

void SetZembrotSettings(const ZembrotSettings& settings) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  Settings() = settings;
}
