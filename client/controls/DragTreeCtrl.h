#pragma once
// CDragTreeCtrl: the tree of the cloud device list. Each item's data is its
// cloud device; an item dragged onto a window of the live preview grid is
// posted there as WM_DROP_P2PDEVICE (the item's data, window index). An
// offline device (image 7) shows the no-entry cursor over the grid, yet a
// release there still posts the drop. The tree keeps the item of the last
// click and its data (the current item and device); both are forgotten when
// that item is deleted. User-interface thread only.
#include <cstdint>

#include "client/controls/TreeDrag.h"
#include "platform/ui/TreeView.h"

class CDragTreeCtrl : public ui::TreeView {
 public:
  CDragTreeCtrl();
  ~CDragTreeCtrl() override = default;

  // The preview grid (not owned); null: no drop anywhere.
  void SetDropTarget(CChannelDropTarget* target) { drag_.SetDropTarget(target); }
  bool IsDragging() const { return drag_.Dragging(); }

  ui::TreeItem GetCurrentItem() const { return currentItem_; }
  std::intptr_t GetCurrentData() const { return currentData_; }
  // Makes the item (0: none) the current one, with its data.
  void SetCurrentItem(ui::TreeItem item);

 protected:
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;

 private:
  CTreeDrag drag_{*this};
  ui::TreeItem currentItem_ = 0;
  std::intptr_t currentData_ = 0;
};
