#pragma once
// CP2PDevicesListDlg: the cloud device list of the left pane (child dialog
// 1722), created hidden and published with SetCloudListGlobal; the left
// pane's second tab shows it. The account's devices and their tree live here.
// User-interface thread only.
#include "platform/ui/Dialog.h"

inline constexpr int IDD_P2P_DEVICES_LIST = 1722;

const ui::DialogTemplate& P2PDevicesListTemplate();

class CP2PDevicesListDlg : public ui::Dialog {
 public:
  CP2PDevicesListDlg();
  ~CP2PDevicesListDlg() override;

 protected:
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnOK() override {}
  void OnCancel() override {}
};
