/*
 * Strokes a closed outline just outside a rectangle and then selects the previous pen again; the
 * window overload borrows a client context for this and does nothing if the window does not exist.
 */
#include "client/video/grid/DrawFrameRect.h"

void DrawFrameRect(ui::Dc& dc, const ui::Rect& rect, ui::COLORREF color) {
  const ui::Pen old = dc.SelectPen(ui::Pen(ui::PS_SOLID, 2, color));
  dc.MoveTo(rect.left - 1, rect.top - 1);
  dc.LineTo(rect.right + 1, rect.top - 1);
  dc.LineTo(rect.right + 1, rect.bottom + 1);
  dc.LineTo(rect.left - 1, rect.bottom + 1);
  dc.LineTo(rect.left - 1, rect.top - 1);
  dc.SelectPen(old);
}

void DrawFrameRect(ui::Window& window, const ui::Rect& rect, ui::COLORREF color) {
  if (!window.IsWindow()) return;
  ui::ClientDc dc(window);
  DrawFrameRect(dc, rect, color);
}
