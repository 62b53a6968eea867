/*
 * Paints the label's text into a bitmap of the client's size and copies it to the window in one
 * step. The setters store their value and invalidate, and OnPaint works everything out from the
 * stored values.
 */
#include "client/controls/Label.h"

#include "platform/ui/Dc.h"

namespace {

ui::LogFont LabelFont() {
  ui::LogFont log;
  log.height = 14;
  log.weight = ui::FW_NORMAL;
  log.charSet = 0;
  log.faceName = "宋体";
  return log;
}

}  // namespace

// font_ is built from logFont_, so logFont_ has to stay declared before it in the class.
CLabel::CLabel()
    : textColor_(ui::GetSysColor(ui::COLOR_WINDOWTEXT)),
      brush_(ui::Brush::SysColor(ui::COLOR_BTNFACE)),
      logFont_(LabelFont()),
      font_(logFont_) {}

int CLabel::OnCreate() {
  text_ = GetWindowText();
  return ui::Static::OnCreate();
}

void CLabel::SetBkColor(ui::COLORREF color) {
  brush_ = ui::Brush::Solid(color);
  if (IsWindow()) Invalidate();
}

void CLabel::SetTextColor(ui::COLORREF color) {
  textColor_ = color;
  if (IsWindow()) Invalidate();
}

void CLabel::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  if (IsWindow()) Invalidate();
}

bool CLabel::OnEraseBkgnd(ui::Dc&) { return true; }

void CLabel::OnPaint() {
  ui::PaintDc paint(*this);
  const ui::Rect client = GetClientRect();
  if (client.IsEmpty()) return;
  ui::Bitmap picture = ui::Bitmap::Create(client.Width(), client.Height(), 0);
  ui::MemoryDc dc(picture);
  dc.FillRect(client, brush_);
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(textColor_);
  dc.SelectFont(font_);
  singleLine_ = text_.find('\n') == std::string::npos;
  if (singleLine_) {
    textSize_ = dc.GetTextExtent(text_);
    // A 40 by 14 text in a 100 by 20 client goes to (30, 4), one pixel below the exact middle. The
    // point is kept as a member because the branch for several lines starts there.
    origin_ = ui::Point{(client.Width() - textSize_.cx) / 2, (client.Height() - textSize_.cy) / 2 + 1};
    dc.TextOut(origin_.x, origin_.y, text_);
  } else {
    const ui::TextMetrics metrics = dc.GetTextMetrics();
    lineHeight_ = metrics.height + metrics.externalLeading;
    int y = origin_.y;
    std::size_t start = 0;
    // Start may equal the size: "a\n" gives "a" and then an empty last line, after which the break
    // ends the loop.
    while (start <= text_.size()) {
      const std::size_t end = text_.find('\n', start);
      const std::string line = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
      dc.TextOut(origin_.x, y, line);
      if (end == std::string::npos) break;
      y += lineHeight_;
      start = end + 1;
    }
  }
  paint.BitBlt(0, 0, client.Width(), client.Height(), dc, 0, 0, ui::SRCCOPY);
}
