#pragma once
// The notification-area icon behind an interface. Where the desktop has a
// tray the icon shows in it; without one (or while its host restarts)
// IsAvailable() and IsShown() are false and nothing may then hide a window to
// the tray. Mouse actions on the icon are posted to the owner as (callback
// message, icon id, mouse message).
//
// A tray host that appears after the icon was added (the desktop's panel
// starting later than the program, or starting again) is announced to the
// owner as WM_TRAY_HOST_CREATED, as a desktop shell announces a new taskbar:
// the owner removes and adds its icon again.
//
// User-interface thread only; the watch for a new host runs on the process's
// timer host (platform/sys/TimerHost.h).
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Window.h"

namespace ui {

// Posted to the owner of an added icon when a tray host has come (no arguments).
inline constexpr UINT WM_TRAY_HOST_CREATED = WM_APP + 0x3F1;
// How often an added icon looks for a tray host that came.
inline constexpr unsigned kTrayHostWatchMs = 2000;

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual bool IsAvailable() const = 0;
  // Keeps the owner and the icon's record and shows the icon when the
  // desktop has a tray; false when it has none now (the owner still hears
  // of a host that comes later).
  virtual bool Add(HWND owner, UINT id, UINT callbackMessage, const Bitmap& icon, const std::string& tip) = 0;
  virtual bool Modify(const Bitmap& icon, const std::string& tip) = 0;
  virtual void Remove() = 0;
  virtual bool IsShown() const = 0;
};

// The desktop's tray icon.
std::unique_ptr<TrayIcon> CreateTrayIcon();
// The same with another answer to "is there a tray host now" (tests).
std::unique_ptr<TrayIcon> CreateTrayIcon(std::function<bool()> trayHostPresent);

// Minimises the window and, when the tray shows its icon (the way back),
// hides it so that only the icon remains; with no icon shown the window stays
// minimised where the desktop keeps minimised windows.
void MinimizeToTray(Window& window, const TrayIcon& tray);

// Shows the window with `showCommand` and in front, as its tray icon brings
// it back, and with it every window it owns that is shown, wherever the
// window manager put them (one minimised with it, or by itself, is
// restored): a modal window among them ends on top and in front, so that
// the dialog the operator left open is where he works again.
void ShowWithOwnedWindows(Window& window, int showCommand);

}  // namespace ui
