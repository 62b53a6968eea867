#pragma once
// CColorStatic: a static text with its own text colour on a transparent
// background (the default) or a solid one. While transparent, a new text or
// font first repaints the parent under the control, so the old text goes.
// User-interface thread only.
#include "platform/ui/Controls.h"
#include "platform/ui/Gdi.h"

class CColorStatic : public ui::Static {
 public:
  // The value that keeps the current background (SetBkColor), and the one
  // that stands for the system colour.
  static constexpr ui::COLORREF kKeepBackground = 1;
  static constexpr ui::COLORREF kSystemColor = 0xFFFFFFFF;

  CColorStatic();

  // kSystemColor: COLOR_BTNTEXT. Redraws.
  void SetTextColor(ui::COLORREF color);
  // kKeepBackground changes nothing; any other value (kSystemColor:
  // COLOR_BTNFACE) ends the transparency and fills with that colour. Redraws.
  void SetBkColor(ui::COLORREF color);

  bool IsTransparent() const { return transparent_; }
  ui::COLORREF GetTextColor() const { return textColor_; }
  ui::COLORREF GetBkColor() const { return bkColor_; }

 protected:
  bool OnChildNotify(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam, ui::LRESULT* result) override;
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 private:
  void InvalidateParentUnder();

  bool transparent_ = true;
  ui::Brush brush_;
  ui::COLORREF bkColor_;
  ui::COLORREF textColor_;
  ui::Brush nullBrush_;
};
