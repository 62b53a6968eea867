/*
 * Draws one map icon and turns mouse input into messages for its view and into drag steps.
 * CreateIcon stores the view and loads the picture before it makes the window, because the
 * window's size comes from the picture. A left press on an armed icon takes the mouse capture and
 * records the grab point, later moves pass through DragTo while the view is unlocked, and the
 * release ends the drag. The view is a plain pointer that the icon does not own, so it must
 * outlive the icon's use of it.
 */
#include "client/video/emap/MapIcon.h"

#include <algorithm>

#include "client/devices/base/WindowMessages.h"
#include "client/video/emap/MapGeometry.h"
#include "data/ArtManifest.h"
#include "platform/ui/Dc.h"

namespace {

const ui::Cursor& UpCursor() {
  static const ui::Cursor cursor = ui::Cursor::FromResource(art::res::kCursorMapIcon);
  return cursor;
}

const ui::Cursor& GrabCursor() {
  static const ui::Cursor cursor = ui::Cursor::FromResource(art::res::kCursorMapIconGrab);
  return cursor;
}

const ui::Font& LabelFont() {
  static const ui::Font font = ui::Font::Create(CMapIcon::kLabelHeight, 0, 400, false, false, "宋体");
  return font;
}

}  // namespace

CMapIcon::CMapIcon(int pinX, int pinY) : pin_{pinX, pinY} {}

// Capture is given back while the window still exists, and only if this icon holds it, so another
// window's capture is left alone.
CMapIcon::~CMapIcon() {
  if (GetCapture() == this) ReleaseCapture();
  DestroyWindow();
}

// The width never falls below kMinWidth, to leave room for the label. A 96 x 32 picture has frames
// 32 wide, which gives a window of 200 x 44.
ui::Size CMapIcon::CreationSize() const {
  if (picture_.IsNull()) return {kMinWidth, kLabelHeight};
  return {std::max(picture_.Width() / kFrames, kMinWidth), picture_.Height() + kLabelHeight};
}

// Replaces the contents only. The window keeps its present size, even if the new picture has other
// dimensions.
void CMapIcon::SetPicture(const std::string& picturePath, const std::string& label, ui::COLORREF colour) {
  picture_ = ui::Bitmap::Load(picturePath);
  picturePath_ = picturePath;
  label_ = label;
  colour_ = colour;
  if (IsWindow()) Invalidate();
}

bool CMapIcon::CreateIcon(const std::string& picturePath, const std::string& label, ui::COLORREF colour,
                          ui::DWORD style, ui::Point corner, IMapIconView* view, int id) {
  view_ = view;
  SetPicture(picturePath, label, colour);
  const ui::Size size = CreationSize();
  ui::Window* parent = view != nullptr ? &view->MapWindow() : nullptr;
  if (!Create(label, style, {corner.x, corner.y, corner.x + size.cx, corner.y + size.cy}, parent, id)) return false;
  SetToolTipText(label);
  SetWindowCursor(UpCursor());
  return true;
}

void CMapIcon::SetHighlight(bool highlight) {
  highlight_ = highlight;
  if (IsWindow()) Invalidate();
}

// Reporting the background as erased keeps the system from filling it, so nothing is painted
// behind the transparent label text.
bool CMapIcon::OnEraseBkgnd(ui::Dc&) { return true; }

