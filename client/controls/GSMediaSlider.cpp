/*
 * Converts between a position in a range and the pixel of the thumb's centre, and paints a channel
 * and a thumb around that pixel. A press starts a drag and runs the mouse-move handler, which
 * turns the pixel into a position, stores it through SetPos and posts it to the parent; keys go to
 * SetPos directly. Input, sizing and painting share thumbCentre_. It depends on the client width,
 * range, margins and thumb width, so those are set before SetPos places the thumb.
 */
#include "client/controls/GSMediaSlider.h"

#include <algorithm>
#include <cstdlib>

#include "client/controls/MemDC.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/ui/Dc.h"

namespace {

constexpr int kChannelEnd = 4;      // columns at each end of a channel bitmap, copied as they are
constexpr int kChannelMiddle = 10;  // columns after the left end, stretched

// The picture with its pixels of `color` made black, for drawing through a mask.
ui::Bitmap BlackenColor(const ui::Bitmap& picture, ui::COLORREF color) {
  // The work is done on a copy because the caller still needs the original colours, and once per
  // picture so that painting need not look at pixels.
  ui::Bitmap copy = picture.Copy();
  for (int y = 0; y < copy.Height(); ++y) {
    for (int x = 0; x < copy.Width(); ++x) {
      if (copy.GetPixel(x, y) == color) copy.SetPixel(x, y, ui::RGB(0, 0, 0));
    }
  }
  return copy;
}

}  // namespace

CGSMediaSlider::CGSMediaSlider() = default;
CGSMediaSlider::~CGSMediaSlider() = default;

int CGSMediaSlider::OnCreate() {
  client_ = GetClientRect();
  width_ = client_.Width();
  height_ = client_.Height();
  // SetPos may have run before the window existed, when width_ was still 0, so the centre is
  // worked out again with the real width.
  thumbCentre_ = ThumbCentreOf(position_);
  return ui::Window::OnCreate();
}

void CGSMediaSlider::OnDestroy() {
  DropBitmaps();
  ui::Window::OnDestroy();
}

void CGSMediaSlider::DropBitmaps() {
  // The flags must fall together with the bitmaps: OnPaint goes by hasActiveChannel_ and
  // thumbLoaded_ and does not test those pictures for null again.
  channel_ = activeChannel_ = thumb_ = thumbMask_ = activeThumb_ = activeThumbMask_ = ui::Bitmap();
  hasActiveChannel_ = hasActiveThumb_ = thumbLoaded_ = false;
}

void CGSMediaSlider::SetRange(int minimum, int maximum, bool redraw) {
  minimum_ = minimum;
  maximum_ = maximum;
  if (redraw && IsWindow()) Invalidate();
}

void CGSMediaSlider::SetPos(int position) {
  position_ = position;
  // The minimum is applied last, so it wins if the range is given the wrong way round. Callers
  // such as OnKeyDown rely on this clamping and pass sums that may lie outside the range.
  if (position_ > maximum_) position_ = maximum_;
  if (position_ < minimum_) position_ = minimum_;
  thumbCentre_ = ThumbCentreOf(position_);
  if (IsWindow()) Invalidate();
}

void CGSMediaSlider::SetMargins(int left, int top, int right, int bottom) {
  marginLeft_ = left;
  marginTop_ = top;
  marginRight_ = right;
  marginBottom_ = bottom;
}

void CGSMediaSlider::Enable(bool enable) {
  enabled_ = enable;
  // A drag has to end here, because OnLButtonUp returns at once on a disabled slider and would
  // leave the mouse captured. No WM_SLIDER_POSFINAL is posted in this case.
  if (!enabled_ && dragging_) {
    dragging_ = false;
    ui::Window::ReleaseCapture();
  }
  if (IsWindow()) Invalidate();
}

void CGSMediaSlider::SetDrawFocusRect(bool draw, bool redraw) {
  drawFocusRect_ = draw;
  if (redraw && IsWindow()) Invalidate();
}

int CGSMediaSlider::SetBitmapChannel(int channelId, int activeChannelId, bool copyBackground) {
  const ui::Bitmap active = activeChannelId != 0 ? ui::Bitmap::FromResource(activeChannelId) : ui::Bitmap();
  // An active channel asked for and not loaded drops the channel as well.
  const ui::Bitmap channel = activeChannelId != 0 && active.IsNull() ? ui::Bitmap() : ui::Bitmap::FromResource(channelId);
  return SetBitmaps(channel, active, copyBackground);
}

