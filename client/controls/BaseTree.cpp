/*
 * Turns the tree control's reflected notifications into virtual hooks, keeping one remembered hit
 * (item and node) that the command handler later uses. Mouse input goes past the drag helper
 * first: a press it refuses never reaches the control, and during a drag the moves go to the
 * helper alone. Branches are deleted in two passes, nodes out of the registry and then items out
 * of the control, whose delete notification drops a hit or drag on a vanishing item.
 */
#include "client/controls/BaseTree.h"

#include <vector>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/ui/Dc.h"

namespace {

constexpr ui::DWORD kTreeStyle = ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_BORDER | ui::TVS_HASBUTTONS | ui::TVS_HASLINES |
                                 ui::TVS_LINESATROOT | ui::TVS_SHOWSELALWAYS;

}  // namespace

TBaseTree::TBaseTree() {
  MapNotifyReflect(ui::TVN_SELCHANGED, [this](ui::NMHDR* header, ui::LRESULT* result) {
    const ui::TreeItem item = reinterpret_cast<ui::NMTREEVIEW*>(header)->itemNew.hItem;
    hitItem_ = item;
    // Selecting nothing, as the click handler does with SelectItem(0), empties the hit without
    // calling the hook.
    if (item != 0) {
      hitNode_ = NodeOf(item);
      OnSelChanged(hitNode_);
    } else {
      hitNode_ = nullptr;
    }
    *result = 0;
    // True ends the notification here; the delete handler below returns false to pass it on.
    return true;
  });
  MapNotifyReflect(ui::NM_CLICK, [this](ui::NMHDR*, ui::LRESULT* result) {
    bool onItem = false;
    const ui::TreeItem item = HitAtCursor(onItem);
    if (onItem) {
      SetHit(item);
      OnItemClick(hitNode_);
    } else {
      // The button, the indent or the space right of the label.
      SelectItem(0);
      hitNode_ = nullptr;
    }
    *result = 0;
    return true;
  });
  MapNotifyReflect(ui::NM_DBLCLK, [this](ui::NMHDR*, ui::LRESULT* result) {
    bool onItem = false;
    const ui::TreeItem item = HitAtCursor(onItem);
    if (onItem) {
      SetHit(item);
      OnItemDblClk(hitNode_);
    } else {
      hitNode_ = nullptr;
    }
    *result = 0;
    return true;
  });
  MapNotifyReflect(ui::NM_RCLICK, [this](ui::NMHDR*, ui::LRESULT* result) {
    bool onItem = false;
    const ui::TreeItem item = HitAtCursor(onItem);
    if (onItem) {
      // The selection handler runs inside SelectItem, so OnSelChanged comes before OnContextMenu.
      // An item already selected gets no such call, hence the SetHit that follows in both cases.
      if (GetSelectedItem() != item) SelectItem(item);
      SetHit(item);
      OnContextMenu(hitNode_);
    } else {
      // The selection and the remembered hit stay as they were; null tells the hook that no item
      // was meant.
      OnContextMenu(nullptr);
    }
    *result = 0;
    return true;
  });
  MapNotifyReflect(ui::TVN_BEGINDRAG, [this](ui::NMHDR* header, ui::LRESULT* result) {
    BeginDrag(*reinterpret_cast<ui::NMTREEVIEW*>(header));
    *result = 0;
    return true;
  });
  MapNotifyReflect(ui::TVN_DELETEITEM, [this](ui::NMHDR* header, ui::LRESULT*) {
    // A deletion is described in itemOld; itemNew serves the selection and drag notifications.
    const ui::TreeItem item = reinterpret_cast<ui::NMTREEVIEW*>(header)->itemOld.hItem;
    if (item == hitItem_) ClearHit();
    // Ending the drag here keeps the button's release from looking up the data of a deleted item.
    if (item == drag_.Item() && drag_.Dragging()) drag_.End();
    return false;  // the owner hears of it too
  });
}

