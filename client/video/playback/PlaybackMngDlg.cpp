#include "client/video/playback/PlaybackMngDlg.h"

#include "client/video/DialogTemplates.h"
#include "platform/ui/Dc.h"

namespace {

constexpr ui::COLORREF kPageBackground = 0x1B1B1B;

}  // namespace

const ui::DialogTemplate& PlaybackMngTemplate() {
  static const ui::DialogTemplate kTemplate = PlainDialogTemplate(
      IDD_PLAYBACK_MNG, "IDD_DLG_PLAYBACK", {0, 0, 600, 400}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CPlaybackMngDlg::CPlaybackMngDlg() : ui::Dialog(PlaybackMngTemplate()) {}

CPlaybackMngDlg::~CPlaybackMngDlg() { DestroyWindow(); }

bool CPlaybackMngDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPageBackground);
  return true;
}
