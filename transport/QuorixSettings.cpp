/*
 * Keeps one settings object behind a mutex and hands out copies, so a reader's snapshot stays
 * consistent while another thread writes. Whether the fallback was taken is a separate atomic
 * flag, read without the mutex.
 */
#include "transport/QuorixSettings.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> g_fallbackTaken{false};
std::mutex g_settingsLock;
ZyQuorixSettings& Settings() {
  // Built on the first call, so it is ready even for static initializers elsewhere.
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

void SetDefaultServer(const std::string& name, const std::string& address, uint16_t port) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    ZyQuorixSettings& settings = Settings();
    // Compared before the assignments overwrite the old values; naming the same server again
    // leaves the flag alone.
    changed = settings.defaultServerName != name || settings.defaultServerAddress != address ||
              settings.defaultServerPort != port;
    settings.defaultServerName = name;
    settings.defaultServerAddress = address;
    settings.defaultServerPort = port;
  }
  if (changed) ResetWanFallback();
}

bool WanFallbackTaken() { return g_fallbackTaken.load(); }
void TakeWanFallback() { g_fallbackTaken.store(true); }
void ResetWanFallback() { g_fallbackTaken.store(false); }
