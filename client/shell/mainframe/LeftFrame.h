#pragma once
// CLeftFrame: the left pane of the preview page (child dialog 301). Two tabs
// switch between the device list (CDlgDev, the host of the device tree) and
// the cloud device list; a toggle under the lists shows or hides the PTZ
// panel at the bottom.
//
// CDlgDev: the device-list host (child dialog 133) that makes the device
// tree's window.
// User-interface thread only.
#include <array>

#include "client/controls/BitButtonNL.h"
#include "client/manage/cloud/P2PDevicesListDlg.h"
#include "client/manage/devices/DeviceTree.h"
#include "client/video/LiveChildDialog.h"
#include "client/video/ptz/PTZBar.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_LEFT_FRAME = 301;
inline constexpr int IDD_DLG_DEV = 133;
inline constexpr int IDC_LEFT_TAB_LIST = 1041;
inline constexpr int IDC_LEFT_TAB_CLOUD = 1044;
inline constexpr int IDC_LEFT_PTZ_TOGGLE = 16147;

const ui::DialogTemplate& LeftFrameTemplate();
const ui::DialogTemplate& DlgDevTemplate();

class CDlgDev : public CLiveChildDialog {
 public:
  CDlgDev();
  ~CDlgDev() override;
  CDeviceTree& Tree() { return tree_; }

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;

 private:
  CDeviceTree tree_;
};

// Where the left pane's windows stand in a client area. Sizes: the tab
// button's, the toggle's height and the PTZ panel's height.
struct LeftPanePlaces {
  ui::Rect listTab;
  ui::Rect cloudTab;
  ui::Rect lists;   // both lists
  ui::Rect toggle;
  ui::Rect ptz;     // empty while the panel is off
};
// The layout of a resize: with the panel shown only the tabs move (`lists`,
// `toggle` and `ptz` stay empty).
LeftPanePlaces PlaceLeftPaneOnSize(const ui::Rect& client, ui::Size tab, int toggleHeight, bool ptzShown);
// The layout of the toggle: off, the toggle at the bottom and the lists down
// to it; on, the panel at the bottom (full width), the toggle above it and
// the lists down to the toggle.
LeftPanePlaces PlaceLeftPanePtz(const ui::Rect& client, ui::Size tab, int toggleHeight, int ptzHeight, bool ptzShown);

class CLeftFrame : public CLiveChildDialog {
 public:
  CLeftFrame();
  ~CLeftFrame() override;

  CDlgDev& DeviceList() { return devices_; }
  CP2PDevicesListDlg& CloudList() { return cloud_; }
  CPTZBar& PtzBar() { return ptz_; }
  bool IsPtzShown() const { return ptzShown_ != 0; }
  CBitButtonNL& Tab(bool cloud) { return cloud ? cloudTab_ : listTab_; }
  CBitButtonNL& PtzToggle() { return toggle_; }
  // The captions from [IDD_LEFT_FRAME].
  void SetTexts();

  void OnListTab();
  void OnCloudTab();
  void OnPtzToggle();

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  ui::Size TabSize() const;
  int ToggleHeight() const;
  void Apply(const LeftPanePlaces& places);

  CDlgDev devices_;
  CP2PDevicesListDlg cloud_;
  CPTZBar ptz_;
  CBitButtonNL listTab_;
  CBitButtonNL cloudTab_;
  CBitButtonNL toggle_;
  ui::Rect listTabRect_;
  ui::Rect cloudTabRect_;
  int ptzShown_ = 0;
};
