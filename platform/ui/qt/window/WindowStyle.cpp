// A window's style bits, showing and hiding, its icon, enabling, and its
// text, font and tool tip.
#include "platform/ui/Window.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WaitingDialogs.h"
#include "platform/ui/qt/WidgetFactory.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {

// The stored bits never answer for visibility or enabling: both are masked out and read afresh
// from the widget, so Qt may change them without impl_->style being updated. Without a widget
// neither bit is reported.
DWORD Window::GetStyle() const {
  DWORD style = impl_->style & ~(WS_VISIBLE | WS_DISABLED);
  if (impl_->widget) {
    // Asked relative to the parent, so a child that is not itself hidden keeps WS_VISIBLE while
    // its whole window is hidden.
    if (impl_->widget->isVisibleTo(impl_->widget->parentWidget()) && !impl_->widget->isHidden()) style |= WS_VISIBLE;
    if (!impl_->widget->isEnabledTo(impl_->widget->parentWidget())) style |= WS_DISABLED;
  }
  return style;
}

DWORD Window::GetExStyle() const { return impl_->exStyle; }

void Window::ModifyStyle(DWORD remove, DWORD add, UINT) {
  // Removal comes first, so a bit named in both masks ends up set: style 6, remove 2, add 3 gives
  // 7.
  impl_->style = (impl_->style & ~remove) | add;
  if (impl_->widget) ApplyStyle(*impl_);
}

void Window::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  impl_->exStyle = (impl_->exStyle & ~remove) | add;
  if (impl_->widget) ApplyStyle(*impl_);
}

// The result is the visibility before the call, not success; without a widget it is false and
// nothing is shown.
bool Window::ShowWindow(int command) {
  Impl& d = *impl_;
  if (!d.widget) return false;
  const bool wasVisible = d.widget->isVisibleTo(d.widget->parentWidget()) && !d.widget->isHidden();
  // While a dialog waits, a window shown comes up beneath it and leaves it
  // the keyboard.
  const bool shows = command != SW_HIDE && command != SW_SHOWMINIMIZED && command != SW_MINIMIZE;
  const bool beneath = shows && d.widget->isWindow() && BeneathWaitingDialogs(*d.widget);
  // Lives to the end of the function, so it spans both the show below and the raising of the
  // dialogs.
  const QuietShow quiet(beneath ? d.widget.data() : nullptr);
  switch (command) {
    case SW_HIDE:
      d.widget->hide();
      break;
    case SW_SHOWMAXIMIZED:
      if (d.widget->isWindow()) {
        d.widget->showMaximized();
      } else {
        d.widget->show();
      }
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      if (d.widget->isWindow()) d.widget->showMinimized();
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (d.widget->isWindow()) {
        d.widget->showNormal();
      } else {
        d.widget->show();
      }
      break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
      // Shown where it is, the active window stays active.
      if (d.widget->isWindow()) d.widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
      d.widget->show();
      break;
    default:
      d.widget->show();
      break;
  }
  // Only after the show, or the window just shown could end up over the dialogs.
  if (beneath) RaiseWaitingDialogs();
  return wasVisible;
}

void Window::SetIcon(const Bitmap& icon, bool) {
  if (!impl_->widget) return;
  impl_->widget->setWindowIcon(icon.IsNull() ? QIcon() : QIcon(QPixmap::fromImage(BitmapImage(icon))));
}

bool Window::HasIcon() const { return impl_->widget && !impl_->widget->windowIcon().isNull(); }

bool Window::IsWindowVisible() const { return impl_->widget && impl_->widget->isVisible(); }
bool Window::IsIconic() const { return impl_->widget && impl_->widget->isMinimized(); }
bool Window::IsZoomed() const { return impl_->widget && impl_->widget->isMaximized(); }

// Returns whether the window was disabled before, so enabling an enabled window gives false.
bool Window::EnableWindow(bool enable) {
  if (!impl_->widget) return false;
  const bool wasDisabled = !impl_->widget->isEnabledTo(impl_->widget->parentWidget());
  impl_->widget->setEnabled(enable);
  return wasDisabled;
}

bool Window::IsWindowEnabled() const {
  return impl_->widget && impl_->widget->isEnabledTo(impl_->widget->parentWidget());
}

void Window::SetWindowText(const std::string& text) {
  // The message carries a pointer to this local copy, which dies when SendMessage returns; a
  // receiver that keeps the text must copy it.
  std::string copy = text;
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&copy));
}

std::string Window::GetWindowText() const {
  // Before the widget exists the text is the one held in impl_.
  if (!impl_->widget) return impl_->text;
  return GetWidgetText(*impl_);
}

void Window::SetFont(const Font& font, bool redraw) {
  Font copy = font;
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(&copy), redraw ? 1 : 0);
}

// Without a font of its own a window holds the default one, made with it.
Font Window::GetFont() const { return impl_->font; }

void Window::SetToolTipText(const std::string& text) {
  // Without a widget the text is dropped, not kept for later.
  if (impl_->widget) impl_->widget->setToolTip(ToQ(text));
}

}  // namespace ui
