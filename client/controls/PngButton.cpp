/*
 * Turns button and mouse state into one slice of a single image. The mouse handlers set flags and
 * invalidate; the DrawItem that follows asks CurrentSlice which part to draw and puts the caption
 * on top. The tip's state is kept in fields, and ShowTip passes it to the window.
 */
#include "client/controls/PngButton.h"

#include "platform/ui/Dc.h"

namespace {

constexpr int kSlices = 4;
// The mouse must rest this long before the button shows its hover look.
constexpr unsigned kHoverMs = 1;

}  // namespace

CPngButton::CPngButton() = default;
CPngButton::~CPngButton() = default;

int CPngButton::OnCreate() {
  // The button types are values within one mask, not separate flags, so the old type is cleared
  // before BS_OWNERDRAW is set. Without that style DrawItem would not be called.
  if (GetButtonStyle() != ui::BS_OWNERDRAW) ModifyStyle(ui::BS_TYPEMASK, ui::BS_OWNERDRAW, ui::SWP_FRAMECHANGED);
  return ui::Button::OnCreate();
}

bool CPngButton::LoadPng(const std::string& path, bool paintParentBackground) {
  image_ = ui::Bitmap::Load(path);
  // An image 120 pixels wide gives slices of 30, and the pressed slice spans 60 to 90.
  sliceWidth_ = image_.Width() / kSlices;
  paintParentBackground_ = paintParentBackground;
  // Placing needs a window; before there is one, only the image and slice width are kept.
  if (IsWindow()) {
    ui::Rect place = GetWindowRect();
    // A child is moved in its parent's client coordinates, any other window in screen coordinates.
    if (ui::Window* parent = GetParent(); parent != nullptr && (GetStyle() & ui::WS_CHILD))
      parent->ScreenToClient(place);
    MoveWindow(place.left, place.top, sliceWidth_, image_.Height(), true);
    ModifyStyleEx(0, ui::WS_EX_TRANSPARENT);
  }
  return !image_.IsNull();
}

void CPngButton::SetCheck(bool checked) {
  checked_ = checked;
  fontWeight_ = checked ? ui::FW_BOLD : ui::FW_NORMAL;
  if (IsWindow()) Invalidate();
}

void CPngButton::SetCaption(int x, int y, ui::UINT format, const std::string& text, ui::COLORREF color,
                            int fontHeight) {
  captionOffset_ = ui::Point{x, y};
  captionFormat_ = format;
  caption_ = text;
  captionColor_ = color;
  fontHeight_ = fontHeight;
  wholeRectCaption_ = false;
  if (IsWindow()) Invalidate();
}

void CPngButton::SetTooltip(const char* text, bool activate) {
  if (!tipCreated_) {
    tipCreated_ = true;
    tipActive_ = true;
  }
  // The activate flag is taken only along with a text; a null text leaves the text and the flag
  // alone.
  if (text != nullptr) {
    tipHasTool_ = true;  // the button's client rectangle, tool 1
    tipText_ = text;
    tipActive_ = activate;
  }
  ShowTip();
}

void CPngButton::ShowTip() {
  // An inactive tip is passed on as an empty text, while tipText_ keeps the real one.
  if (IsWindow()) SetToolTipText(tipActive_ && tipHasTool_ ? tipText_ : std::string());
}

// The order of the tests is the priority: disabled beats pressed, and pressed or checked beats
// hover. A checked button under the mouse therefore stays on slice 2.
CPngButton::Slice CPngButton::CurrentSlice(ui::UINT itemState) const {
  if (itemState & ui::ODS_DISABLED) return kDisabled;
  if ((itemState & ui::ODS_SELECTED) || checked_) return kPressed;
  if (hovering_) return kHover;
  return kNormal;
}

void CPngButton::DrawItem(ui::DRAWITEMSTRUCT* record) {
  if (record == nullptr || record->hDC == nullptr) return;
  ui::Dc& dc = *record->hDC;
  // The context belongs to the caller, so the font, colour and background mode changed below are
  // restored at the end.
  const int saved = dc.SaveDC();
  if (!image_.IsNull() && sliceWidth_ > 0) {
    const int slice = CurrentSlice(record->itemState);
    dc.DrawImage(image_, ui::Rect{0, 0, sliceWidth_, image_.Height()},
                 ui::Rect{slice * sliceWidth_, 0, (slice + 1) * sliceWidth_, image_.Height()});
  }
  if (!caption_.empty()) {
    ui::LogFont log;
    log.height = fontHeight_;
    log.weight = fontWeight_;
    log.charSet = ui::ANSI_CHARSET;
    log.faceName = "宋体";
    dc.SelectFont(ui::Font(log));
    dc.SetBkMode(ui::TRANSPARENT);
    dc.SetTextColor(captionColor_);
    const ui::Rect item = record->rcItem;
    const ui::Rect area = wholeRectCaption_ ? item
                                            : ui::Rect{item.left + captionOffset_.x, item.top + captionOffset_.y,
                                                       item.right, item.bottom};
    dc.DrawText(caption_, area, captionFormat_);
  }
  dc.RestoreDC(saved);
}

// Answering true reports the background as erased, so nothing is painted over what the parent has
// drawn there.
bool CPngButton::OnEraseBkgnd(ui::Dc&) { return true; }

void CPngButton::OnMouseMove(ui::UINT flags, ui::Point point) {
  // A tracking request serves one hover and one leave, so it is made once per visit of the mouse.
  // OnMouseLeave clears the flag for the next visit; a request that fails leaves it false, and the
  // next move tries again.
  if (!tracking_) tracking_ = TrackMouseEvent(ui::TME_HOVER | ui::TME_LEAVE, kHoverMs);
  ui::Button::OnMouseMove(flags, point);
}

void CPngButton::OnMouseHover(ui::UINT, ui::Point) {
  hovering_ = true;
  Invalidate();
}

void CPngButton::OnMouseLeave() {
  tracking_ = false;
  hovering_ = false;
  Invalidate();
}

void CPngButton::OnLButtonDown(ui::UINT flags, ui::Point point) {
  Invalidate();
  ui::Button::OnLButtonDown(flags, point);
}

void CPngButton::OnLButtonUp(ui::UINT flags, ui::Point point) {
  Invalidate();
  ui::Button::OnLButtonUp(flags, point);
}

void CPngButton::OnLButtonDblClk(ui::UINT flags, ui::Point point) {
  // Two quick clicks are two clicks: the second press is a press.
  DefWindowProc(ui::WM_LBUTTONDOWN, static_cast<ui::WPARAM>(flags), ui::MAKELPARAM(point.x, point.y));
}
