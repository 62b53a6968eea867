#pragma once
// The notification-area icon behind an interface: a real one where the
// desktop has a tray, none otherwise (IsAvailable() false: nothing may then
// hide a window to the tray). Mouse actions on the icon are posted to the
// owner as (callback message, icon id, mouse message).
#include <memory>
#include <string>

#include "platform/ui/Window.h"

namespace ui {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual bool IsAvailable() const = 0;
  virtual bool Add(HWND owner, UINT id, UINT callbackMessage, const Bitmap& icon, const std::string& tip) = 0;
  virtual bool Modify(const Bitmap& icon, const std::string& tip) = 0;
  virtual void Remove() = 0;
  virtual bool IsShown() const = 0;
};

// A tray icon where the desktop has a tray, else one that is never shown.
std::unique_ptr<TrayIcon> CreateTrayIcon();

// Minimises the window and, when the tray shows its icon (the way back),
// hides it so that only the icon remains; with no icon shown the window stays
// minimised where the desktop keeps minimised windows.
void MinimizeToTray(Window& window, const TrayIcon& tray);

}  // namespace ui
