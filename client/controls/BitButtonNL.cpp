/*
 * Paints the button from state gathered in several places: the draw record tells pressed and
 * disabled, mouse and focus messages keep the hover state, and SetCheck sets the checked one. The
 * setters store values and at most invalidate; the next paint draws the bitmap and then the
 * caption over it. The font object is rebuilt from logFont_, which OnCreate fills from the
 * window's own font, so font setters belong after creation.
 */
#include "client/controls/BitButtonNL.h"

#include "platform/ui/Dc.h"

CBitButtonNL::CBitButtonNL() {
  MapCommandReflect(ui::BN_CLICKED, [this] {
    SetFocus();
    return false;  // the parent still receives the click
  });
}

CBitButtonNL::~CBitButtonNL() = default;

int CBitButtonNL::OnCreate() {
  // The button kinds share one field of the style, so the whole field is cleared before the
  // owner-draw value goes in.
  if (GetButtonStyle() != ui::BS_OWNERDRAW) ModifyStyle(ui::BS_TYPEMASK, ui::BS_OWNERDRAW, ui::SWP_FRAMECHANGED);
  logFont_ = GetFont().Describe();
  font_ = ui::Font(logFont_);
  return ui::Button::OnCreate();
}

void CBitButtonNL::Redraw(bool redraw) {
  if (redraw && IsWindow()) Invalidate();
}

void CBitButtonNL::RecreateFont(bool redraw) {
  // A built font does not follow later changes of its description, so each font setter ends here.
  font_ = ui::Font(logFont_);
  Redraw(redraw);
}