int CGSMediaSlider::SetBitmaps(const ui::Bitmap& channel, const ui::Bitmap& activeChannel, bool copyBackground) {
  copyBackground_ = copyBackground;
  channel_ = channel;
  activeChannel_ = activeChannel;
  hasActiveChannel_ = !activeChannel_.IsNull();
  // An active picture is not kept without a channel. With a channel alone, OnPaint draws both
  // sides of the thumb from it.
  if (channel_.IsNull()) {
    activeChannel_ = ui::Bitmap();
    hasActiveChannel_ = false;
    return 0;
  }
  return 1;
}

int CGSMediaSlider::SetBitmapThumb(int thumbId, int activeThumbId, bool transparent, ui::COLORREF transparentColor,
                                   int x, int y) {
  if (thumbId == 0) {
    thumb_ = thumbMask_ = activeThumb_ = activeThumbMask_ = ui::Bitmap();
    thumbLoaded_ = hasActiveThumb_ = false;
    if (IsWindow()) Invalidate();
    return 1;
  }
  const ui::Bitmap thumb = ui::Bitmap::FromResource(thumbId);
  const ui::Bitmap active = activeThumbId != 0 ? ui::Bitmap::FromResource(activeThumbId) : ui::Bitmap();
  if (activeThumbId != 0 && active.IsNull()) {
    // Clearing thumbLoaded_ keeps the thumb off the screen, as OnPaint tests it before choosing a
    // picture.
    thumb_ = ui::Bitmap();
    thumbLoaded_ = false;
    return 0;
  }
  return SetThumbBitmaps(thumb, active, transparent, transparentColor, x, y);
}

int CGSMediaSlider::SetThumbBitmaps(const ui::Bitmap& thumb, const ui::Bitmap& activeThumb, bool transparent,
                                    ui::COLORREF transparentColor, int x, int y) {
  thumb_ = thumb;
  activeThumb_ = activeThumb;
  // Old masks go first, so an opaque thumb set after a transparent one is not drawn through the
  // mask of its predecessor.
  thumbMask_ = activeThumbMask_ = ui::Bitmap();
  thumbLoaded_ = !thumb_.IsNull();
  hasActiveThumb_ = !activeThumb_.IsNull();
  if (!thumbLoaded_) {
    activeThumb_ = ui::Bitmap();
    hasActiveThumb_ = false;
    return 0;
  }
  thumbTransparent_ = transparent;
  if (transparent) {
    // The key is read and the mask made before BlackenColor runs; afterwards the key pixels would
    // be black and could not be told from black parts of the picture. With kPixelColor the active
    // thumb takes the key from its own pixel (x, y), which may differ from this one.
    const ui::COLORREF key = transparentColor == kPixelColor ? thumb_.GetPixel(x, y) : transparentColor;
    thumbMask_ = ui::Dc::MakeMask(thumb_, key);
    thumb_ = BlackenColor(thumb_, key);
    if (hasActiveThumb_) {
      const ui::COLORREF activeKey = transparentColor == kPixelColor ? activeThumb_.GetPixel(x, y) : transparentColor;
      activeThumbMask_ = ui::Dc::MakeMask(activeThumb_, activeKey);
      activeThumb_ = BlackenColor(activeThumb_, activeKey);
    }
  }
  thumbWidth_ = thumb_.Width();
  thumbHeight_ = thumb_.Height();
  if (IsWindow()) {
    client_ = GetClientRect();
    width_ = client_.Width();
    height_ = client_.Height();
  }
  thumbCentre_ = ThumbCentreOf(0);
  if (IsWindow()) Invalidate();
  return 1;
}

int CGSMediaSlider::UsableWidth() const { return width_ - marginRight_ - thumbWidth_ - marginLeft_; }

