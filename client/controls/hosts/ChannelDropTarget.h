#pragma once
// Where a channel dragged out of the device tree may land: the live preview
// grid. The tree asks it for its window (whose rectangle takes the drop and
// which receives WM_DROP_CHANNEL) and for the play window under the cursor.
#include "platform/ui/Window.h"

class CChannelDropTarget {
 public:
  virtual ~CChannelDropTarget() = default;
  // The grid's window, or null while it has none.
  virtual ui::Window* GetDropWindow() const = 0;
  // The index of the play window under a screen point, -1 for none.
  virtual int WindowIndexFromPoint(ui::Point screenPoint) const = 0;
};
