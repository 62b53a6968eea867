#pragma once
// One cloud device of the signed-in account: as much as the cloud device map
// needs of it so far (its uid, the cloud's device id and the id of its
// running video call). The stream session joins it later.
//
// Lock: `callIdMutex_` guards `callId_`, which the user-interface thread
// writes when it places or ends a call while cloud-core threads compare it
// (CP2PDeviceMng::FindByCallID). The uid and the device id do not change.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys/TextLimit.h"

// The descriptive record of a cloud device.
struct P2PDeviceInfo {
  int id = 0;         // node uid from NextCloudNodeUID (bit 31 set)
  std::string devId;  // the cloud's identifier of the device
};

class CP2PDevice {
 public:
  // Width of the call id in bytes, terminator included.
  static constexpr std::size_t kCallIdSize = 64;

  explicit CP2PDevice(P2PDeviceInfo info) : info_(std::move(info)) {}
  CP2PDevice(const CP2PDevice&) = delete;
  CP2PDevice& operator=(const CP2PDevice&) = delete;

  int GetID() const { return info_.id; }
  const std::string& GetDevID() const { return info_.devId; }

  // The running call's id, cut to the field (63 bytes); empty for none.
  void SetCallID(std::string_view callId) {
    std::lock_guard lock(callIdMutex_);
    platform::sys::CopyToField(callId_, sizeof callId_, callId);
  }
  std::string GetCallID() const {
    std::lock_guard lock(callIdMutex_);
    return std::string(platform::sys::FieldText(callId_, sizeof callId_));
  }
  // Whether the running call's id is exactly this text (never for an empty one).
  bool HasCallID(std::string_view callId) const {
    if (callId.empty()) return false;
    std::lock_guard lock(callIdMutex_);
    return platform::sys::FieldText(callId_, sizeof callId_) == callId;
  }

 private:
  const P2PDeviceInfo info_;
  mutable std::mutex callIdMutex_;
  char callId_[kCallIdSize] = {};  // guarded by callIdMutex_
};
