#pragma once
// CP2PDeviceMng: the one map of the signed-in account's cloud devices by
// uid. The user-interface thread adds and removes devices; cloud-core threads
// look them up (the video-frame callback, by call id). A device found is
// shared: it stays alive while the thread that found it holds it, even when
// the map lets it go meanwhile.
//
// Lock: `mutex_` guards `devices_`; it is held only for the map work, never
// while a device is destroyed (devices leave the map under the lock and are
// let go after), and inside it only a device's own call-id lock is taken.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "client/devices/model/P2PDevice.h"

class CP2PDeviceMng {
 public:
  CP2PDeviceMng() = default;
  ~CP2PDeviceMng() { RemoveAll(); }
  CP2PDeviceMng(const CP2PDeviceMng&) = delete;
  CP2PDeviceMng& operator=(const CP2PDeviceMng&) = delete;

  // Adds the device under its uid; 1. 0 for none or a uid already in the map
  // (the device there stays).
  int Add(std::shared_ptr<CP2PDevice> device);
  // Lets go of the device of this device's uid; nothing when it is not there.
  void Remove(const CP2PDevice* device);
  // Lets go of every device (the account signs out).
  void RemoveAll();

  std::shared_ptr<CP2PDevice> FindByUID(int uid) const;
  // The device at this address while the map holds it (a pointer that came
  // through a posted message may name a device deleted meanwhile; it is only
  // compared, never followed).
  std::shared_ptr<CP2PDevice> Find(const CP2PDevice* device) const;
  // The first device in uid order whose device id is exactly this text.
  std::shared_ptr<CP2PDevice> FindByDevID(std::string_view devId) const;
  // The first device in uid order whose running call has exactly this id
  // (none for an empty text).
  std::shared_ptr<CP2PDevice> FindByCallID(std::string_view callId) const;
  // One media block of a video call (a cloud-core thread): the device whose
  // running call it belongs to joins or feeds it (CP2PDevice::OnFrame); the
  // device stays alive for the feed even when the map lets it go meanwhile.
  // 0 when no device has that call.
  int FeedFrame(const VideoFrameInfo& info) const;

 private:
  using DeviceMap = std::map<int, std::shared_ptr<CP2PDevice>>;

  template <class Predicate>
  std::shared_ptr<CP2PDevice> FindFirst(Predicate predicate) const;

  mutable std::mutex mutex_;
  DeviceMap devices_;  // guarded by mutex_
};
