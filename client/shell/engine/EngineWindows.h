#pragma once
// Everything the engine asks of the window side: the device tree's channel
// icons, the play windows' state texts and manual-record flags, the alarm
// snapshot, the toast, the picture window and the alarm pop-up. The main window
// implements it over the tree, the preview grid and its toast; engine tests
// give one that records the calls. Called on the user-interface thread only.
#include <string>

class CIDevice;

class EngineWindows {
 public:
  virtual ~EngineWindows() = default;
  // The channel's tree icon: play-window state `state` with its flag.
  virtual void SetTreeChannelState(CIDevice* channel, int state, int flag) = 0;
  // The state text of the play window showing the channel; nothing when the
  // channel shows in none.
  virtual void ShowWindowStatus(CIDevice* channel, int state, int arg) = 0;
  // One line in the notification toast.
  virtual void ShowToast(const std::string& text) = 0;
  // Whether the play window showing the channel has its manual-record flag.
  virtual bool IsManualRecording(CIDevice* channel) = 0;
  // An alarm snapshot through the channel's play window; nothing when the
  // channel shows in none.
  virtual void AlarmCapture(CIDevice* channel) = 0;
  // The channel in a free alarm pop-up (none when it shows in one already or
  // every pop-up is busy).
  virtual void PopupAlarmVideo(int channelUid) = 0;
  // The snapshot in the picture window; a missing file changes nothing.
  virtual void ShowCapturedPicture(const std::string& file) = 0;
  // Every branch of the device tree open.
  virtual void ExpandTree() = 0;
  // A camera with its channels written to the database as one transaction
  // and made in the registry and the tree under the area, as the add-device
  // dialog adds one; false when nothing was made.
  struct NewCamera {
    std::string name, ip;
    int devicePort = 0, httpPort = 0, channels = 1;
    std::string loginName, password;  // the password in the clear; stored protected
  };
  virtual bool AddCameraWithChannels(CIDevice* area, const NewCamera& camera) = 0;
  // The area node of the tree with this AreaMng ID; null when there is none.
  virtual CIDevice* FindArea(int areaId) = 0;
  // The camera's online icon and flag of a status poll (12 online, 13 not).
  virtual void SetDeviceOnline(CIDevice* camera, int code) = 0;
};
