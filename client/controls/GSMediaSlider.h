#pragma once
// CGSMediaSlider: a horizontal slider drawn from bitmaps - a channel whose
// part left of the thumb shows the "active" picture, and a thumb with an
// optional transparent colour and a picture of its own while dragged. It
// reports to its parent by posted messages (wParam its control id, lParam a
// position): WM_SLIDER_MOVING on every mouse move that lands on another pixel
// than the thumb centre, WM_SLIDER_POSCHANGED for each change while dragging,
// WM_SLIDER_POSFINAL when the button is released or a key moved the thumb.
//
// An empty range (minimum equal to maximum) or a slider too narrow for its
// thumb and margins keeps the thumb at the left end, at the minimum.
// User-interface thread only.
#include "platform/ui/Gdi.h"
#include "platform/ui/Window.h"

class CGSMediaSlider : public ui::Window {
 public:
  // The colour value that means "the colour of the thumb's pixel (x, y)".
  static constexpr ui::COLORREF kPixelColor = 0xFF000000;

  CGSMediaSlider();
  ~CGSMediaSlider() override;

  void SetRange(int minimum, int maximum, bool redraw = false);
  int GetRangeMin() const { return minimum_; }
  int GetRangeMax() const { return maximum_; }
  // Clamps to the maximum, then to the minimum; moves the thumb; redraws.
  void SetPos(int position);
  int GetPos() const { return position_; }
  void SetPageSize(int page) { page_ = page; }
  void SetMargins(int left, int top, int right, int bottom);
  // Disabling ends a drag; a disabled slider shows its channel without a thumb.
  void Enable(bool enable = true);
  bool IsEnabled() const { return enabled_; }
  void SetDrawFocusRect(bool draw = true, bool redraw = false);
  // 0 when a bitmap does not load (the channel is then dropped), else 1.
  int SetBitmapChannel(int channelId, int activeChannelId = 0, bool copyBackground = false);
  int SetBitmaps(const ui::Bitmap& channel, const ui::Bitmap& activeChannel, bool copyBackground = false);
  // Thumb id 0 removes the thumb. With `transparent`, the pixels of
  // `transparentColor` (kPixelColor: the colour of the thumb's pixel (x, y))
  // are not drawn. 0 when a bitmap does not load, else 1.
  int SetBitmapThumb(int thumbId, int activeThumbId = 0, bool transparent = false,
                     ui::COLORREF transparentColor = kPixelColor, int x = 0, int y = 0);
  int SetThumbBitmaps(const ui::Bitmap& thumb, const ui::Bitmap& activeThumb, bool transparent,
                      ui::COLORREF transparentColor, int x, int y);

  // The position arithmetic (pixels of the client area, truncated toward zero).
  int ThumbCentreOf(int position) const;
  int PositionAt(int x) const;
  int ThumbCentre() const { return thumbCentre_; }
  bool IsDragging() const { return dragging_; }

 protected:
  int OnCreate() override;
  void OnDestroy() override;
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags) override;
  void OnSetFocus(ui::Window* oldFocus) override;
  void OnKillFocus(ui::Window* newFocus) override;

 private:
  // Width the thumb centre travels over; 0 or less when there is no room.
  int UsableWidth() const;
  void Notify(ui::UINT message, int position);
  void DropBitmaps();

  int maximum_ = 100;
  int minimum_ = 0;
  int position_ = 0;
  int page_ = 20;
  ui::Rect client_;
  int width_ = 0;
  int height_ = 0;
  int thumbWidth_ = 0;
  int thumbHeight_ = 0;
  int marginLeft_ = 0;
  int marginRight_ = 0;
  int marginTop_ = 0;
  int marginBottom_ = 0;
  int dragOffset_ = 0;
  bool hasActiveChannel_ = false;
  bool hasActiveThumb_ = false;
  bool copyBackground_ = false;
  bool thumbTransparent_ = false;
  bool thumbLoaded_ = false;
  bool dragging_ = false;
  bool hasFocus_ = false;
  bool focusRectShown_ = false;
  bool drawFocusRect_ = true;
  bool enabled_ = true;
  ui::Bitmap channel_;
  ui::Bitmap activeChannel_;
  ui::Bitmap thumb_;
  ui::Bitmap thumbMask_;
  ui::Bitmap activeThumb_;
  ui::Bitmap activeThumbMask_;
  int thumbCentre_ = 0;
};
