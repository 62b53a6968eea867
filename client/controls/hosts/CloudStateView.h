#pragma once
// Where the live view reports a cloud device's play-window state: the cloud
// device list shows it as the device's icon. The list page implements it; the
// grid and its play windows call it, and do nothing while none is set.
// User-interface thread only.
class CP2PDevice;

class CCloudStateView {
 public:
  virtual ~CCloudStateView() = default;
  // A play-window state of a cloud device with its flag: states 2, 3 and 5
  // show the device playing (flag nonzero) or not; a null device and other
  // states are ignored.
  virtual void SetDeviceState(CP2PDevice* device, int state, int flag) = 0;
};
