#pragma once
// CPlaybackMngDlg: the playback page of the main view (child dialog 229). It
// is created hidden with the other pages and shown by the toolbar's playback
// button; its panes, player and playlist live here.
// User-interface thread only.
#include "platform/ui/Dialog.h"

inline constexpr int IDD_PLAYBACK_MNG = 229;

const ui::DialogTemplate& PlaybackMngTemplate();

class CPlaybackMngDlg : public ui::Dialog {
 public:
  CPlaybackMngDlg();
  ~CPlaybackMngDlg() override;

 protected:
  bool OnEraseBkgnd(ui::Dc& dc) override;
  // A page of the main view never ends itself.
  void OnOK() override {}
  void OnCancel() override {}
};
