#include "quorix/QuorixSettings.h"

#include <mutex>

namespace {
std::mutex g_settingsLock;
ZyQuorixSettings& Settings() {
  static ZyQuorixSettings settings;
  return settings;
}
}  // namespace

ZyQuorixSettings GetQuorixSettings() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return Settings();
}

void SetQuorixSettings(const ZyQuorixSettings& settings) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  Settings() = settings;
}

ZyUDPTimings GetUDPTimings() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return Settings().udp;
}
