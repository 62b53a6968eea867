#pragma once
// The engine's window side in the program: the device tree, the play
// windows of the preview grid and, when there is a main window, its toast,
// picture window and alarm pop-ups. Without a main window (a test of the
// tree side) those calls do nothing, and the tree's and the grid's calls do
// nothing while none is set or its window is not there.
// User-interface thread only.
#include "client/shell/engine/EngineWindows.h"

class CDeviceTree;
class CMainFrame;
class CPlayFrame;
class CPlayWindow;

class FrameEngineWindows final : public EngineWindows {
 public:
  explicit FrameEngineWindows(CMainFrame* frame) : frame_(frame) {}
  void SetFrame(CMainFrame* frame) { frame_ = frame; }
  // The tree the engine's steps change (not owned; it outlives this side's
  // use, as the main window that holds it does).
  void SetDeviceTree(CDeviceTree* tree) { tree_ = tree; }
  // The grid whose play windows show the engine's states, likewise.
  void SetPreviewGrid(CPlayFrame* grid) { grid_ = grid; }

  void SetTreeChannelState(CIDevice* channel, int state, int flag) override;
  void ShowWindowStatus(CIDevice* channel, int state, int arg) override;
  void ShowToast(const std::string& text) override;
  bool IsManualRecording(CIDevice* channel) override;
  void AlarmCapture(CIDevice* channel) override;
  void PopupAlarmVideo(int channelUid) override;
  void ShowCapturedPicture(const std::string& file) override;
  void ExpandTree() override;
  bool AddCameraWithChannels(CIDevice* area, const NewCamera& camera) override;
  void SetDeviceOnline(CIDevice* camera, int code) override;
  CIDevice* FindArea(int areaId) override;

 private:
  // The grid's play window that shows the channel, or null.
  CPlayWindow* WindowOf(const CIDevice* channel) const;
  // The tree while its window exists, else null.
  CDeviceTree* Tree() const;

  CMainFrame* frame_;
  CDeviceTree* tree_ = nullptr;
  CPlayFrame* grid_ = nullptr;
};
