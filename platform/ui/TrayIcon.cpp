#include "platform/ui/TrayIcon.h"

#include <QSystemTrayIcon>

#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"

namespace ui {
namespace {

class NoTray final : public TrayIcon {
 public:
  bool IsAvailable() const override { return false; }
  bool Add(HWND, UINT, UINT, const Bitmap&, const std::string&) override { return false; }
  bool Modify(const Bitmap&, const std::string&) override { return false; }
  void Remove() override {}
  bool IsShown() const override { return false; }
};

class QtTray final : public TrayIcon {
 public:
  bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  bool Add(HWND owner, UINT id, UINT callbackMessage, const Bitmap& icon, const std::string& tip) override {
    // Drops an icon from an earlier Add, so one object shows at most one.
    Remove();
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setIcon(QIcon(QPixmap::fromImage(BitmapImage(icon))));
    icon_->setToolTip(ToQ(tip));
    // Captures copies, not this; the connection ends when icon_ is destroyed. A double click posts
    // callbackMessage with id as WPARAM and WM_LBUTTONDBLCLK as LPARAM.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [owner, id, callbackMessage](QSystemTrayIcon::ActivationReason reason) {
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
        // Other activations, such as a middle click, post nothing.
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
    // A null bitmap keeps the current picture, while the tip is replaced regardless.
    if (!icon.IsNull()) icon_->setIcon(QIcon(QPixmap::fromImage(BitmapImage(icon))));
    icon_->setToolTip(ToQ(tip));
    return true;
  }
  void Remove() override { icon_.reset(); }
  bool IsShown() const override { return icon_ && icon_->isVisible(); }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace

std::unique_ptr<TrayIcon> CreateTrayIcon() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<QtTray>();
  return std::make_unique<NoTray>();
}

void MinimizeToTray(Window& window, const TrayIcon& tray) {
  window.ShowWindow(SW_MINIMIZE);
  // Hiding without a visible icon would leave the user no way back to the window.
  if (tray.IsAvailable() && tray.IsShown()) window.ShowWindow(SW_HIDE);
}

}  // namespace ui