TBaseTree::~TBaseTree() {
  // The helper refers to this tree, so a running drag ends while the tree is still whole.
  if (drag_.Dragging()) drag_.End();
  ClearHit();
}

int TBaseTree::OnCreate() {
  const int result = ui::TreeView::OnCreate();
  // The filter needs an existing window; -1 is the framework's sign that creation failed.
  if (result != -1) SetPaintFilter(TonePicture, ui::kWhite);
  return result;
}

CIDevice* TBaseTree::NodeOf(ui::TreeItem item) const {
  // Item data of 0, as ForgetBranchNodes leaves it, gives a null node too.
  return item != 0 ? reinterpret_cast<CIDevice*>(GetItemData(item)) : nullptr;
}

void TBaseTree::SetHit(ui::TreeItem item) {
  hitItem_ = item;
  hitNode_ = NodeOf(item);
}

void TBaseTree::ClearHit() {
  hitItem_ = 0;
  hitNode_ = nullptr;
}

// The click notifications are used without a position, so the cursor is asked where it is now. The
// returned item may be nonzero while onItem is false, for example for a hit on the expand button.
ui::TreeItem TBaseTree::HitAtCursor(bool& onItem) const {
  ui::Point point = ui::GetCursorPos();
  ScreenToClient(point);
  ui::UINT flags = 0;
  const ui::TreeItem item = HitTest(point, &flags);
  onItem = item != 0 && (flags & kOnItem) != 0;
  return item;
}

// --- hooks -------------------------------------------------------------------------

int TBaseTree::CreateTree(int controlId, ui::Window* parent) {
  // A second call builds the tree anew. The drag and the hit refer to items of the old window, so
  // they go before it does.
  if (IsWindow()) {
    if (drag_.Dragging()) drag_.End();
    ClearHit();
    DestroyWindow();
  }
  // The window starts with an empty rectangle, so the owner has to size it. InitTree may add items
  // because it runs only after creation has succeeded; 0 means that creation failed.
  if (!Create("", kTreeStyle, ui::Rect{}, parent, controlId)) return 0;
  return InitTree();
}

void TBaseTree::ExpandAll(ui::TreeItem item) { ExpandTreeBranch(*this, item); }

void TBaseTree::DeleteAll() {
  if (IsWindow()) DeleteChildren(ui::TVI_ROOT);
}

void TBaseTree::DeleteChildren(ui::TreeItem item) {
  std::vector<ui::TreeItem> children;
  // The children are collected first, since deleting an item would break the sibling chain being
  // walked. For children A (holding A1) and B, the registry loses A1, A and B in that order, then
  // two DeleteItem calls remove everything.
  for (ui::TreeItem child = GetChildItem(item); child != 0; child = GetNextSiblingItem(child)) {
    children.push_back(child);
  }
  // Every node of the branch leaves the registry first, depth first, and its
  // item forgets it; then each child's item goes with all its descendants in
  // one deletion (removing a large branch item by item costs the tree control
  // a walk of its whole model each time).
  for (ui::TreeItem child : children) ForgetBranchNodes(child);
  for (ui::TreeItem child : children) DeleteItem(child);
}

void TBaseTree::ForgetBranchNodes(ui::TreeItem item) {
  for (ui::TreeItem child = GetChildItem(item); child != 0; child = GetNextSiblingItem(child)) {
    ForgetBranchNodes(child);
  }
  CIDevice* node = NodeOf(item);
  // The item lets go of its node before the registry deletes it, so no item points to a deleted
  // node even while the removal runs. Without a registry only the data is cleared.
  SetItemData(item, 0);
  if (node != nullptr && g_pDeviceMng != nullptr) g_pDeviceMng->RemoveDevice(node);
}

