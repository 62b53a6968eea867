/*
 * Keeps the cloud devices in a map by uid and routes each media block to the device whose call it
 * belongs to. Lookups copy the shared pointer under the lock, and work on the device itself
 * follows after the lock is released.
 */
#include "client/devices/model/P2PDeviceMng.h"

#include <utility>

int CP2PDeviceMng::Add(std::shared_ptr<CP2PDevice> device) {
  if (device == nullptr) return 0;
  const int uid = device->GetID();
  std::lock_guard lock(mutex_);
  // On a uid already present try_emplace does not move from the pointer, so the refused device is
  // let go with the parameter, after the lock.
  return devices_.try_emplace(uid, std::move(device)).second ? 1 : 0;
}

void CP2PDeviceMng::Remove(const CP2PDevice* device) {
  if (device == nullptr) return;
  std::shared_ptr<CP2PDevice> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(device->GetID());
    if (found == devices_.end()) return;
    // Moving the pointer out first matters because the device's destructor may hang up through the
    // cloud library, which must not happen under mutex_.
    removed = std::move(found->second);
    devices_.erase(found);
  }
  // `removed` is let go here, outside the lock.
}

void CP2PDeviceMng::RemoveAll() {
  DeviceMap removed;
  {
    std::lock_guard lock(mutex_);
    removed.swap(devices_);
  }
}

template <class Predicate>
std::shared_ptr<CP2PDevice> CP2PDeviceMng::FindFirst(Predicate predicate) const {
  // The predicate runs under mutex_, so it must not call back into this class.
  std::lock_guard lock(mutex_);
  for (const auto& [uid, device] : devices_) {
    if (predicate(*device)) return device;
  }
  return nullptr;
}

std::shared_ptr<CP2PDevice> CP2PDeviceMng::FindByUID(int uid) const {
  std::lock_guard lock(mutex_);
  const auto found = devices_.find(uid);
  return found != devices_.end() ? found->second : nullptr;
}

std::shared_ptr<CP2PDevice> CP2PDeviceMng::Find(const CP2PDevice* device) const {
  if (device == nullptr) return nullptr;
  return FindFirst([&](const CP2PDevice& each) { return &each == device; });
}

std::shared_ptr<CP2PDevice> CP2PDeviceMng::FindByDevID(std::string_view devId) const {
  return FindFirst([&](const CP2PDevice& device) { return device.GetDevID() == devId; });
}

std::shared_ptr<CP2PDevice> CP2PDeviceMng::FindByCallID(std::string_view callId) const {
  if (callId.empty()) return nullptr;
  return FindFirst([&](const CP2PDevice& device) { return device.HasCallID(callId); });
}

int CP2PDeviceMng::FeedFrame(const VideoFrameInfo& info) const {
  // A string_view cannot be built from a null pointer, so this check has to precede the lookup.
  if (info.openArgs == nullptr) return 0;
  const std::shared_ptr<CP2PDevice> device = FindByCallID(info.openArgs);
  return device != nullptr ? device->OnFrame(info) : 0;
}