CBitButtonNL& CBitButtonNL::SetShowText(bool show, bool redraw) {
  showText_ = show;
  Redraw(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontBold(bool bold, bool redraw) {
  logFont_.weight = bold ? ui::FW_BOLD : ui::FW_NORMAL;
  RecreateFont(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontName(const std::string& face, int charSet, bool redraw) {
  logFont_.faceName = face;
  logFont_.charSet = charSet;
  RecreateFont(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontUnderline(bool underline, bool redraw) {
  logFont_.underline = underline;
  RecreateFont(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontItalic(bool italic, bool redraw) {
  logFont_.italic = italic;
  RecreateFont(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFontSize(int points, bool redraw) {
  // Font::Point counts in tenths of a point: 9 points are passed as 90. Copying back just height
  // and width keeps the weight, italics, underline and character set chosen earlier.
  const ui::LogFont pointFont = ui::Font::Point(points * 10, logFont_.faceName).Describe();
  logFont_.height = pointFont.height;
  logFont_.width = pointFont.width;
  RecreateFont(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetFont(const ui::LogFont& font, bool redraw) {
  logFont_ = font;
  RecreateFont(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetTextShadow(bool on, int x, int y, bool redraw) {
  shadow_ = on;
  shadowOffset_ = ui::Point{x, y};
  Redraw(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetShadowColor(ui::COLORREF color, bool redraw) {
  shadowColor_ = color;
  Redraw(redraw);
  return *this;
}

CBitButtonNL& CBitButtonNL::SetEmbossDisabled(bool on, bool redraw) {
  embossDisabled_ = on;
  Redraw(redraw);
  return *this;
}

int CBitButtonNL::LoadBitmaps(int normal, int pressed, int hover, int disabled) {
  auto load = [](int id) { return id != 0 ? ui::Bitmap::FromResource(id) : ui::Bitmap(); };
  return SetBitmaps(load(normal), load(pressed), load(hover), load(disabled));
}

int CBitButtonNL::SetBitmaps(const ui::Bitmap& normal, const ui::Bitmap& pressed, const ui::Bitmap& hover,
                             const ui::Bitmap& disabled) {
  normal_ = normal;
  const bool withNormal = !normal.IsNull();
  // Without a normal bitmap the others are emptied, not kept, so no picture of a former set stays
  // behind. DrawItem looks only at normal_ to decide whether to draw a picture.
  pressedBitmap_ = withNormal ? pressed : ui::Bitmap();
  hover_ = withNormal ? hover : ui::Bitmap();
  disabledBitmap_ = withNormal ? disabled : ui::Bitmap();
  Redraw(true);
  return 1;
}

void CBitButtonNL::SizeToBitmap() {
  if (normal_.IsNull() || !IsWindow()) return;
  SetWindowPos(nullptr, 0, 0, normal_.Width(), normal_.Height(),
               ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE | ui::SWP_NOREDRAW);
}

int CBitButtonNL::SetColors(ui::COLORREF normal, ui::COLORREF pressed, ui::COLORREF hover, bool redraw) {
  normalColor_ = normal;
  pressedColor_ = pressed;
  hoverColor_ = hover;
  Redraw(redraw);
  return 1;
}

// A click does not change this mark; the owner sets and clears it.
void CBitButtonNL::SetCheck(bool checked) {
  checked_ = checked;
  Redraw(true);
}

void CBitButtonNL::DrawItem(ui::DRAWITEMSTRUCT* record) {
  if (record == nullptr || record->hDC == nullptr) return;
  ui::Dc& dc = *record->hDC;
  // Both states are kept in members because DrawBitmap and DrawText do not receive the record.
  // They are as fresh as the last DrawItem.
  pressed_ = (record->itemState & ui::ODS_SELECTED) != 0;
  disabled_ = (record->itemState & ui::ODS_DISABLED) != 0;
  dc.SetBkMode(ui::TRANSPARENT);
  const std::string caption = GetWindowText();
  if (!normal_.IsNull()) DrawBitmap(dc, record->rcItem);
  // showText_ starts as false, so a caption stays hidden until SetShowText is called.
  if (!caption.empty() && showText_) DrawText(dc, record->rcItem, caption);
}

void CBitButtonNL::DrawBitmap(ui::Dc& dc, const ui::Rect& item) {
  if (normal_.IsNull()) return;
  if (disabled_) {
    if (!disabledBitmap_.IsNull()) {
      dc.DrawBitmap(disabledBitmap_, item.left, item.top);
    } else {
      dc.DrawDisabled(normal_, item.left, item.top);
    }
    return;
  }
  const ui::Bitmap* chosen = &normal_;
  ui::Point at{item.left, item.top};
  // Checked comes before hovering, so a checked button never shows the hover bitmap. Without a
  // pressed bitmap, a button at (0, 0) with the default offset draws the normal one at (1, 1)
  // while pressed, but at (0, 0) when merely checked.
  if (pressed_ || checked_) {
    if (!pressedBitmap_.IsNull()) {
      chosen = &pressedBitmap_;
    } else if (pressed_) {
      at = ui::Point{at.x + pressedOffset_.x, at.y + pressedOffset_.y};
    }
  } else if (hovering_ && !hover_.IsNull()) {
    chosen = &hover_;
  }
  dc.DrawBitmap(*chosen, at.x, at.y);
}

void CBitButtonNL::DrawText(ui::Dc& dc, const ui::Rect& item, const std::string& caption) {
  ui::Rect area = item;
  if (pressed_) {
    area = ui::Rect{area.left + pressedOffset_.x, area.top + pressedOffset_.y, area.right + pressedOffset_.x,
                    area.bottom + pressedOffset_.y};
  }
  // The font and colours set below are undone at the end, so the caller gets its drawing context
  // back unchanged.
  const int saved = dc.SaveDC();
  dc.SelectFont(font_);
  ui::Rect measured = area;
  // DT_CALCRECT draws nothing but shrinks or grows the rectangle to the wrapped text. The font
  // must already be selected, or the size would be that of another font.
  dc.DrawText(caption, measured, ui::DT_CALCRECT | ui::DT_CENTER | ui::DT_WORDBREAK);
  const int left = area.left + (area.Width() - measured.Width()) / 2;
  // Vertical centring is done by hand because DT_VCENTER works for single lines only. In an area
  // of 100 by 30 at (0, 0), a text of 60 by 14 gets left 20 and top 8 - 1 = 7.
  const int top = area.top + (area.Height() - measured.Height()) / 2 - 1;
  const ui::Rect place{left, top, left + measured.Width(), top + measured.Height()};
  constexpr ui::UINT kFormat = ui::DT_CENTER | ui::DT_WORDBREAK;
  dc.SetBkMode(ui::TRANSPARENT);
  // The light copy goes down one pixel to the right and below, and the last DrawText lays the dark
  // one over it. With embossing off, a disabled caption takes the ordinary colours.
  if (disabled_ && embossDisabled_) {
    dc.SetTextColor(ui::GetSysColor(ui::COLOR_BTNHIGHLIGHT));
    dc.DrawText(caption, ui::Rect{place.left + 1, place.top + 1, place.right + 1, place.bottom + 1}, kFormat);
    dc.SetTextColor(ui::GetSysColor(ui::COLOR_BTNSHADOW));
  } else if (pressed_) {
    dc.SetTextColor(pressedColor_);
  } else {
    // The shadow is drawn first so that the caption covers it; pressed and embossed captions have
    // none.
    if (shadow_) {
      dc.SetTextColor(shadowColor_);
      dc.DrawText(caption,
                  ui::Rect{place.left + shadowOffset_.x, place.top + shadowOffset_.y, place.right + shadowOffset_.x,
                           place.bottom + shadowOffset_.y},
                  kFormat);
    }
    dc.SetTextColor(hovering_ ? hoverColor_ : normalColor_);
  }
  dc.DrawText(caption, place, kFormat);
  dc.RestoreDC(saved);
}

void CBitButtonNL::OnMouseMove(ui::UINT flags, ui::Point point) {
  ui::Button::OnMouseMove(flags, point);
  if (!IsWindow()) return;
  // While the button holds the mouse capture, moves arrive from outside it too, so the window
  // under the cursor decides.
  ui::Window* under = ui::WindowFromPoint(ui::GetCursorPos());
  if (under == this) {
    // While the left button is held the hover state is not entered.
    if (!hovering_ && !(flags & ui::MK_LBUTTON)) {
      hovering_ = true;
      Invalidate();
      // A leave request is used up by one WM_MOUSELEAVE, so each entry asks anew.
      TrackMouseEvent(ui::TME_LEAVE);
    }
  } else {
    EndHover();
  }
}

void CBitButtonNL::EndHover() {
  // Moving off, leaving and losing the focus may all report the same end; only the first one
  // repaints.
  if (!hovering_) return;
  hovering_ = false;
  Invalidate();
}

void CBitButtonNL::OnMouseLeave() {
  EndHover();
  ui::Button::OnMouseLeave();
}

void CBitButtonNL::OnKillFocus(ui::Window* newFocus) {
  ui::Button::OnKillFocus(newFocus);
  // Hovering ends here even with the cursor still over the button; the next move without the left
  // button starts it again.
  EndHover();
}
