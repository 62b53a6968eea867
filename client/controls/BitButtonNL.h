#pragma once
// CBitButtonNL: an owner-drawn push button drawn from up to four bitmaps
// (normal, pressed or checked, hover, disabled) with an optional caption in
// its own colours, font and shadow. Hovering is tracked; the button draws
// nothing of the system's look. The parent receives BN_CLICKED as from any
// button.
//
// Choice of picture: disabled - the disabled bitmap, else the normal one
// greyed; pressed or checked - the pressed bitmap, else the normal one moved
// by the pressed offset while pressed; hovering - the hover bitmap; else the
// normal one. User-interface thread only.
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Gdi.h"

class CBitButtonNL : public ui::Button {
 public:
  CBitButtonNL();
  ~CBitButtonNL() override;

  void DrawItem(ui::DRAWITEMSTRUCT* record) override;

  // The caption's look; each setter redraws when asked and returns the button.
  virtual CBitButtonNL& SetShowText(bool show = true, bool redraw = true);
  virtual CBitButtonNL& SetFontBold(bool bold = true, bool redraw = true);
  virtual CBitButtonNL& SetFontName(const std::string& face, int charSet = ui::ANSI_CHARSET, bool redraw = true);
  virtual CBitButtonNL& SetFontUnderline(bool underline = true, bool redraw = true);
  virtual CBitButtonNL& SetFontItalic(bool italic = true, bool redraw = true);
  // A point font of that size in the current face: its height and width
  // become the description's.
  virtual CBitButtonNL& SetFontSize(int points, bool redraw = true);
  virtual CBitButtonNL& SetFont(const ui::LogFont& font, bool redraw = true);
  using ui::Button::SetFont;
  virtual CBitButtonNL& SetTextShadow(bool on = true, int x = 3, int y = 2, bool redraw = true);
  virtual CBitButtonNL& SetShadowColor(ui::COLORREF color, bool redraw = true);
  virtual CBitButtonNL& SetEmbossDisabled(bool on = true, bool redraw = true);
  virtual void DrawBitmap(ui::Dc& dc, const ui::Rect& item);
  virtual void DrawText(ui::Dc& dc, const ui::Rect& item, const std::string& caption);

  // Loads each bitmap from the program's resources (0: none); SetBitmaps' result.
  int LoadBitmaps(int normal, int pressed = 0, int hover = 0, int disabled = 0);
  // Replaces the bitmaps held and redraws; the other three are taken only
  // with a normal bitmap. 1.
  int SetBitmaps(const ui::Bitmap& normal, const ui::Bitmap& pressed = {}, const ui::Bitmap& hover = {},
                 const ui::Bitmap& disabled = {});
  // Resizes to the normal bitmap (no move, no redraw); nothing without one.
  void SizeToBitmap();
  int SetColors(ui::COLORREF normal, ui::COLORREF pressed, ui::COLORREF hover, bool redraw = true);
  void SetCheck(bool checked);
  bool IsChecked() const { return checked_; }
  bool IsHovering() const { return hovering_; }
  const ui::LogFont& GetFontDescription() const { return logFont_; }
  void SetPressedOffset(int x, int y) { pressedOffset_ = ui::Point{x, y}; }

 protected:
  int OnCreate() override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnMouseLeave() override;
  void OnKillFocus(ui::Window* newFocus) override;

 private:
  void EndHover();
  void RecreateFont(bool redraw);
  void Redraw(bool redraw);

  bool showText_ = false;
  bool hovering_ = false;
  bool pressed_ = false;
  bool disabled_ = false;
  bool embossDisabled_ = true;
  ui::Point pressedOffset_{1, 1};
  ui::Bitmap normal_;
  ui::Bitmap pressedBitmap_;
  ui::Bitmap hover_;
  ui::Bitmap disabledBitmap_;
  // Black until SetColors is called.
  ui::COLORREF normalColor_ = 0;
  ui::COLORREF pressedColor_ = 0;
  ui::COLORREF hoverColor_ = 0;
  bool checked_ = false;
  ui::LogFont logFont_;
  ui::Font font_;
  bool shadow_ = false;
  ui::COLORREF shadowColor_ = 0;
  ui::Point shadowOffset_{3, 2};
};
