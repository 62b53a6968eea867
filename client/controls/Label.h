#pragma once
// CLabel: a static that paints itself off screen: a solid background and its
// text centred in its own font and colour, or several lines (split at line
// feeds) from the place the last single-line text stood. User-interface
// thread only.
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Gdi.h"

class CLabel : public ui::Static {
 public:
  CLabel();

  void SetBkColor(ui::COLORREF color);
  void SetTextColor(ui::COLORREF color);
  // Stores and redraws only when the text differs (byte comparison).
  void SetText(const std::string& text);
  const std::string& GetText() const { return text_; }
  const ui::LogFont& GetFontDescription() const { return logFont_; }

 protected:
  int OnCreate() override;
  void OnPaint() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  std::string text_;
  ui::COLORREF textColor_;
  ui::Brush brush_;
  ui::LogFont logFont_;
  ui::Font font_;
  bool singleLine_ = true;
  int lineHeight_ = 0;
  ui::Size textSize_;
  ui::Point origin_{1, 1};
};
