#include "platform/ui/TrayIcon.h"

#include <QSystemTrayIcon>

#include "platform/sys/TimerHost.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"

namespace ui {
namespace {

constexpr unsigned kWatchTimerId = 1;

// The icon in the desktop's tray. While added it looks every
// kTrayHostWatchMs for a tray host that was not there at the last look and
// tells the owner (a host already there when the icon was shown takes it
// back by itself when it restarts; one that came later never saw it).
class QtTray final : public TrayIcon {
 public:
  explicit QtTray(std::function<bool()> trayHostPresent) : present_(std::move(trayHostPresent)) {}
  ~QtTray() override { Remove(); }

  bool IsAvailable() const override { return present_(); }

  bool Add(HWND owner, UINT id, UINT callbackMessage, const Bitmap& icon, const std::string& tip) override {
    Remove();
    owner_ = owner;
    hostSeen_ = present_();
    platform::sys::ProcessTimerHost().SetTimer(reinterpret_cast<std::intptr_t>(this), kWatchTimerId, kTrayHostWatchMs,
                                               [this] { WatchHost(); });
    if (!hostSeen_) return false;
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setIcon(QIcon(QPixmap::fromImage(BitmapImage(icon))));
    icon_->setToolTip(ToQ(tip));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [owner, id, callbackMessage](QSystemTrayIcon::ActivationReason reason) {
                       LPARAM mouse = 0;
                       switch (reason) {
                         case QSystemTrayIcon::DoubleClick:
                           mouse = WM_LBUTTONDBLCLK;
                           break;
                         case QSystemTrayIcon::Context:
                           mouse = WM_RBUTTONDOWN;
                           break;
                         case QSystemTrayIcon::Trigger:
                           mouse = WM_LBUTTONUP;
                           break;
                         default:
                           return;
                       }
                       PostMessage(owner, callbackMessage, id, mouse);
                     });
    icon_->show();
    return true;
  }
  bool Modify(const Bitmap& icon, const std::string& tip) override {
    if (!icon_) return false;
    if (!icon.IsNull()) icon_->setIcon(QIcon(QPixmap::fromImage(BitmapImage(icon))));
    icon_->setToolTip(ToQ(tip));
    return true;
  }
  void Remove() override {
    platform::sys::ProcessTimerHost().KillTimer(reinterpret_cast<std::intptr_t>(this), kWatchTimerId);
    owner_ = kNoWindow;
    icon_.reset();
  }
  // Only a tray that is there now shows the icon.
  bool IsShown() const override { return icon_ && icon_->isVisible() && present_(); }

 private:
  void WatchHost() {
    const bool present = present_();
    const bool came = present && !hostSeen_;
    hostSeen_ = present;
    if (came && owner_ != kNoWindow) PostMessage(owner_, WM_TRAY_HOST_CREATED, 0, 0);
  }

  std::function<bool()> present_;
  HWND owner_ = kNoWindow;
  bool hostSeen_ = false;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace

std::unique_ptr<TrayIcon> CreateTrayIcon() {
  return CreateTrayIcon([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

std::unique_ptr<TrayIcon> CreateTrayIcon(std::function<bool()> trayHostPresent) {
  return std::make_unique<QtTray>(std::move(trayHostPresent));
}

void MinimizeToTray(Window& window, const TrayIcon& tray) {
  window.ShowWindow(SW_MINIMIZE);
  if (tray.IsAvailable() && tray.IsShown()) window.ShowWindow(SW_HIDE);
}

}  // namespace ui
