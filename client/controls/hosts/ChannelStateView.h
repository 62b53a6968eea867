#pragma once
// Where the live view reports a channel's play-window state: the device tree
// shows it as the channel's icon. The tree implements it; the grid and its
// play windows call it, and do nothing while none is set.
class CIDevice;

class CChannelStateView {
 public:
  virtual ~CChannelStateView() = default;
  // A play-window state (2..6) of a channel node with its flag; a null node,
  // a node that is no channel and other states are ignored.
  virtual void SetChannelState(CIDevice* node, int state, int flag) = 0;
};
