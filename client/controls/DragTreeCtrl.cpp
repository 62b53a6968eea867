/*
 * Carries an item's data from the tree to a preview window. A press on an item reaches the tree,
 * TVN_BEGINDRAG starts the helper, which then takes the moves, and the release posts the drop
 * before the tree sees it.
 */
#include "client/controls/DragTreeCtrl.h"

#include "client/devices/base/WindowMessages.h"

CDragTreeCtrl::CDragTreeCtrl() {
  MapNotifyReflect(ui::TVN_BEGINDRAG, [this](ui::NMHDR* header, ui::LRESULT* result) {
    drag_.Begin(*reinterpret_cast<ui::NMTREEVIEW*>(header));
    *result = 0;
    return true;
  });
  MapNotifyReflect(ui::TVN_DELETEITEM, [this](ui::NMHDR* header, ui::LRESULT*) {
    const ui::TreeItem item = reinterpret_cast<ui::NMTREEVIEW*>(header)->itemOld.hItem;
    if (item == currentItem_) SetCurrentItem(0);
    if (item == drag_.Item() && drag_.Dragging()) drag_.End();
    return false;  // the owner hears of it too
  });
}

void CDragTreeCtrl::SetCurrentItem(ui::TreeItem item) {
  currentItem_ = item;
  // The data is copied now, so a later change of the item's data does not show in currentData_.
  currentData_ = item != 0 ? GetItemData(item) : 0;
}

void CDragTreeCtrl::OnLButtonDown(ui::UINT flags, ui::Point point) {
  if (!drag_.Press(point)) return;  // outside any item: nothing at all
  ui::TreeView::OnLButtonDown(flags, point);
}

void CDragTreeCtrl::OnMouseMove(ui::UINT flags, ui::Point point) {
  if (!drag_.Dragging()) {
    ui::TreeView::OnMouseMove(flags, point);
    return;
  }
  drag_.Move(point);
}

void CDragTreeCtrl::OnLButtonUp(ui::UINT flags, ui::Point point) {
  if (!drag_.Dragging()) {
    ui::TreeView::OnLButtonUp(flags, point);
    return;
  }
  ui::TreeItem item = 0;
  const int index = drag_.Drop(item);
  // The item is looked up again before its data is read, as it may be gone; data of 0 posts
  // nothing.
  const std::intptr_t device = item != 0 && ItemExists(item) ? GetItemData(item) : 0;
  if (index >= 0 && device != 0) {
    drag_.DropTarget()->GetDropWindow()->PostMessage(WM_DROP_P2PDEVICE, static_cast<ui::WPARAM>(device), index);
  }
  ui::TreeView::OnLButtonUp(flags, point);
}
