/*
 * Holds one global window pointer; the setter refreshes the toolbar only on a change to a non-null
 * window, and the initialiser never does.
 */
#include "client/video/grid/SelectedPlayWindow.h"

#include "client/video/grid/PlayWindow.h"

CPlayWindow* g_pSelectedPlayWindow = nullptr;

CPlayWindow* GetSelectedPlayWindow() { return g_pSelectedPlayWindow; }

void SetSelectedPlayWindow(CPlayWindow* window) {
  if (window == g_pSelectedPlayWindow) return;
  // Stored before the refresh, so code it reaches reads the new selection.
  g_pSelectedPlayWindow = window;
  if (window != nullptr) window->RefreshToolbar();
}

void InitSelectedPlayWindow(CPlayWindow* window) { g_pSelectedPlayWindow = window; }
