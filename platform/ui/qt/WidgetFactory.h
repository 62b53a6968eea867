#pragma once
// Making the Qt widget of each kind of window and the kind-specific parts of
// text, style and input.
#include "platform/ui/qt/WindowImpl.h"

namespace ui {

// Builds impl.widget (and impl.client) for the kind, connecting the widget's
// signals to the notifications the window sends its parent.
void CreateKindWidget(Window::Impl& impl, WidgetKind kind, QWidget* parent, DWORD style, DWORD exStyle);
void SetWidgetText(Window::Impl& impl, const std::string& text);
std::string GetWidgetText(const Window::Impl& impl);
// Re-applies the style bits that change a widget (read-only, password, frames).
void ApplyStyle(Window::Impl& impl);
// Gives the widget the Qt event that matches a sent message (mouse, keys).
void SynthesizeInput(Window::Impl& impl, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ui
