/*
 * Carries one drag at a time from a tree to the preview grid. Press stamps the time, Begin takes
 * the picture and the mouse capture, Move updates cursor and picture, and Drop goes through End,
 * which gives all of it back. Move and Drop do not test dragging_, so the caller must check
 * Dragging() first.
 */
#include "client/controls/TreeDrag.h"

#include "platform/sys/Clock.h"

namespace {

// Where the drag picture's hot spot lies, and how far the picture stays off the cursor.
constexpr ui::Point kDragHotSpot{8, 8};
constexpr int kDragImageOffset = 4;

}  // namespace

CTreeDrag::~CTreeDrag() {
  if (dragging_) End();
}

bool CTreeDrag::Press(ui::Point point) {
  const ui::TreeItem item = tree_.HitTest(point);
  if (item == 0) return false;  // below the last item: nothing happens
  tree_.SelectItem(item);
  tree_.SetFocus();
  pressTick_ = platform::sys::ProcessClock().TickMs();
  return true;
}

bool CTreeDrag::ShowsNoDropImage(ui::TreeItem item) const {
  int image = -1;
  int selected = -1;
  return tree_.GetItemImage(item, image, selected) && image == kNoDropImage;
}

ui::Rect CTreeDrag::GridRect() const {
  ui::Window* grid = dropTarget_ != nullptr ? dropTarget_->GetDropWindow() : nullptr;
  return grid != nullptr ? grid->GetWindowRect() : ui::Rect{};
}

bool CTreeDrag::Begin(const ui::NMTREEVIEW& info) {
  if (dragging_) return false;
  // After a press at tick 1000, a drag is refused at 1009 and can begin from 1010 on.
  if (platform::sys::ProcessClock().TickMs() - pressTick_ < kDragDelayMs) return false;
  const ui::TreeItem item = info.itemNew.hItem;
  if (item == 0) return false;
  images_ = tree_.CreateDragImage(item);
  if (images_.IsNull() || images_.GetImageCount() == 0) return false;
  dragging_ = true;
  item_ = item;
  ui::DragImage::BeginDrag(images_, 0, kDragHotSpot);
  ui::Point start = info.ptDrag;
  tree_.ClientToScreen(start);
  ui::DragImage::DragEnter(start);
  tree_.SetCapture();
  return true;
}

void CTreeDrag::End() {
  dragging_ = false;
  ui::DragImage::DragLeave();
  ui::DragImage::EndDrag();
  ui::Window::ReleaseCapture();
  images_ = ui::ImageList();
  // The destructor may get here once the tree's window is gone, so the drop highlight is cleared
  // only while that window exists.
  if (tree_.IsWindow()) tree_.SelectDropTarget(0);
}

void CTreeDrag::Move(ui::Point point) {
  ui::Point screen = point;
  tree_.ClientToScreen(screen);
  ui::Rect grid = GridRect();
  // With no grid the rectangle is empty, so the cursor stays no-entry everywhere.
  grid.bottom -= kGridBarHeight;
  const bool takesDrop = grid.Contains(screen) && !ShowsNoDropImage(item_);
  ui::SetCursor(ui::Cursor::Standard(takesDrop ? ui::StandardCursor::Arrow : ui::StandardCursor::No));
  ui::DragImage::DragMove(ui::Point{screen.x - kDragImageOffset, screen.y - kDragImageOffset});
  ui::DragImage::DragShowNolock(tree_.HitTest(point) == 0);
}

int CTreeDrag::Drop(ui::TreeItem& item) {
  // Handed out before the checks, so the caller gets the dragged item even when the result is -1.
  item = item_;
  End();
  const ui::Point screen = ui::GetCursorPos();
  // The whole grid takes the drop, its bottom bar too.
  if (dropTarget_ == nullptr || dropTarget_->GetDropWindow() == nullptr) return -1;
  // Where the tree's window overlaps the grid, the tree wins and nothing is dropped.
  if (tree_.GetWindowRect().Contains(screen) || !GridRect().Contains(screen)) return -1;
  return dropTarget_->WindowIndexFromPoint(screen);
}
