#pragma once
// The three node classes of the device tree: areas, cameras and channels.
// Nodes are built from a record whose node uid is already set; the device
// registry owns them (DeviceMng.h), everything else holds pointers only.
#include <string>

#include "client/devices/model/DeviceRecord.h"
#include "client/devices/model/IDevice.h"

// A camera. It never logs in itself: its channels do.
class CIPCamera : public CIDevice {
 public:
  explicit CIPCamera(const TDeviceRecord& record);
};

// An area of the tree; it never holds a connection.
class CDevArea : public CIDevice {
 public:
  explicit CDevArea(const TDeviceRecord& record);
};

// One video channel of a camera. It answers its address, ports, credentials,
// area and parent id from its camera, so that an edit of the camera shows in
// all its channels at once; without a camera it answers from its own record.
class CChannel : public CIDevice {
 public:
  CChannel();
  explicit CChannel(const TDeviceRecord& record);

  CIDevice* GetParent() const override { return camera_; }
  // Stores the camera (not owned) and takes its ID as ParentID; 1. Null
  // forgets the camera and keeps ParentID; 1. A node that is not a camera
  // is refused: 0, nothing changed.
  int SetParent(CIDevice* camera) override;

  int GetParentID() const override;
  int GetSpareA() const override;
  int GetAreaID() const override;
  std::string GetIP() const override;
  int GetPort() const override;
  int GetHttpPort() const override;
  std::string GetLoginName() const override;
  std::string GetLoginPsw() const override;

  // The library's video enhancement, when connected.
  void VideoEnhanceMode(int mode) override;

 private:
  CIPCamera* camera_ = nullptr;
};