void TBaseTree::OnTreeCommand(int, CIDevice*) {}
int TBaseTree::InitTree() { return 1; }
void TBaseTree::OnSelChanged(CIDevice*) {}
void TBaseTree::OnItemClick(CIDevice*) {}
void TBaseTree::OnItemDblClk(CIDevice*) {}
void TBaseTree::OnItemReserved(CIDevice*) {}
void TBaseTree::OnContextMenu(CIDevice*) {}
void TBaseTree::OnTreeReserved(std::intptr_t, std::intptr_t) {}

// --- messages ----------------------------------------------------------------------

bool TBaseTree::OnEraseBkgnd(ui::Dc&) { return true; }

bool TBaseTree::OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  // The item of the last click is looked up again: it may have gone since.
  const bool live = hitItem_ != 0 && GetCount() > 0 && ItemExists(hitItem_);
  hitNode_ = live ? NodeOf(hitItem_) : nullptr;
  // The hook runs before the base class and cannot stop the command; the result is the base's
  // alone.
  OnTreeCommand(ui::LOWORD(wParam), hitNode_);
  return ui::TreeView::OnCommand(wParam, lParam);
}

void TBaseTree::OnLButtonDown(ui::UINT flags, ui::Point point) {
  if (!drag_.Press(point)) return;  // below the last item: nothing happens
  ui::TreeView::OnLButtonDown(flags, point);
}

void TBaseTree::TonePicture(ui::Bitmap& picture) {
  if (picture.IsNull()) return;
  const int width = picture.Width();
  const int height = picture.Height();
  // The mask holds 1 where the tree left its white background.
  const ui::Bitmap mask = ui::Dc::MakeMask(picture, ui::kWhite);
  // The mask has to be made before this AND, which turns white into kTone and so hides which
  // pixels were background. A pixel (240, 100, 50) becomes (192, 68, 2); black stays black.
  ui::MemoryDc dc(picture);
  {
    ui::MemoryDc tone(ui::Bitmap::Create(width, height, kTone));
    dc.BitBlt(0, 0, width, height, tone, 0, 0, ui::SRCAND);
  }
  // The background turns white again (1 bits in the background colour), to be left out.
  ui::MemoryDc maskDc(mask);
  // These colours apply when the one-bit mask is copied: 0 bits become black, which an OR leaves
  // without effect, and 1 bits become white, which overrides the tone.
  dc.SetTextColor(ui::RGB(0, 0, 0));
  dc.SetBkColor(ui::kWhite);
  dc.BitBlt(0, 0, width, height, maskDc, 0, 0, ui::SRCPAINT);
}

// --- dragging a channel ------------------------------------------------------------

void TBaseTree::BeginDrag(const ui::NMTREEVIEW& info) {
  if (!dragEnabled_ || drag_.Dragging()) return;
  const ui::TreeItem item = info.itemNew.hItem;
  // Only an item without children can be dragged; whether its node is a channel is checked at the
  // drop.
  if (item == 0 || ItemHasChildren(item)) return;
  drag_.Begin(info);
}

void TBaseTree::OnMouseMove(ui::UINT flags, ui::Point point) {
  if (!drag_.Dragging()) {
    ui::TreeView::OnMouseMove(flags, point);
    return;
  }
  drag_.Move(point);
}

void TBaseTree::OnLButtonUp(ui::UINT flags, ui::Point point) {
  if (!drag_.Dragging()) {
    ui::TreeView::OnLButtonUp(flags, point);
    return;
  }
  ui::TreeItem item = 0;
  const int index = drag_.Drop(item);
  CIDevice* node = NodeOf(item);
  // A negative index means that no window takes the drop. Item 0 gives a null node, so the type is
  // read only from a real one.
  if (index >= 0 && node != nullptr && node->GetType() == NODE_TYPE_CHANNEL && !drag_.ShowsNoDropImage(item)) {
    drag_.DropTarget()->GetDropWindow()->PostMessage(WM_DROP_CHANNEL, reinterpret_cast<ui::WPARAM>(node), index);
  }
  // The tree was given the press, so it gets the release as well, after a drag too.
  ui::TreeView::OnLButtonUp(flags, point);
}
