/*
 * Colours a static text by answering WM_CTLCOLOR, which arrives here as a child notification, with
 * text colour and background brush. The setters store colours and invalidate; a background colour
 * ends the transparent mode, and nothing here turns it on again.
 */
#include "client/controls/ColorStatic.h"

#include "platform/ui/Dc.h"

CColorStatic::CColorStatic()
    : brush_(ui::Brush::SysColor(ui::COLOR_BTNFACE)),
      bkColor_(ui::GetSysColor(ui::COLOR_BTNFACE)),
      textColor_(ui::GetSysColor(ui::COLOR_BTNTEXT)) {}

void CColorStatic::SetTextColor(ui::COLORREF color) {
  textColor_ = color == kSystemColor ? ui::GetSysColor(ui::COLOR_BTNTEXT) : color;
  if (IsWindow()) Invalidate();
}

void CColorStatic::SetBkColor(ui::COLORREF color) {
  if (color == kKeepBackground) return;
  transparent_ = false;
  bkColor_ = color == kSystemColor ? ui::GetSysColor(ui::COLOR_BTNFACE) : color;
  // The brush fills the control and bkColor_ lies behind the letters, so both must change
  // together.
  brush_ = ui::Brush::Solid(bkColor_);
  if (IsWindow()) Invalidate();
}

bool CColorStatic::OnChildNotify(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam, ui::LRESULT* result) {
  if (message != ui::WM_CTLCOLOR) return ui::Static::OnChildNotify(message, wParam, lParam, result);
  // The result is a brush's address, read after this returns, so the brushes are members and not
  // locals.
  auto* dc = reinterpret_cast<ui::Dc*>(wParam);
  dc->SetTextColor(textColor_);
  if (transparent_) {
    dc->SetBkMode(ui::TRANSPARENT);
    *result = reinterpret_cast<ui::LRESULT>(&nullBrush_);
  } else {
    dc->SetBkColor(bkColor_);
    *result = reinterpret_cast<ui::LRESULT>(&brush_);
  }
  return true;
}

void CColorStatic::InvalidateParentUnder() {
  ui::Window* parent = GetParent();
  if (parent == nullptr || !parent->IsWindow()) return;
  // This rectangle is in screen coordinates, while InvalidateRect takes the parent's client ones.
  ui::Rect place = GetWindowRect();
  parent->ScreenToClient(place);
  parent->InvalidateRect(&place, true);
}

ui::LRESULT CColorStatic::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (transparent_ && (message == ui::WM_SETTEXT || message == ui::WM_SETFONT) && IsWindow()) InvalidateParentUnder();
  return ui::Static::WindowProc(message, wParam, lParam);
}
