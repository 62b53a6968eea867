#include "platform/ui/TrayIcon.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWindow>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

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

namespace {

// Whether the top-level widget `top` belongs to `owner`: made by it or one
// of its windows, or transient for it or for one of its windows.
bool OwnedBy(const QWidget& top, const QWidget& owner) {
  for (const QWidget* parent = top.parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    if (parent->window() == &owner) return true;
  }
  const QWindow* ownerHandle = owner.windowHandle();
  return ownerHandle != nullptr && top.windowHandle() != nullptr &&
         ownerHandle->isAncestorOf(top.windowHandle(), QWindow::IncludeTransients);
}

// Brings a shown top-level widget back from the window manager's minimise
// and in front of the windows the program has.
void BringBack(QWidget& top, bool activate) {
  if (top.isMinimized()) top.setWindowState(top.windowState() & ~Qt::WindowMinimized);
  if (Window* window = WindowOfWidget(&top)) {
    if (activate) {
      window->SetForegroundWindow();
    } else {
      window->BringWindowToTop();
    }
    return;
  }
  if (OnScreenPlatform()) top.raise();
  if (activate) top.activateWindow();
}

}  // namespace

void ShowWithOwnedWindows(Window& window, int showCommand) {
  window.ShowWindow(showCommand);
  QWidget* own = window.impl().widget ? window.impl().widget->window() : nullptr;
  if (own == nullptr) return;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr && RunningModalDialog() != nullptr) modal = RunningModalDialog()->impl().widget;
  if (modal != nullptr && !OwnedBy(*modal, *own)) modal = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == own || top == modal || !top->isVisible() || !OwnedBy(*top, *own)) continue;
    BringBack(*top, false);
  }
  if (modal != nullptr) {
    BringBack(*modal, true);
  } else {
    window.SetForegroundWindow();
  }
}

}  // namespace ui
