#include "client/manage/cloud/P2PDevicesListDlg.h"

#include "platform/ui/Dc.h"

namespace {

constexpr ui::COLORREF kListBackground = 0xFFFFFF;

}  // namespace

const ui::DialogTemplate& P2PDevicesListTemplate() {
  static const ui::DialogTemplate kTemplate = [] {
    ui::DialogTemplate t;
    t.id = IDD_P2P_DEVICES_LIST;
    t.symbol = "IDD_DLG_P2PDEVLIST";
    t.place = {0, 0, 140, 300};
    t.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
    return t;
  }();
  return kTemplate;
}

CP2PDevicesListDlg::CP2PDevicesListDlg() : ui::Dialog(P2PDevicesListTemplate()) {}

CP2PDevicesListDlg::~CP2PDevicesListDlg() { DestroyWindow(); }

bool CP2PDevicesListDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kListBackground);
  return true;
}
