#pragma once
// CElectronicMapMng: the e-map page of the main view (child dialog 155). It
// creates the four alarm video pop-ups hidden when it is made and destroys
// them with itself; the main window fills and empties them through the
// page's CVideoPopupSet. The map views and their icons live here;
// WM_EMAP_RELOAD reloads them.
// User-interface thread only.
#include <array>

#include "client/video/popup/VideoPopupDlg.h"
#include "client/video/popup/VideoPopupSet.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_EMAP_MNG = 155;

const ui::DialogTemplate& ElectronicMapMngTemplate();

class CElectronicMapMng : public ui::Dialog {
 public:
  CElectronicMapMng();
  ~CElectronicMapMng() override;

  CVideoPopupSet& Popups() { return popupSet_; }
  CVideoPopupDlg& Popup(int index) { return popups_[static_cast<std::size_t>(index)]; }
  // How many WM_EMAP_RELOAD the page has taken.
  int Reloads() const { return reloads_; }

 protected:
  bool OnInitDialog() override;
  void OnDestroy() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  std::array<CVideoPopupDlg, CVideoPopupSet::kCount> popups_;
  CVideoPopupSet popupSet_;
  int reloads_ = 0;
};
