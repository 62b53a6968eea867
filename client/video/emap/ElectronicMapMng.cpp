#include "client/video/emap/ElectronicMapMng.h"

#include "client/devices/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "platform/ui/Dc.h"

namespace {

constexpr ui::COLORREF kPageBackground = 0xCCCCCC;

}  // namespace

const ui::DialogTemplate& ElectronicMapMngTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_EMAP_MNG, "IDD_DLG_EMAP", {0, 0, 600, 400}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CElectronicMapMng::CElectronicMapMng() : ui::Dialog(ElectronicMapMngTemplate()) {
  MapMessage(WM_EMAP_RELOAD, [this](ui::WPARAM, ui::LPARAM) {
    ++reloads_;
    return ui::LRESULT{1};
  });
}

CElectronicMapMng::~CElectronicMapMng() { DestroyWindow(); }

bool CElectronicMapMng::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The pop-ups are top-level windows owned by the page, there before the
  // first alarm can arrive.
  for (int i = 0; i < CVideoPopupSet::kCount; ++i) {
    CVideoPopupDlg& popup = popups_[static_cast<std::size_t>(i)];
    if (popup.Create(this)) popupSet_.Attach(i, &popup);
  }
  return true;
}

void CElectronicMapMng::OnDestroy() {
  for (int i = 0; i < CVideoPopupSet::kCount; ++i) {
    popupSet_.Attach(i, nullptr);
    popups_[static_cast<std::size_t>(i)].DestroyWindow();
  }
  ui::Dialog::OnDestroy();
}

bool CElectronicMapMng::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPageBackground);
  return true;
}
