#pragma once
// What the live view asks of the main window that holds it: full screen, the
// notification toast, the toolbar's preview buttons and the target of the
// split bar. The main window implements it; until one is set the live view
// does nothing of these.
#include <string_view>

#include "platform/ui/Window.h"

class CLiveViewHost {
 public:
  virtual ~CLiveViewHost() = default;
  // Enters or leaves full screen (closing the toast first).
  virtual void ToggleFullScreen() = 0;
  // Shows one line in the notification toast (`CMsgPaoDlg::ShowMessage`).
  virtual void ShowToast(int kind, std::string_view text) = 0;
  // The selected play window changed: the toolbar's preview buttons follow it.
  virtual void UpdatePreviewButtons() = 0;
  // The window that receives the split bar's WM_SET_SPLIT, or null.
  virtual ui::Window* SplitTarget() = 0;
};