void CMapIcon::OnPaint() {
  ui::PaintDc dc(*this);
  const ui::Rect client = GetClientRect();
  dc.SetBkMode(ui::TRANSPARENT);
  int labelTop = 0;
  if (!picture_.IsNull()) {
    const int frame = FrameWidth();
    dc.DrawImage(picture_, {0, 0, frame, picture_.Height()}, {0, 0, frame, picture_.Height()});
    labelTop = picture_.Height();
  }
  const ui::Font old = dc.SelectFont(LabelFont());
  dc.SetTextColor(colour_);
  dc.DrawText(label_, ui::Rect{0, labelTop, client.right, labelTop + kLabelHeight},
              ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
  dc.SelectFont(old);
  // Drawn last so that the four bars lie over the picture and the label; each lies wholly inside
  // the client area.
  if (highlight_) {
    const ui::COLORREF line = kHighlightColour;
    const int w = kHighlightWidth;
    dc.FillSolidRect({0, 0, client.right, w}, line);
    dc.FillSolidRect({0, client.bottom - w, client.right, client.bottom}, line);
    dc.FillSolidRect({0, 0, w, client.bottom}, line);
    dc.FillSolidRect({client.right - w, 0, client.right, client.bottom}, line);
  }
}

// The message is posted, not sent, so the icon's mouse handler goes on without waiting for the
// view to react. An icon without a view, or whose view has no window, stays silent.
void CMapIcon::PostToView(ui::UINT message, ui::Point point) {
  if (view_ != nullptr && view_->MapWindow().IsWindow()) {
    view_->MapWindow().PostMessage(message, static_cast<ui::WPARAM>(GetSafeHwnd()), ui::MAKELPARAM(point.x, point.y));
  }
}

void CMapIcon::OnLButtonDown(ui::UINT, ui::Point point) {
  ui::SetCursor(GrabCursor());
  if (armed_) {
    // Capture keeps the moves and the release coming to this icon when the pointer runs ahead of
    // it and leaves its window.
    SetCapture();
    dragging_ = true;
    grab_ = point;
  } else {
    SetHighlight(false);
  }
  buttonDown_ = true;
  PostToView(WM_EMAP_ICON_LBUTTONDOWN, point);
}

void CMapIcon::OnLButtonUp(ui::UINT, ui::Point point) {
  ui::SetCursor(UpCursor());
  if (GetCapture() == this) ReleaseCapture();
  buttonDown_ = false;
  dragging_ = false;
  PostToView(WM_EMAP_ICON_BUTTONUP, point);
}

void CMapIcon::OnRButtonDown(ui::UINT, ui::Point point) {
  ui::SetCursor(GrabCursor());
  PostToView(WM_EMAP_ICON_RBUTTONDOWN, point);
}

void CMapIcon::OnRButtonUp(ui::UINT, ui::Point point) {
  ui::SetCursor(UpCursor());
  PostToView(WM_EMAP_ICON_BUTTONUP, point);
}

void CMapIcon::OnLButtonDblClk(ui::UINT, ui::Point point) {
  ui::SetCursor(UpCursor());
  PostToView(WM_EMAP_ICON_DBLCLK, point);
}

// A leave notice is delivered once per request, so tracking_ is cleared here to let the next
// OnMouseMove ask for a new one.
void CMapIcon::OnMouseLeave() {
  tracking_ = false;
  buttonDown_ = false;
  SetHighlight(false);
}

void CMapIcon::OnMouseMove(ui::UINT flags, ui::Point point) {
  if (view_ != nullptr && !view_->IsLocked()) {
    if (!tracking_) tracking_ = TrackMouseEvent(ui::TME_HOVER | ui::TME_LEAVE, 1);
    ui::SetCursor(buttonDown_ ? GrabCursor() : UpCursor());
    if (dragging_ && armed_) DragTo(point);
  }
  ui::Window::OnMouseMove(flags, point);
}

// `point` is relative to the icon, so subtracting the grab point gives the icon's new rectangle in
// its own coordinates: grabbed at (5, 5) and now at (15, 8), it moves by (10, 3). Both rectangles
// go through screen coordinates into those of the map window, where the limits are given. A
// refused step leaves the icon where it was, with no message posted.
void CMapIcon::DragTo(ui::Point point) {
  const ui::Size size = CreationSize();
  ui::Rect step{point.x - grab_.x, point.y - grab_.y, point.x - grab_.x + size.cx, point.y - grab_.y + size.cy};
  ClientToScreen(step);
  ui::Window& map = view_->MapWindow();
  map.ScreenToClient(step);
  // The old place has to be taken before MoveWindow, or the area the icon leaves could not be
  // repainted.
  ui::Rect old = GetClientRect();
  ClientToScreen(old);
  map.ScreenToClient(old);
  if (!emap::AcceptsDragStep(step, view_->VisiblePictureRect(), FrameWidth())) return;
  MoveWindow(step, false);
  map.InvalidateRect(&old, false);
  map.InvalidateRect(&step, true);
  map.PostMessage(WM_EMAP_ICON_MOVED, static_cast<ui::WPARAM>(iconId_), 0);
}
