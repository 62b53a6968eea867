/*
 * Keeps a window's minimum size in its Qt widget alone, so without a widget setting does nothing
 * and reading gives a default Size.
 */
#include "platform/ui/WindowLimits.h"

#include <QWidget>

#include "platform/ui/qt/WindowImpl.h"

namespace ui {

void SetMinimumWindowSize(Window& window, int width, int height) {
  if (QWidget* widget = window.impl().widget) widget->setMinimumSize(width, height);
}

Size GetMinimumWindowSize(const Window& window) {
  const QWidget* widget = window.impl().widget;
  if (widget == nullptr) return {};
  return {widget->minimumWidth(), widget->minimumHeight()};
}

}  // namespace ui
