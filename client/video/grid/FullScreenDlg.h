#pragma once
// CFullScreenDlg: the host of the preview grid in full screen (dialog 304), a
// window over the whole screen that the grid moves into. It paints nothing of
// its own over its background 0xBCB9B8, ignores the close box and Enter, and
// on Esc destroys its window (it is made again on next use) - after the grid
// inside it has left full screen, so that the grid never goes with it.
// User-interface thread only.
#include <functional>

#include "platform/ui/Dialog.h"

inline constexpr int IDD_FULL_SCREEN = 304;
inline constexpr ui::COLORREF kFullScreenBackground = 0xBCB9B8;

const ui::DialogTemplate& FullScreenTemplate();

class CFullScreenDlg : public ui::Dialog {
 public:
  CFullScreenDlg();
  ~CFullScreenDlg() override;

  // Creates the window when it does not exist (owned by the application's
  // main window), moves it over the whole screen and shows it.
  void ShowFullScreen();
  // What leaves full screen while a window lives inside (the grid's).
  void SetLeaveHandler(std::function<void()> leave) { leave_ = std::move(leave); }

 protected:
  void OnSysCommand(ui::UINT id, ui::LPARAM lParam) override;
  void OnOK() override {}
  void OnCancel() override;
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  std::function<void()> leave_;
};
