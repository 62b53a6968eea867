// An e-map page with the real device tree beside it, both in one window, the
// tree loaded from the database rows of simulated cameras; the map view's
// client area is 1200 x 900.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "client/controls/hosts/DeviceTreeHost.h"
#include "client/devices/model/DeviceMng.h"
#include "client/manage/devices/DeviceTree.h"
#include "client/video/emap/ElectronicMapMng.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/emap/EmapTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace emap_test {

inline constexpr ui::Size kViewClient{1200, 900};

// The main window's side of the device tree: the map's icons through the
// page's view, the pop-ups through its set.
class TreeHost : public CDeviceTreeHost {
 public:
  explicit TreeHost(CElectronicMapMng*& page) : page_(page) {}
  bool FindPopupOfChannel(int channelId, int& index) override {
    return page_ != nullptr && page_->Popups().FindPopupOfChannel(channelId, index);
  }
  void ClosePopup(int index) override {
    if (page_ != nullptr) page_->Popups().ClosePopup(index);
  }
  void DeleteIconByID(int iconId) override {
    if (page_ != nullptr) page_->View().DeleteIconByID(iconId);
  }
  ui::Window* LanSearchTarget() override { return nullptr; }

 private:
  CElectronicMapMng*& page_;
};

// Cameras shared by the tests of the program: started once, their rows
// written once under area 1.
video_test::CameraFleet& Fleet();

class EmapScene {
 public:
  EmapScene();
  ~EmapScene();

  // A new page (the old one destroyed first, as at the next start), shown
  // and sized, its tree built as the main window's post does.
  void BuildPage();
  void DestroyPage();
  CElectronicMapMng& Page() { return *page_; }
  CElectronicMapView& View() { return page_->View(); }
  CDeviceTree& Tree() { return tree_; }
  // The window the page and the tree stand in, as in the main window.
  ui::Window& Host() { return host_; }

  // Clicks the item's label in the map tree.
  void ClickMap(ui::TreeItem item);
  ui::TreeItem RootItem() { return page_->MapTree().GetRootItem(); }
  // Adds a map under the root from this file as the operator does.
  void AddMap(const std::filesystem::path& file);
  // Drags the channel from the page's device-list tab and lets it go at
  // this point of the view.
  void DragChannel(const CIDevice& channel, ui::Point inView);
  // Unlocks or locks through the view's menu.
  void ToggleLock();
  // The channel node of camera k (0-based), channel 1.
  CIDevice* Channel(int k) const;

  ui::testing::ModalScript modals;
  ui::testing::MessageBoxScript boxes;
  platform::sys::testing_support::TempDir files;

 private:
  std::unique_ptr<CDeviceMng> registry_;
  ui::Window host_;
  CElectronicMapMng* pagePointer_ = nullptr;
  TreeHost treeHost_{pagePointer_};
  CDeviceTree tree_;
  std::unique_ptr<CElectronicMapMng> page_;
};

}  // namespace emap_test
