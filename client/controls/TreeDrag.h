#pragma once
// CTreeDrag: dragging an item of a tree onto the live preview grid, as the
// device tree drags channels and the cloud device list drags cloud devices.
// A press on an item selects it and starts the clock; a drag that begins
// sooner than kDragDelayMs after it is ignored. While dragging, the item's
// picture follows the cursor (hidden over the tree's own items) and the
// cursor shows whether the grid takes the drop: the arrow over the grid above
// its bottom bar, the no-entry cursor elsewhere and for an item showing the
// no-drop image. A release outside the tree and over the grid (its bar too)
// gives the index of the play window there.
// User-interface thread only.
#include <cstdint>

#include "client/controls/hosts/ChannelDropTarget.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/TreeView.h"

class CTreeDrag {
 public:
  // The image of an item that the grid does not take (a lost channel, an
  // offline cloud device).
  static constexpr int kNoDropImage = 7;
  // A drag starts only this long after the button went down on an item.
  static constexpr std::int64_t kDragDelayMs = 10;
  // The bottom of the grid's window where the cursor shows that no drop is taken.
  static constexpr int kGridBarHeight = 38;

  explicit CTreeDrag(ui::TreeView& tree) : tree_(tree) {}
  ~CTreeDrag();
  CTreeDrag(const CTreeDrag&) = delete;
  CTreeDrag& operator=(const CTreeDrag&) = delete;

  // The preview grid (not owned); null: no drop anywhere.
  void SetDropTarget(CChannelDropTarget* target) { dropTarget_ = target; }
  CChannelDropTarget* DropTarget() const { return dropTarget_; }

  // A button-down at a client point: on an item, selects it, takes the focus,
  // remembers the time and answers true; elsewhere nothing happens (false).
  bool Press(ui::Point point);
  // TVN_BEGINDRAG: starts dragging the item when the press is old enough and
  // the item has a drag picture; whether it started.
  bool Begin(const ui::NMTREEVIEW& info);
  // A mouse move while dragging (client point).
  void Move(ui::Point point);
  // The release while dragging: ends the drag and gives the dragged item and
  // the index of the play window under the cursor, -1 when the release is
  // over the tree, beside the grid or over no window.
  int Drop(ui::TreeItem& item);
  // Ends the drag without a drop.
  void End();

  bool Dragging() const { return dragging_; }
  ui::TreeItem Item() const { return item_; }
  bool ShowsNoDropImage(ui::TreeItem item) const;

 private:
  // The grid's window rectangle (screen), empty without a grid.
  ui::Rect GridRect() const;

  ui::TreeView& tree_;
  CChannelDropTarget* dropTarget_ = nullptr;
  ui::TreeItem item_ = 0;
  ui::ImageList images_;
  bool dragging_ = false;
  std::int64_t pressTick_ = 0;
};
