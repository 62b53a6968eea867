/*
 * Keeps the latest text for each device key in two process-wide caches, which take new entries
 * only between Create and Destroy.
 */
#include "cloud/Caches.h"

namespace drovane {

void InfoCache::Create() {
  std::lock_guard lock(mutex_);
  exists_ = true;
}

void InfoCache::Destroy() {
  std::lock_guard lock(mutex_);
  exists_ = false;
  entries_.clear();
}

void InfoCache::Put(const std::string& key, std::string text) {
  std::lock_guard lock(mutex_);
  if (exists_) entries_[key] = std::move(text);
}

std::optional<std::string> InfoCache::Get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// `change` runs with mutex_ held, so it must not call this same cache: the mutex is not recursive.
bool InfoCache::Update(const std::string& key, const std::function<std::string(const std::string&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second = change(it->second);
  return true;
}

// Never deleted, so threads still running at exit can use it.
InfoCache& LanInfoCache() {
  static InfoCache* cache = new InfoCache;
  return *cache;
}

InfoCache& DevParamCache() {
  static InfoCache* cache = new InfoCache;
  return *cache;
}

}  // namespace drovane
