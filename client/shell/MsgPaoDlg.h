#pragma once
// CMsgPaoDlg: the notification toast that rises at the bottom-right corner
// of the screen with one message (recording started, a snapshot taken ...),
// stays five seconds, longer while the mouse is over it, and sinks again.
// It never takes the focus and never blocks. The main window makes the one
// toast and moves it to the work area's corner with size 0 x 0; every other
// window calls ShowMessage through the main window. It is an undecorated
// tool window, hidden while it is down. The motion is
// ToastMotion's; this is its window. User-interface thread only.
#include <memory>
#include <string>

#include "client/shell/ToastMotion.h"
#include "platform/ui/Dialog.h"

inline constexpr int IDD_DLG_MSGPAO = 174;
inline constexpr int IDC_MSGPAO_TEXT = 1155;

class CMsgPaoDlg : public ui::Dialog, private ToastMotion::Host {
 public:
  explicit CMsgPaoDlg(ui::Window* parent = nullptr);
  ~CMsgPaoDlg() override;

  // Shows `text` (the caption [MSG_STRING] IDS_MESSAGE) and starts the rise;
  // a message while the toast is up replaces the text and restarts its five
  // seconds. Callers pass kind 0; it is kept, not drawn.
  void ShowMessage(int kind, const std::string& text);
  // The close box, and the main window going full screen.
  void OnClose() override;

  const ToastMotion& Motion() const { return *motion_; }
  int MessageKind() const { return kind_; }
  // The window's full size right after creation.
  const ui::Rect& DesignRect() const { return design_; }

 protected:
  bool OnInitDialog() override;
  void OnTimer(ui::UINT id) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnPaint() override;

 private:
  // ToastMotion::Host
  void SetTimer(unsigned id, unsigned intervalMs) override;
  void KillTimer(unsigned id) override;
  void Place(const platform::sys::Rect& window) override;
  platform::sys::Point CursorPos() const override;
  platform::sys::Rect WorkArea() const override;
  int ScreenHeight() const override;
  void SetVisible(bool visible) override;

  ui::Rect design_;
  int kind_ = 0;
  std::unique_ptr<ToastMotion> motion_;
};
