#pragma once
// A scroll view: a window with a document size; OnDraw paints in document
// coordinates (the scroll position is applied through the window origin) and
// child windows move with the document when it scrolls.
#include "platform/ui/Window.h"

namespace ui {

inline constexpr int MM_TEXT = 1;

class ScrollView : public Window {
 public:
  WidgetKind Kind() const override { return WidgetKind::ScrollView; }
  void SetScrollSizes(int mapMode, Size total, Size page = {0, 0}, Size line = {0, 0});
  Size GetTotalSize() const { return total_; }
  Point GetScrollPosition() const;
  void ScrollToPosition(Point position);

 protected:
  virtual void OnDraw(Dc& dc);
  virtual void OnInitialUpdate();
  void OnPaint() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  int OnCreate() override;

 private:
  void UpdateBars();
  Size total_;
  Size page_;
  Size line_;
  Point scrolled_;
};

}  // namespace ui
