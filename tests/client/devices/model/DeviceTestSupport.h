// What the tests of device nodes and the registry share: the device library
// started for a test with the status callback recorded per node uid, and
// camera and channel nodes for simulated cameras on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/model/NodeUid.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/TextLimit.h"
#include "sim/camsim/Camera.h"
#include "tests/outside/kerrowin/TestSupport.h"

namespace devices_testing {

using namespace std::chrono_literals;
using kerrowin_test::SmallCamera;
using kerrowin_test::TestSink;

struct DeviceEvent {
  intptr_t context = 0;
  int code = 0;
  intptr_t valueA = 0;
  intptr_t valueB = 0;
};

// The status callback of every login the nodes make, as start-up sets it.
class DeviceEventRecorder {
 public:
  static DeviceEventRecorder& Instance() {
    static DeviceEventRecorder recorder;
    return recorder;
  }
  static int Callback(intptr_t context, int code, intptr_t valueA, intptr_t valueB) {
    DeviceEventRecorder& self = Instance();
    {
      std::lock_guard lock(self.mutex_);
      self.events_.push_back({context, code, valueA, valueB});
    }
    self.changed_.notify_all();
    return 0;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until the node of this uid reported the event; whether it did.
  bool WaitFor(int uid, int code, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return CountLocked(uid, code) > 0; });
  }
  int Count(int uid, int code) {
    std::lock_guard lock(mutex_);
    return CountLocked(uid, code);
  }
  std::vector<DeviceEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  int CountLocked(int uid, int code) const {
    int n = 0;
    for (const DeviceEvent& e : events_) n += e.context == uid && e.code == code;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceEvent> events_;
};

// The device library for one test, with quick time-outs and retries and the
// recorder as the status callback. Declare it before every node, so that it
// ends after their connections.
class DeviceLibrarySession {
 public:
  DeviceLibrarySession() {
    started_ = KerrowinInit() != 0;
    EXPECT_TRUE(started_);
    KerrowinConfigure(2, -1, 1);
    DeviceEventRecorder::Instance().Clear();
    SetDeviceStatusCallback(&DeviceEventRecorder::Callback);
  }
  ~DeviceLibrarySession() { End(); }
  // Ends the library before the object goes: a stopped recording's file is
  // closed in its turn, and whole once this returns.
  void End() {
    if (started_) KerrowinUninit();
    started_ = false;
    SetDeviceStatusCallback(nullptr);
  }
  DeviceLibrarySession(const DeviceLibrarySession&) = delete;
  DeviceLibrarySession& operator=(const DeviceLibrarySession&) = delete;

 private:
  bool started_ = false;
};

inline std::unique_ptr<camsim::Camera> StartCamera(camsim::CameraConfig config) {
  auto camera = std::make_unique<camsim::Camera>(std::move(config));
  std::string error;
  EXPECT_TRUE(camera->Start(&error)) << error;
  return camera;
}

// A camera node for the simulated camera, with the default credential.
inline TDeviceRecord CameraRecordFor(const camsim::Camera& camera, int devId = 1) {
  TDeviceRecord record;
  record.Type = NODE_TYPE_CAMERA;
  record.ID = devId;
  record.ChannelNum = camera.Config().channels;
  platform::sys::CopyToField(record.IP, sizeof record.IP, camera.Config().address);
  record.Port = camera.DevicePort();
  record.HttpPort = camera.HttpPort();
  platform::sys::CopyToField(record.Name, sizeof record.Name, camera.Config().name);
  platform::sys::CopyToField(record.LoginName, sizeof record.LoginName, "qelwo");
  platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw, "qelwo");
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

inline TDeviceRecord ChannelRecord(int channelNo, int streamType = KERROWIN_STREAM_SUB, int channelId = 0) {
  TDeviceRecord record;
  record.ID = channelId != 0 ? channelId : 100 + channelNo;
  record.ChannelNo = channelNo;
  record.StreamType = streamType;
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

template <class Channel = CChannel>
std::unique_ptr<Channel> MakeChannel(CIPCamera& camera, int channelNo, int streamType = KERROWIN_STREAM_SUB) {
  auto channel = std::make_unique<Channel>(ChannelRecord(channelNo, streamType));
  EXPECT_EQ(channel->SetParent(&camera), 1);
  return channel;
}

}  // namespace devices_testing
