#pragma once
// CVideoArea: the video area (control 1002) of a play window and of a video
// pop-up: the surface the device library renders into. While it holds no
// picture it looks as the label it stands for: black, with its state text
// centred in 0x00FFFF. A new text removes the picture, so the text shows
// until the next picture arrives.
//
// The area is transparent to the mouse, as a static without SS_NOTIFY is:
// every mouse message goes to its parent, in the parent's coordinates.
// User-interface thread only, as every window (the sink is the exception,
// VideoSurface.h).
#include <string>

#include "platform/ui/Gdi.h"
#include "platform/ui/VideoSurface.h"

class CVideoArea : public ui::VideoSurface {
 public:
  static constexpr int kControlId = 1002;
  static constexpr ui::COLORREF kTextColor = 0x00FFFF;

  CVideoArea();

  // Shows the text in place of the picture; an empty text leaves the
  // picture as it is.
  void SetText(const std::string& text);
  const std::string& GetText() const { return text_; }

 protected:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
  void PaintWithoutFrame(ui::Dc& dc, const ui::Rect& client) override;

 private:
  std::string text_;
  ui::Font font_;
};
