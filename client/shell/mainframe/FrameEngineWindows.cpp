/*
 * Carries the engine's requests to the windows that show them. Requests about a channel's picture
 * go through WindowOf to a play window, those about the device tree through Tree, and the rest
 * straight to the main frame. Both lookups are made afresh at each call and give null while the
 * window is missing, so the engine can call at any time during start-up and shutdown on the
 * user-interface thread.
 */
#include "client/shell/mainframe/FrameEngineWindows.h"

#include <filesystem>

#include "client/devices/model/IDevice.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "client/manage/devices/DeviceTree.h"
#include "client/shell/mainframe/MainFrame.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/PlayWindow.h"
#include "client/video/tools/PictureWnd.h"

CPlayWindow* FrameEngineWindows::WindowOf(const CIDevice* channel) const {
  if (channel == nullptr || grid_ == nullptr || !grid_->IsWindow()) return nullptr;
  const int index = channel->GetPlayWndIndex();
  // A negative index means that the channel is in no play window. It must not reach GetPlayWindow.
  return index < 0 ? nullptr : grid_->GetPlayWindow(index);
}

CDeviceTree* FrameEngineWindows::Tree() const { return tree_ != nullptr && tree_->IsWindow() ? tree_ : nullptr; }

void FrameEngineWindows::SetTreeChannelState(CIDevice* channel, int state, int flag) {
  if (CDeviceTree* tree = Tree(); tree != nullptr && channel != nullptr) tree->SetChannelState(channel, state, flag);
}

void FrameEngineWindows::ShowWindowStatus(CIDevice* channel, int state, int arg) {
  if (CPlayWindow* window = WindowOf(channel)) window->ShowStatus(state, arg);
}

void FrameEngineWindows::ShowToast(const std::string& text) {
  if (frame_ != nullptr) frame_->ShowToast(0, text);
}

// A channel without a play window counts as not recording.
bool FrameEngineWindows::IsManualRecording(CIDevice* channel) {
  const CPlayWindow* window = WindowOf(channel);
  return window != nullptr && window->IsManualRecording();
}

void FrameEngineWindows::AlarmCapture(CIDevice* channel) {
  if (CPlayWindow* window = WindowOf(channel)) window->AlarmCapture();
}

void FrameEngineWindows::PopupAlarmVideo(int channelUid) {
  if (frame_ != nullptr) frame_->PopupAlarmVideo(channelUid);
}

void FrameEngineWindows::ShowCapturedPicture(const std::string& file) {
  std::error_code error;
  // An empty name, a folder or a file that cannot be queried leaves the picture window as it was,
  // including hidden.
  if (frame_ == nullptr || file.empty() || !std::filesystem::is_regular_file(file, error)) return;
  CPictureWnd& picture = frame_->PictureWnd();
  picture.ShowWindow(ui::SW_SHOW);
  picture.SetWindowText(file);
  picture.LoadPicture(file);
  picture.Invalidate();
}

void FrameEngineWindows::ExpandTree() {
  if (CDeviceTree* tree = Tree()) tree->ExpandAll(tree->GetRootItem());
}

// The ports are turned into decimal text because the dialog's function takes them as strings. The
// result is true for each outcome but kNoCamera, so true says no more than that. Tree() may pass
// null here, unlike in the other tree calls.
bool FrameEngineWindows::AddCameraWithChannels(CIDevice* area, const NewCamera& camera) {
  return CAddDeviceDlg::AddCameraWithChannels(Tree(), area, camera.name, camera.ip, std::to_string(camera.devicePort),
                                              std::to_string(camera.httpPort), camera.channels, camera.loginName,
                                              camera.password) != CAddDeviceDlg::AddResult::kNoCamera;
}

namespace {

// Searches depth first, an area before the areas inside it, and returns the first match if an id
// occurs twice. Nodes that are not areas are skipped together with what lies below them, so an
// area has to be reachable through areas alone. An item of 0 ends a row of siblings.
CIDevice* FindAreaBelow(const CDeviceTree& tree, ui::TreeItem parent, int areaId) {
  for (ui::TreeItem item = tree.GetChildItem(parent); item != 0; item = tree.GetNextSiblingItem(item)) {
    CIDevice* node = tree.NodeOf(item);
    if (node == nullptr || !node->IsArea()) continue;
    if (node->GetID() == areaId) return node;
    if (CIDevice* found = FindAreaBelow(tree, item, areaId)) return found;
  }
  return nullptr;
}

}  // namespace

CIDevice* FrameEngineWindows::FindArea(int areaId) {
  const CDeviceTree* tree = Tree();
  // Starting at TVI_ROOT rather than at the first item makes the top-level nodes themselves part
  // of the search.
  return tree != nullptr ? FindAreaBelow(*tree, ui::TVI_ROOT, areaId) : nullptr;
}

void FrameEngineWindows::SetDeviceOnline(CIDevice* camera, int code) {
  if (CDeviceTree* tree = Tree(); tree != nullptr && camera != nullptr) tree->SetDeviceOnline(camera, code);
}
