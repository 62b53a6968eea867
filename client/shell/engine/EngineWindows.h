#pragma once
// Everything the engine asks of the window side: the device tree's channel
// icons, the play windows' state texts and the toast. The main window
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
};