int CGSMediaSlider::ThumbCentreOf(int position) const {
  const int range = maximum_ - minimum_;
  const int usable = UsableWidth();
  // The cast keeps the division from being an integer one, which would give 0 for each position
  // below the maximum. The test avoids dividing by an empty range.
  const double fraction = (range == 0 || usable <= 0) ? 0.0 : static_cast<double>(position - minimum_) / range;
  // Half the thumb's width leads from its left edge to its centre, and the last 0.5 rounds. With
  // width 200, thumb 20, no margins and range 0 to 100, 180 pixels are usable and position 50
  // gives 90 + 10 + 0.5, cut to 100.
  return static_cast<int>(fraction * std::max(usable, 0) + marginLeft_ + thumbWidth_ * 0.5 + 0.5);
}

int CGSMediaSlider::PositionAt(int x) const {
  const int range = maximum_ - minimum_;
  const int usable = UsableWidth();
  if (range == 0 || usable <= 0) return minimum_;
  // The inverse of ThumbCentreOf: in the same 200-pixel slider x = 100 gives 90 / 180 * 100 + 0.5,
  // cut to 50. The division is done in double because 10 is subtracted as thumbWidth_ * 0.5.
  return static_cast<int>((x - marginLeft_ - thumbWidth_ * 0.5) / usable * range + minimum_ + 0.5);
}

void CGSMediaSlider::Notify(ui::UINT message, int position) {
  // Posted, not sent, so the parent handles it after this handler has gone on. The message carries
  // the position of its own moment, while GetPos may already give a later one.
  if (ui::Window* parent = GetParent()) parent->PostMessage(message, GetDlgCtrlID(), position);
}

void CGSMediaSlider::OnSize(ui::UINT type, int cx, int cy) {
  ui::Window::OnSize(type, cx, cy);
  client_ = GetClientRect();
  width_ = client_.Width();
  height_ = client_.Height();
  thumbCentre_ = ThumbCentreOf(position_);
}

// Reports the background as done, since OnPaint covers the whole client area; erasing first would
// flicker.
bool CGSMediaSlider::OnEraseBkgnd(ui::Dc&) { return true; }

void CGSMediaSlider::OnLButtonDown(ui::UINT flags, ui::Point point) {
  if (!enabled_) return;
  // Capture keeps the moves and the release coming when the mouse leaves the slider, and the focus
  // lets the keys work after a click.
  SetCapture();
  SetFocus();
  dragging_ = true;
  // A press on the thumb keeps its place under the mouse; a press elsewhere
  // makes the thumb jump to the press.
  const int distance = point.x - thumbCentre_;
  // With a 20-pixel thumb centred at 100, a press at 107 gives offset 7, so OnMouseMove computes
  // 100 again and nothing moves. A press at 150 is 50 away, gets offset 0 and brings the centre to
  // 150. dragging_ is already set, as OnMouseMove moves the thumb only then.
  dragOffset_ = std::abs(distance) <= thumbWidth_ / 2 ? distance : 0;
  OnMouseMove(flags, point);
  Invalidate();
}

void CGSMediaSlider::OnMouseMove(ui::UINT, ui::Point point) {
  const int low = marginLeft_ + thumbWidth_ / 2;
  const int high = width_ - marginRight_ - thumbWidth_ / 2;
  int x = point.x - dragOffset_;
  x = std::max(x, low);
  // If the thumb does not fit, high lies below low; taking the larger of the two holds the centre
  // at low.
  x = std::min(x, std::max(high, low));
  if (x == thumbCentre_) return;
  const int position = PositionAt(x);
  Notify(WM_SLIDER_MOVING, position);
  if (dragging_ && enabled_) {
    SetPos(position);
    // SetPos has just put the centre at the pixel of the rounded position, and this puts it back
    // under the mouse. With 180 usable pixels and range 0 to 10, x = 103 means position 5, whose
    // own pixel is 100; the thumb would jump in steps, and a resting mouse would not match the
    // early return above.
    thumbCentre_ = x;
    Notify(WM_SLIDER_POSCHANGED, position_);
  }
}

void CGSMediaSlider::OnLButtonUp(ui::UINT, ui::Point) {
  if (!enabled_) return;
  ui::Window::ReleaseCapture();
  dragging_ = false;
  Invalidate();
  // Posted for a click that moved nothing as well, so the parent gets an end to the press either
  // way.
  Notify(WM_SLIDER_POSFINAL, position_);
}

