#pragma once
// The splash picture shown while the main window comes up: "Splash.png" of
// the skin folder with its own transparency in a borderless window in the
// middle of the desktop, faded in over 1200 ms. 500 ms after the fade it
// goes by itself, or at the first key press or mouse button anywhere in the
// program. At most one exists; it is never shown twice in a run.
//
// User-interface thread only. The window object deletes itself once its
// window is gone.
#include <memory>
#include <string>

#include "platform/ui/Gdi.h"
#include "platform/ui/Window.h"

class CSplashWnd : public ui::Window {
 public:
  // Whether the splash may show (start-up passes the command line's verdict).
  static void EnableSplashScreen(bool enable);
  static bool IsSplashEnabled();
  // Shows the splash owned by `parent` when it is enabled and none is shown;
  // nothing when its window cannot be made.
  static void ShowSplashScreen(ui::Window* parent);
  // Offered every input message first: a key down or a mouse button down
  // while a splash exists hides it and is swallowed (true).
  static bool PreTranslateAppMessage(ui::UINT message);
  // Destroys the splash window and repaints the main window at once.
  static void HideSplashScreen();
  // The splash shown now, or null.
  static CSplashWnd* Current();

  const ui::Bitmap& Picture() const { return picture_; }
  // Only the window's end deletes a shown splash.
  ~CSplashWnd() override;

 protected:
  int OnCreate() override;
  void OnPaint() override;
  void OnTimer(ui::UINT id) override;
  void PostNcDestroy() override;

 private:
  CSplashWnd();
  bool Create(ui::Window* parent);
  ui::Point DesktopCentre() const;

  ui::Bitmap picture_;
  std::string path_;
};
