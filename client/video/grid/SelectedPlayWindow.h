#pragma once
// The selected play window: the one the toolbar, the PTZ panel, the window
// tools and the opening of video act on. The preview grid keeps it naming the
// window of its selected index (CPlayFrame::SelectWindow). User-interface
// thread only; a plain pointer, set by the grid.
class CPlayWindow;

extern CPlayWindow* g_pSelectedPlayWindow;

CPlayWindow* GetSelectedPlayWindow();
// Sets it; when it changes, the toolbar's preview buttons follow
// (CLiveViewHost::UpdatePreviewButtons of the window's grid).
void SetSelectedPlayWindow(CPlayWindow* window);
// Sets it without a toolbar refresh (the grid's creation).
void InitSelectedPlayWindow(CPlayWindow* window);
