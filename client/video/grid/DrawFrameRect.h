#pragma once
// The frame with which the preview grid and the playback page mark their
// selected window: a solid pen 2 pixels wide drawn one pixel outside the
// rectangle, from (left-1, top-1) round to (left-1, top-1).
#include "platform/ui/Dc.h"
#include "platform/ui/Window.h"

void DrawFrameRect(ui::Dc& dc, const ui::Rect& rect, ui::COLORREF color);
// On a client-area context of the window (shown until the window paints next).
void DrawFrameRect(ui::Window& window, const ui::Rect& rect, ui::COLORREF color);
