#pragma once
// LanInfoCache and DevParamCache: a device key to the last text received for
// that device (a LAN announcement, an in-band description). Both live from
// StartModel to zy_UnInitLAN. Lock: mutex_ around every access; the receive
// threads write them while the caller's thread reads and updates them.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace drovane {

class InfoCache {
 public:
  void Create();   // when missing
  void Destroy();  // forgets every entry; the cache is missing until Create
  // Stores the text under the key (replacing the old one); nothing while missing.
  void Put(const std::string& key, std::string text);
  std::optional<std::string> Get(const std::string& key) const;
  // Replaces an existing entry with what `change` makes of it; false without one.
  bool Update(const std::string& key, const std::function<std::string(const std::string&)>& change);

 private:
  mutable std::mutex mutex_;
  bool exists_ = false;
  std::map<std::string, std::string> entries_;
};

InfoCache& LanInfoCache();
InfoCache& DevParamCache();

}  // namespace drovane
