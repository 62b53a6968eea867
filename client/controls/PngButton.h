#pragma once
// CPngButton: an owner-drawn push button drawn from one PNG that holds its
// four state pictures side by side (normal, hover, pressed or checked,
// disabled). The button is one slice wide; it can latch the pressed look
// (checked, with a bold caption), shows a tool tip and an optional caption
// in "宋体". Where the picture is clear the parent shows through. The parent
// receives BN_CLICKED as from any button; a double click counts as a second
// click. User-interface thread only.
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Gdi.h"

class CPngButton : public ui::Button {
 public:
  enum Slice { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

  CPngButton();
  ~CPngButton() override;

  void DrawItem(ui::DRAWITEMSTRUCT* record) override;

  // Loads the picture (a path under the skin folder, as callers build it),
  // sizes the button to one slice at its place and makes it transparent.
  // A picture that does not load leaves the button 0 x 0; false then.
  // The program never asks for the parent's background (paint parent
  // background false): the parent shows through the picture's clear pixels.
  bool LoadPng(const std::string& path, bool paintParentBackground = false);
  // Latches the pressed look and the bold caption; redraws.
  void SetCheck(bool checked);
  bool IsChecked() const { return checked_; }
  // The caption from now on drawn at (x, y) from the top-left corner with
  // the DrawText format; redraws.
  void SetCaption(int x, int y, ui::UINT format, const std::string& text, ui::COLORREF color, int fontHeight);
  // Creates the tip on first use and activates it as asked; with a text,
  // the button's rectangle becomes its tool (once) and shows that text.
  void SetTooltip(const char* text, bool activate = true);

  // The slice the button shows now (tests, screenshots).
  Slice CurrentSlice(ui::UINT itemState) const;
  int SliceWidth() const { return sliceWidth_; }
  int CaptionFontHeight() const { return fontHeight_; }
  int ImageHeight() const { return image_.Height(); }
  bool IsHovering() const { return hovering_; }
  bool HasTooltip() const { return tipCreated_; }
  bool TooltipHasTool() const { return tipHasTool_; }
  bool IsTooltipActive() const { return tipActive_; }
  const std::string& TooltipText() const { return tipText_; }

 protected:
  int OnCreate() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnMouseMove(ui::UINT flags, ui::Point point) override;
  void OnMouseHover(ui::UINT flags, ui::Point point) override;
  void OnMouseLeave() override;
  void OnLButtonDown(ui::UINT flags, ui::Point point) override;
  void OnLButtonUp(ui::UINT flags, ui::Point point) override;
  void OnLButtonDblClk(ui::UINT flags, ui::Point point) override;

 private:
  void ShowTip();

  bool checked_ = false;
  bool tracking_ = false;
  bool hovering_ = false;
  ui::Bitmap image_;
  int sliceWidth_ = 0;
  bool paintParentBackground_ = false;
  int fontWeight_ = ui::FW_NORMAL;
  std::string caption_;
  ui::COLORREF captionColor_ = 0;
  ui::UINT captionFormat_ = ui::DT_CENTER;
  ui::Point captionOffset_;
  bool wholeRectCaption_ = true;
  int fontHeight_ = 18;
  bool tipCreated_ = false;
  bool tipHasTool_ = false;
  bool tipActive_ = false;
  std::string tipText_;
};
