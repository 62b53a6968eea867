#pragma once
// TBaseTree: the base of the device tree (areas, cameras and channels in the
// left pane). It turns the tree's click, double-click, right-click, selection
// and command notifications into hooks that receive the clicked node (the
// device node kept as the item's data; the device registry owns the nodes),
// expands and deletes whole branches (removing their nodes from the
// registry), paints so that the window behind shows through its white
// background, and lets the operator drag a channel onto a window of the live
// preview grid, which then receives WM_DROP_CHANNEL (channel node, window
// index).
//
// The item and node of the last click are forgotten when that item is
// deleted, so a later command never reads a node that is gone.
// User-interface thread only.
#include <cstdint>

#include "client/controls/hosts/ChannelDropTarget.h"
#include "client/controls/TreeDrag.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/TreeView.h"

class CIDevice;

class TBaseTree : public ui::TreeView {
 public:
  // The hit flags that count as "on an item".
  static constexpr ui::UINT kOnItem = ui::TVHT_ONITEMICON | ui::TVHT_ONITEMLABEL | ui::TVHT_ONITEMSTATEICON;
  // The image of an item that cannot be dragged onto the grid (a lost channel).
  static constexpr int kNoDropImage = CTreeDrag::kNoDropImage;
  // A drag starts only this long after the button went down on an item.
  static constexpr std::int64_t kDragDelayMs = CTreeDrag::kDragDelayMs;
  // The bottom of the grid's window where the cursor shows that no drop is taken.
  static constexpr int kGridBarHeight = CTreeDrag::kGridBarHeight;
  // The tone the painted items take.
  static constexpr ui::COLORREF kTone = ui::RGB(205, 205, 207);

  TBaseTree();
  ~TBaseTree() override;

  // The hooks, in order. Nodes may be null ("none").
  virtual int CreateTree(int controlId, ui::Window* parent);
  virtual void ExpandAll(ui::TreeItem item);
  virtual void DeleteAll();
  // Every descendant, depth first: its node leaves the registry (which deletes
  // it), its data is cleared and the item deleted.
  virtual void DeleteChildren(ui::TreeItem item);
  virtual void OnTreeCommand(int commandId, CIDevice* node);
  virtual int InitTree();
  virtual void OnSelChanged(CIDevice* node);
  virtual void OnItemClick(CIDevice* node);
  virtual void OnItemDblClk(CIDevice* node);
  virtual void OnItemReserved(CIDevice* node);  // not called by the base
  virtual void OnContextMenu(CIDevice* node);
  virtual void OnTreeReserved(std::intptr_t a, std::intptr_t b);  // not called by the base

  void SetDragEnabled(bool enabled) { dragEnabled_ = enabled; }
  // The preview grid (not owned); null: no drop anywhere.
  void SetDropTarget(CChannelDropTarget* target) { drag_.SetDropTarget(target); }

  ui::TreeItem GetHitItem() const { return hitItem_; }
  CIDevice* GetHitNode() const { return hitNode_; }
  bool IsDragging() const { return drag_.Dragging(); }
  CIDevice* NodeOf(ui::TreeItem item) const;

  // The painted picture of the tree as it reaches the screen: the white
  // background stays white (it is left out, showing what lies behind), every
  // other pixel is combined by AND with kTone.
  static void TonePicture(ui::Bitmap& picture);

 protected:
  using ui::TreeView::OnContextMenu;
  int OnCreate() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  bool OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;

 private:
  // The item under the cursor and whether the hit is on it (icon, label, state icon).
  ui::TreeItem HitAtCursor(bool& onItem) const;
  // The nodes of the item and its descendants leave the registry, depth
  // first, and their items keep no data.
  void ForgetBranchNodes(ui::TreeItem item);
  void SetHit(ui::TreeItem item);
  void ClearHit();
  void BeginDrag(const ui::NMTREEVIEW& info);

  ui::TreeItem hitItem_ = 0;
  CIDevice* hitNode_ = nullptr;
  bool dragEnabled_ = true;
  CTreeDrag drag_{*this};
};