void CGSMediaSlider::OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags) {
  if (!enabled_) return;
  int position = position_;
  switch (static_cast<int>(key)) {
    case ui::VK_PRIOR:
      position -= page_;
      break;
    case ui::VK_NEXT:
      position += page_;
      break;
    case ui::VK_END:
      position = maximum_;
      break;
    case ui::VK_HOME:
      position = minimum_;
      break;
    case ui::VK_RIGHT:
    case ui::VK_DOWN:
      position += 1;
      break;
    case ui::VK_LEFT:
    case ui::VK_UP:
      position -= 1;
      break;
    default:
      ui::Window::OnKeyDown(key, repeat, flags);
      return;
  }
  // Page up from 10 with a page of 20 asks for -10 and ends at 0 in the default range. The message
  // below therefore sends position_, not the local sum.
  SetPos(position);
  Notify(WM_SLIDER_POSFINAL, position_);
}

void CGSMediaSlider::OnSetFocus(ui::Window* oldFocus) {
  ui::Window::OnSetFocus(oldFocus);
  hasFocus_ = true;
  Invalidate();
}

void CGSMediaSlider::OnKillFocus(ui::Window* newFocus) {
  ui::Window::OnKillFocus(newFocus);
  hasFocus_ = false;
  Invalidate();
}

void CGSMediaSlider::OnPaint() {
  ui::PaintDc paint(*this);
  const ui::Rect client = GetClientRect();
  if (client.IsEmpty()) return;
  // Declared after the paint context and so destroyed before it: the finished picture is copied
  // while that context still exists.
  CMemDC dc(paint, &client, copyBackground_);
  // Every paint starts from a fresh picture, so a focus rectangle shown
  // before is already gone.
  focusRectShown_ = false;
  const int w = client.Width();
  const int h = client.Height();
  const int t = thumbCentre_;
  if (!channel_.IsNull()) {
    ui::MemoryDc normal(channel_);
    const ui::Bitmap& leftPart = hasActiveChannel_ ? activeChannel_ : channel_;
    ui::MemoryDc active(leftPart);
    dc.BitBlt(0, 0, kChannelEnd, h, active, 0, 0, ui::SRCCOPY);
    // The order matters, because later pieces cover the overhang of earlier ones. With w = 200 and
    // t = 100 the active middle fills columns 4 to 103, the normal middle then takes 100 to 199,
    // and the right end goes last over 196 to 199.
    dc.StretchBlt(kChannelEnd, 0, t, h, active, kChannelEnd, 0, kChannelMiddle, h, ui::SRCCOPY);
    dc.StretchBlt(t, 0, w - t, h, normal, kChannelEnd, 0, kChannelMiddle, h, ui::SRCCOPY);
    dc.BitBlt(w - kChannelEnd, 0, kChannelEnd, h, normal, channel_.Width() - kChannelEnd, 0, ui::SRCCOPY);
  }
  if (thumbLoaded_ && enabled_) {
    const bool useActive = dragging_ && hasActiveThumb_;
    const ui::Bitmap& picture = useActive ? activeThumb_ : thumb_;
    const ui::Bitmap& mask = useActive ? activeThumbMask_ : thumbMask_;
    const int x = t - thumbWidth_ / 2;
    ui::MemoryDc source(picture);
    if (thumbTransparent_ && !mask.IsNull()) {
      ui::MemoryDc maskDc(mask);
      const ui::COLORREF text = dc.SetTextColor(ui::RGB(0, 0, 0));
      const ui::COLORREF back = dc.SetBkColor(ui::RGB(255, 255, 255));
      // AND clears the ground where the mask is black and keeps it where the mask is white; OR
      // then adds the picture. A ground byte C0 under a key pixel stays C0 (& FF, | 00), while
      // under a thumb byte 35 it becomes 00 and then 35. This is why the key pixels had to be
      // black.
      dc.BitBlt(x, marginTop_, picture.Width(), picture.Height(), maskDc, 0, 0, ui::SRCAND);
      dc.BitBlt(x, marginTop_, picture.Width(), picture.Height(), source, 0, 0, ui::SRCPAINT);
      dc.SetTextColor(text);
      dc.SetBkColor(back);
    } else {
      dc.BitBlt(x, marginTop_, picture.Width(), picture.Height(), source, 0, 0, ui::SRCCOPY);
    }
  }
  if (drawFocusRect_ && hasFocus_ && enabled_) {
    dc.DrawFocusRect(client);
    focusRectShown_ = true;
  }
}
