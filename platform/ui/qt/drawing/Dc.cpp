/*
 * Implements GDI-style device contexts on top of QPainter. The selected pen, brush, font, colours,
 * origins and clip are plain data in the state, and a drawing call reads them when it runs, so
 * selecting an object touches no painter. Drawing goes through Impl::Painter(), which opens a
 * painter on the current target when first needed and puts it back to a known setup at each
 * request. Callers pass logical coordinates; the clip and direct pixel access use device
 * coordinates, and the same offset links the two. Blits read a copy of the source context's image.
 * The context kinds at the end differ mainly in which target they set.
 */
#include "platform/ui/Dc.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <vector>

#include "platform/ui/Window.h"
#include "platform/ui/qt/DcImpl.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

QColor Q(COLORREF c) { return ToQColor(c); }

// Codes without a case of their own, SRCCOPY among them, fall to the default and replace the
// destination.
QPainter::CompositionMode ModeOf(DWORD rop) {
  switch (rop) {
    case SRCAND:
      return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT:
      return QPainter::RasterOp_SourceOrDestination;
    case SRCINVERT:
      return QPainter::RasterOp_SourceXorDestination;
    case NOTSRCCOPY:
      return QPainter::RasterOp_NotSource;
    default:
      return QPainter::CompositionMode_Source;
  }
}

// Removes the mnemonic marks: "&&" is "&", a single "&" disappears.
std::string StripPrefix(const std::string& text) {
  // A lone mark at the very end goes too: "A&&B&C&" comes out as "A&BC".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// The painter for a shape with curved edges: smoothed, outlined with the
// selected pen and filled with the selected brush (no outline or fill where
// they are null).
QPainter& CurvePainter(Dc::Impl& impl) {
  QPainter& p = impl.Painter();
  // Painter() has just switched smoothing off, so the hint must come after it; the next Painter()
  // call switches it off again for the straight-edged shapes.
  p.setRenderHint(QPainter::Antialiasing, true);
  const Pen& pen = impl.state.pen;
  p.setPen(pen.IsNull() ? QPen(Qt::NoPen) : QPen(Q(pen.Color()), pen.Width()));
  p.setBrush(impl.state.brush.IsNull() ? QBrush(Qt::NoBrush) : QBrush(Q(impl.state.brush.Color())));
  return p;
}

// WrapLine may break before or after such a character without a space being there.
bool IsWideChar(QChar c) { return c.unicode() >= 0x2E80; }

// The pieces of a word wider than the line, each as wide as fits (at least
// one character): broken after the last path separator that fits, else
// after the last character that does, so that a long path shows whole.
std::vector<QString> BreakWord(const QString& word, const QFontMetrics& fm, int width) {
  std::vector<QString> pieces;
  QString rest = word;
  while (!rest.isEmpty() && fm.horizontalAdvance(rest) > width) {
    // Starting at one character guarantees progress: even with a width of zero or less each pass
    // shortens the rest, so the loop ends.
    int fits = 1;
    while (fits < rest.size() && fm.horizontalAdvance(rest.left(fits + 1)) <= width) ++fits;
    int cut = fits;
    // The separator stays at the end of the left piece. With "/usr/share" and seven characters
    // fitting, the search goes back from "/usr/sh" to k = 5 and cuts "/usr/", leaving "share". It
    // stops before k = 1, so a leading separator does not become a piece of its own for the sake
    // of the path rule.
    for (int k = fits; k > 1; --k) {
      if (rest[k - 1] == QLatin1Char('/') || rest[k - 1] == QLatin1Char('\\')) {
        cut = k;
        break;
      }
    }
    pieces.push_back(rest.left(cut));
    rest = rest.mid(cut);
  }
  // A word that is not empty gives at least one piece, which WrapLine relies on when it takes the
  // last one.
  if (!rest.isEmpty()) pieces.push_back(rest);
  return pieces;
}

// Word wrap in the system's manner: breaks at spaces, and between
// characters of the wide scripts; a word wider than the line stays whole
// unless `breakWords` (the edit control's wrap), which breaks it.
std::vector<QString> WrapLine(const QString& line, const QFontMetrics& fm, int width, bool breakWords) {
  std::vector<QString> out;
  // An empty line still yields one entry, so blank lines keep their height in DrawText.
  if (line.isEmpty()) {
    out.push_back(line);
    return out;
  }
  QString current;
  int i = 0;
  const int n = static_cast<int>(line.size());
  while (i < n) {
    // The next unit: a run of non-space narrow characters, one wide character, or spaces.
    int j = i;
    if (line[j] == QLatin1Char(' ')) {
      while (j < n && line[j] == QLatin1Char(' ')) ++j;
    } else if (IsWideChar(line[j])) {
      ++j;
    } else {
      while (j < n && line[j] != QLatin1Char(' ') && !IsWideChar(line[j])) ++j;
    }
    const QString unit = line.mid(i, j - i);
    // Runs of spaces are left out here: they may hang over the edge and are cut off at the end.
    if (breakWords && unit.trimmed().size() > 0 && fm.horizontalAdvance(unit) > width) {
      if (!current.trimmed().isEmpty()) out.push_back(current);
      std::vector<QString> pieces = BreakWord(unit, fm, width);
      // The last piece stays open as the current line, so the text after the word continues behind
      // it. It is taken off the list so that it is not output twice.
      current = pieces.back();
      pieces.pop_back();
      for (QString& piece : pieces) out.push_back(piece);
      i = j;
      continue;
    }
    const QString candidate = current + unit;
    // The width is tested without outer spaces, so a space before the break does not push a
    // fitting word down. If "aaa bbb" just fits, "aaa bbb ccc" gives "aaa bbb" and "ccc". When the
    // current line is empty the unit is taken however wide it is, which is how an overlong word
    // stays whole.
    if (!current.isEmpty() && fm.horizontalAdvance(candidate.trimmed()) > width && unit.trimmed().size() > 0) {
      out.push_back(current);
      current = unit.trimmed().isEmpty() ? QString() : unit;
    } else {
      current = candidate;
    }
    i = j;
  }
  out.push_back(current);
  // Trailing spaces would otherwise count in the widths that DrawText uses to centre, right-align
  // and measure.
  for (auto& l : out) {
    while (l.endsWith(QLatin1Char(' '))) l.chop(1);
  }
  return out;
}

}  // namespace

// --- Impl ----------------------------------------------------------------------------------

Dc::Impl::~Impl() { End(); }

// The returned reference holds until End() or SetTarget(). Each call undoes the transform, clip,
// mode, smoothing and opacity that an earlier operation left behind; pen, brush and font are not
// reset, so an operation sets those it uses.
QPainter& Dc::Impl::Painter() {
  if (!painter) {
    painter = std::make_unique<QPainter>();
    if (device != nullptr) painter->begin(device);
  }
  // The clip is stored in device coordinates and QPainter reads a clip region through its current
  // transform. So the transform is cleared first, and the offset is applied only after the clip is
  // set.
  painter->resetTransform();
  painter->setClipping(false);
  if (state.hasClip) painter->setClipRegion(state.clip);
  painter->translate(Offset());
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setOpacity(1.0);
  return *painter;
}

// Qt needs a painter to be finished before its device is destroyed or handed on. Calling this
// twice does no harm, and a later Painter() call starts a new one.
void Dc::Impl::End() {
  if (painter) {
    if (painter->isActive()) painter->end();
    painter.reset();
  }
}

// Drawing methods test this before they ask for a painter, since without a device Painter() would
// hand back one that was never begun.
bool Dc::Impl::Usable() const { return device != nullptr && device->width() > 0 && device->height() > 0; }

// The copy is detached from the image, so a blit within one bitmap does not read pixels it has
// already written. A target without an image, such as a widget, gives a null image, and the blits
// then return false.
QImage Dc::Impl::Snapshot(const QRect& deviceRect) const {
  if (image == nullptr) return QImage();
  return image->copy(deviceRect);
}

// Painter() translates by the same offset, so clips and pixel reads line up with what is drawn.
QPoint Dc::Impl::ToDevice(int x, int y) const { return QPoint(x, y) + Offset(); }

// The old painter is ended before the pointers change, because it is still bound to the old
// device. newImage is null for a target whose pixels cannot be read back; mono decides how
// PrepareSource converts colours.
void Dc::Impl::SetTarget(QPaintDevice* newDevice, QImage* newImage, bool mono) {
  End();
  device = newDevice;
  image = newImage;
  monochrome = mono;
}

// --- Dc --------------------------------------------------------------------------------------

Dc::Dc() : impl_(std::make_unique<Impl>()) {}
Dc::Dc(const Font& font) : impl_(std::make_unique<Impl>(font)) {}
Dc::~Dc() = default;

// Only the 24 colour bits are kept, so 0xFF123456 is stored as 0x00123456. Like the other setters
// here, it returns the former value for the caller to put back later.
COLORREF Dc::SetTextColor(COLORREF color) { return std::exchange(impl_->state.text, color & 0x00FFFFFF); }
COLORREF Dc::GetTextColor() const { return impl_->state.text; }
COLORREF Dc::SetBkColor(COLORREF color) { return std::exchange(impl_->state.bk, color & 0x00FFFFFF); }
COLORREF Dc::GetBkColor() const { return impl_->state.bk; }
int Dc::SetBkMode(int mode) { return std::exchange(impl_->state.bkMode, mode); }
int Dc::GetBkMode() const { return impl_->state.bkMode; }
Brush Dc::SelectBrush(const Brush& brush) { return std::exchange(impl_->state.brush, brush); }
Pen Dc::SelectPen(const Pen& pen) { return std::exchange(impl_->state.pen, pen); }
Font Dc::SelectFont(const Font& font) { return std::exchange(impl_->state.font, font); }
const Brush& Dc::GetCurrentBrush() const { return impl_->state.brush; }
const Pen& Dc::GetCurrentPen() const { return impl_->state.pen; }
const Font& Dc::GetCurrentFont() const { return impl_->state.font; }

// Levels count from 1, so the returned number can be passed to RestoreDC as it is. The selected
// bitmap and the target are not part of the state and are not saved.
int Dc::SaveDC() {
  impl_->saved.push_back(impl_->state);
  return static_cast<int>(impl_->saved.size());
}

// A positive level names a saved state, a negative one counts back from the newest. The restored
// state and those saved after it are dropped: with three saved, -1 restores the third and leaves
// two, while 1 restores the first and leaves none.
bool Dc::RestoreDC(int level) {
  auto& saved = impl_->saved;
  if (saved.empty()) return false;
  // Level 0 wraps round to a huge index here and is turned down by the range check below.
  std::size_t index = level < 0 ? saved.size() - 1 : static_cast<std::size_t>(level - 1);
  if (level < 0) {
    const int back = -level;
    if (static_cast<std::size_t>(back) > saved.size()) return false;
    index = saved.size() - static_cast<std::size_t>(back);
  }
  if (index >= saved.size()) return false;
  impl_->state = saved[index];
  saved.resize(index);
  return true;
}

Point Dc::SetWindowOrg(int x, int y) { return std::exchange(impl_->state.windowOrg, Point{x, y}); }
Point Dc::GetWindowOrg() const { return impl_->state.windowOrg; }
Point Dc::OffsetWindowOrg(int dx, int dy) {
  Point old = impl_->state.windowOrg;
  impl_->state.windowOrg = Point{old.x + dx, old.y + dy};
  return old;
}
Point Dc::SetViewportOrg(int x, int y) { return std::exchange(impl_->state.viewportOrg, Point{x, y}); }
Point Dc::GetViewportOrg() const { return impl_->state.viewportOrg; }

Size Dc::GetSurfaceSize() const {
  if (impl_->device == nullptr) return {};
  return Size{impl_->device->width(), impl_->device->height()};
}

// The box is worked out in device coordinates, then moved back by the offset so that the caller
// gets it in logical ones.
Rect Dc::GetClipBox() const {
  QRect box(0, 0, GetSurfaceSize().cx, GetSurfaceSize().cy);
  if (impl_->state.hasClip) box = box.intersected(impl_->state.clip.boundingRect());
  return FromQRect(box.translated(-impl_->Offset()));
}

// The rectangle is converted with the origins in force now, so a later change of origin does not
// move the clip.
void Dc::IntersectClipRect(const Rect& rect) {
  const QPoint topLeft = impl_->ToDevice(rect.left, rect.top);
  const QRegion region(QRect(topLeft, QSize(rect.Width(), rect.Height())));
  if (impl_->state.hasClip) {
    impl_->state.clip = impl_->state.clip.intersected(region);
  } else {
    // Without a clip the whole surface counts as the old one, so the first clip is cut to the
    // surface.
    impl_->state.clip = region.intersected(QRect(0, 0, GetSurfaceSize().cx, GetSurfaceSize().cy));
    impl_->state.hasClip = true;
  }
}

void Dc::ExcludeClipRect(const Rect& rect) {
  // Subtracting needs a region to start from, so a context without a clip first gets one covering
  // the surface.
  if (!impl_->state.hasClip) {
    impl_->state.clip = QRegion(0, 0, GetSurfaceSize().cx, GetSurfaceSize().cy);
    impl_->state.hasClip = true;
  }
  const QPoint topLeft = impl_->ToDevice(rect.left, rect.top);
  impl_->state.clip = impl_->state.clip.subtracted(QRegion(QRect(topLeft, QSize(rect.Width(), rect.Height()))));
}

// The old clip is dropped first, so the rectangle replaces it instead of narrowing it. Null leaves
// the context unclipped, which hasClip keeps apart from a clip that is empty and lets nothing
// through.
void Dc::SelectClipRect(const Rect* rect) {
  impl_->state.hasClip = false;
  impl_->state.clip = QRegion();
  if (rect) IntersectClipRect(*rect);
}

void Dc::FillRect(const Rect& rect, const Brush& brush) {
  if (brush.IsNull() || rect.IsEmpty() || !impl_->Usable()) return;
  impl_->Painter().fillRect(ToQRect(rect), Q(brush.Color()));
}

void Dc::FillSolidRect(const Rect& rect, COLORREF color) {
  // An empty rectangle paints nothing, yet the background colour below still changes.
  FillRect(rect, Brush::Solid(color));
  impl_->state.bk = color & 0x00FFFFFF;  // as the system does: it sets the background colour
}

void Dc::FrameRect(const Rect& rect, const Brush& brush) {
  if (brush.IsNull() || rect.IsEmpty() || !impl_->Usable()) return;
  QPainter& p = impl_->Painter();
  const QColor c = Q(brush.Color());
  // Right and bottom are exclusive, so the last column and row are at right - 1 and bottom - 1 and
  // the frame lies wholly inside the rectangle.
  p.fillRect(QRect(rect.left, rect.top, rect.Width(), 1), c);
  p.fillRect(QRect(rect.left, rect.bottom - 1, rect.Width(), 1), c);
  p.fillRect(QRect(rect.left, rect.top, 1, rect.Height()), c);
  p.fillRect(QRect(rect.right - 1, rect.top, 1, rect.Height()), c);
}

void Dc::Rectangle(const Rect& rect) {
  if (rect.IsEmpty() || !impl_->Usable()) return;
  const Pen& pen = impl_->state.pen;
  // The border grows inwards from the edges and the brush fills what is left: for 0..10 with a pen
  // of 2 the fill covers 2..8. A null pen counts as width 0, so the brush then fills the full
  // rectangle.
  const int w = pen.IsNull() ? 0 : pen.Width();
  Rect inner{rect.left + w, rect.top + w, rect.right - w, rect.bottom - w};
  if (!impl_->state.brush.IsNull() && !inner.IsEmpty()) FillRect(inner, impl_->state.brush);
  if (w > 0) {
    QPainter& p = impl_->Painter();
    const QColor c = Q(pen.Color());
    p.fillRect(QRect(rect.left, rect.top, rect.Width(), w), c);
    p.fillRect(QRect(rect.left, rect.bottom - w, rect.Width(), w), c);
    p.fillRect(QRect(rect.left, rect.top, w, rect.Height()), c);
    p.fillRect(QRect(rect.right - w, rect.top, w, rect.Height()), c);
  }
}

void Dc::RoundRect(const Rect& rect, int ellipseWidth, int ellipseHeight) {
  if (rect.IsEmpty() || !impl_->Usable()) return;
  QPainter& p = CurvePainter(*impl_);
  // Half a pixel of inset puts a one-pixel outline on the pixel centres: for 0..10 the path runs
  // from 0.5 to 9.5 and the stroke covers exactly 0..10. The corner sizes are full ellipse axes
  // while Qt takes radii, hence the halves.
  p.drawRoundedRect(QRectF(rect.left + 0.5, rect.top + 0.5, rect.Width() - 1, rect.Height() - 1), ellipseWidth / 2.0,
                    ellipseHeight / 2.0);
}

void Dc::Ellipse(const Rect& rect) {
  if (rect.IsEmpty() || !impl_->Usable()) return;
  QPainter& p = CurvePainter(*impl_);
  // The same half-pixel inset as in RoundRect keeps a one-pixel outline inside the rectangle.
  p.drawEllipse(QRectF(rect.left + 0.5, rect.top + 0.5, rect.Width() - 1, rect.Height() - 1));
}

Point Dc::MoveTo(int x, int y) { return std::exchange(impl_->state.position, Point{x, y}); }

void Dc::LineTo(int x, int y) {
  // The position moves to the end point even when a null pen or an unusable target means that
  // nothing is drawn.
  const Point from = impl_->state.position;
  impl_->state.position = Point{x, y};
  const Pen& pen = impl_->state.pen;
  if (pen.IsNull() || !impl_->Usable()) return;
  QPainter& p = impl_->Painter();
  const QColor c = Q(pen.Color());
  const int w = pen.Width();
  // The number of pixels the pen covers before the line's own pixel: 0 for width 1, 1 for widths 2
  // and 3, 2 for width 4. An even pen therefore leans to the left and top.
  const int half = (w - 1) / 2 + (w % 2 == 0 ? 1 : 0);
  // The pixels of the line without its last one, each widened to the pen.
  int x0 = from.x;
  int y0 = from.y;
  const int dx = std::abs(x - x0);
  // Kept negative, as the error terms of the stepping loop below expect.
  const int dy = -std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1;
  const int sy = y0 < y ? 1 : -1;
  if (dx == 0 && dy == 0) return;
  // The end is pulled back one pixel towards the start to leave out the last pixel: from x = 2 to
  // 6 the fill covers 2..5, from 6 to 2 it covers 3..6.
  if (dy == 0 || dx == 0) {
    // Straight lines in one rectangle.
    const int left = std::min(x0, x0 == x ? x0 : (sx > 0 ? x - 1 : x + 1));
    const int right = std::max(x0, x0 == x ? x0 : (sx > 0 ? x - 1 : x + 1));
    const int top = std::min(y0, y0 == y ? y0 : (sy > 0 ? y - 1 : y + 1));
    const int bottom = std::max(y0, y0 == y ? y0 : (sy > 0 ? y - 1 : y + 1));
    if (dy == 0) {
      p.fillRect(QRect(left, top - half, right - left + 1, w), c);
    } else {
      p.fillRect(QRect(left - half, top, w, bottom - top + 1), c);
    }
    return;
  }
  // Bresenham's stepping, where one pass may move in x, in y or in both. From (0,0) to (4,2) err
  // starts at 4 - 2 = 2 and the pixels are (0,0), (1,1), (2,1) and (3,2); the loop stops on
  // reaching (4,2) without painting it.
  int err = dx + dy;
  while (!(x0 == x && y0 == y)) {
    p.fillRect(QRect(x0 - half, y0 - half, w, w), c);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void Dc::Polyline(const Point* points, int count) {
  // With fewer than two points even the current position stays as it was.
  if (count < 2) return;
  // Each segment leaves out its end and the next one starts there, so the joints are covered; the
  // very last point stays unpainted and becomes the current position.
  MoveTo(points[0]);
  for (int i = 1; i < count; ++i) LineTo(points[i]);
}

void Dc::DrawFocusRect(const Rect& rect) {
  if (rect.IsEmpty() || !impl_->Usable()) return;
  QPainter& p = impl_->Painter();
  // XOR with white inverts the dots, so drawing the same rectangle a second time removes it.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor white(255, 255, 255);
  for (int x = rect.left; x < rect.right; ++x) {
    // Dots go where x + y is even, so the pattern runs on evenly round the corners.
    if ((x + rect.top) % 2 == 0) p.fillRect(QRect(x, rect.top, 1, 1), white);
    // In a rectangle one pixel high both edges are the same row; a second XOR would wipe out the
    // first, so the bottom is skipped.
    if (rect.bottom - 1 != rect.top && (x + rect.bottom - 1) % 2 == 0)
      p.fillRect(QRect(x, rect.bottom - 1, 1, 1), white);
  }
  // The corners belong to the rows above, so the columns start one pixel in and end one early. The
  // check on the right edge does the same for a rectangle one pixel wide.
  for (int y = rect.top + 1; y < rect.bottom - 1; ++y) {
    if ((rect.left + y) % 2 == 0) p.fillRect(QRect(rect.left, y, 1, 1), white);
    if (rect.right - 1 != rect.left && (rect.right - 1 + y) % 2 == 0) p.fillRect(QRect(rect.right - 1, y, 1, 1), white);
  }
}

void Dc::InvertRect(const Rect& rect) {
  if (rect.IsEmpty() || !impl_->Usable()) return;
  QPainter& p = impl_->Painter();
  // XOR with white flips the colour bits, so a second call on the same rectangle restores it.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.fillRect(ToQRect(rect), QColor(255, 255, 255));
}

COLORREF Dc::SetPixel(int x, int y, COLORREF color) {
  if (!impl_->Usable()) return CLR_INVALID;
  // The return value is the colour asked for, not one read back, so a pixel that the clip holds
  // off reports it as well.
  impl_->Painter().fillRect(QRect(x, y, 1, 1), Q(color));
  return color;
}

COLORREF Dc::GetPixel(int x, int y) const {
  // Reading needs an image: a context that paints straight on a widget has none and returns
  // CLR_INVALID, as does a point outside the image. The clip plays no part.
  if (impl_->image == nullptr) return CLR_INVALID;
  const QPoint d = impl_->ToDevice(x, y);
  if (!impl_->image->rect().contains(d)) return CLR_INVALID;
  const QColor c = QColor::fromRgba(impl_->image->pixel(d));
  return RGB(c.red(), c.green(), c.blue());
}

void Dc::Draw3dRect(const Rect& rect, COLORREF topLeft, COLORREF bottomRight) {
  if (rect.IsEmpty() || !impl_->Usable()) return;
  QPainter& p = impl_->Painter();
  // The top and left edges stop one pixel short, which leaves the top right and bottom left
  // corners to the second colour.
  p.fillRect(QRect(rect.left, rect.top, rect.Width() - 1, 1), Q(topLeft));
  p.fillRect(QRect(rect.left, rect.top, 1, rect.Height() - 1), Q(topLeft));
  p.fillRect(QRect(rect.right - 1, rect.top, 1, rect.Height()), Q(bottomRight));
  p.fillRect(QRect(rect.left, rect.bottom - 1, rect.Width(), 1), Q(bottomRight));
}

// --- text ------------------------------------------------------------------------------------

TextMetrics Dc::GetTextMetrics() const { return impl_->state.font.Metrics(); }

// The text is measured as one line exactly as given, with mnemonic marks counted; the height is
// that of the font whatever the text.
Size Dc::GetTextExtent(const std::string& text) const {
  QFontMetrics fm(ToQFont(impl_->state.font));
  return Size{fm.horizontalAdvance(ToQ(text)), impl_->state.font.Metrics().height};
}

void Dc::TextOut(int x, int y, const std::string& text) {
  if (!impl_->Usable()) return;
  const QString q = ToQ(text);
  const QFont font = ToQFont(impl_->state.font);
  const QFontMetrics fm(font);
  const TextMetrics tm = impl_->state.font.Metrics();
  QPainter& p = impl_->Painter();
  if (impl_->state.bkMode == OPAQUE) p.fillRect(QRect(x, y, fm.horizontalAdvance(q), tm.height), Q(impl_->state.bk));
  p.setFont(font);
  p.setPen(Q(impl_->state.text));
  // y is the top of the text, but Qt places text by its baseline, so the ascent is added.
  p.drawText(QPoint(x, y + tm.ascent), q);
}

// The text is first turned into final lines, then measured and, unless DT_CALCRECT is set, drawn.
// In each case the result is the height of all the lines, even where the rectangle is lower or
// nothing can be drawn.
int Dc::DrawText(const std::string& text, Rect& rect, UINT format) {
  const QFont font = ToQFont(impl_->state.font);
  const QFontMetrics fm(font);
  const TextMetrics tm = impl_->state.font.Metrics();
  const std::string plain = (format & DT_NOPREFIX) ? text : StripPrefix(text);
  QString all = ToQ(plain);
  all.remove(QLatin1Char('\r'));
  // A tab becomes eight spaces wherever it stands; it does not line up to columns.
  if (format & DT_EXPANDTABS) all.replace(QLatin1Char('\t'), QStringLiteral("        "));
  std::vector<QString> lines;
  if (format & DT_SINGLELINE) {
    // Line breaks vanish without a space in their place: "a\nb" becomes "ab".
    all.replace(QLatin1Char('\n'), QString());
    lines.push_back(all);
  } else {
    // Empty parts are kept, so blank lines, and the one after a final line break, count towards
    // the height.
    for (const QString& line : all.split(QLatin1Char('\n'))) {
      if (format & DT_WORDBREAK) {
        for (QString& piece : WrapLine(line, fm, rect.Width(), (format & DT_EDITCONTROL) != 0)) {
          lines.push_back(piece);
        }
      } else {
        lines.push_back(line);
      }
    }
  }
  const int lineHeight = tm.height;
  const int totalHeight = lineHeight * static_cast<int>(lines.size());
  // Done after wrapping, so each line is shortened by itself, and before measuring, so the widths
  // below are those of the shortened text.
  if (format & DT_END_ELLIPSIS) {
    for (QString& line : lines) line = fm.elidedText(line, Qt::ElideRight, rect.Width());
  }
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
  // Measuring comes before the check for a usable target, so it also works on a context that has
  // nothing to draw on. The left and top stay put; the right edge may move in or out to the widest
  // line.
  if (format & DT_CALCRECT) {
    rect.right = rect.left + widest;
    rect.bottom = rect.top + totalHeight;
    return totalHeight;
  }
  if (!impl_->Usable()) return totalHeight;
  int y = rect.top;
  // Vertical placement applies to single-line text only; other text starts at the top. With a
  // height of 20 and a line of 14, centring begins 3 pixels down.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      y = rect.top + (rect.Height() - lineHeight) / 2;
    } else if (format & DT_BOTTOM) {
      y = rect.bottom - lineHeight;
    }
  }
  QPainter& p = impl_->Painter();
  // This clip goes to the painter and not into the state, so it ends with this call: the next
  // Painter() call sets the context's own clip again.
  if (!(format & DT_NOCLIP)) {
    const QPoint topLeft = impl_->ToDevice(rect.left, rect.top);
    QRegion clip(QRect(topLeft, QSize(rect.Width(), rect.Height())));
    if (impl_->state.hasClip) clip = clip.intersected(impl_->state.clip);
    // As in Painter(), a region in device coordinates has to be set without a transform, and the
    // offset is put back afterwards.
    p.resetTransform();
    p.setClipRegion(clip);
    p.translate(impl_->Offset());
  }
  p.setFont(font);
  for (const QString& line : lines) {
    const int width = fm.horizontalAdvance(line);
    int x = rect.left;
    if (format & DT_CENTER) {
      // A line wider than the rectangle gets a start left of it: width 20 in 10 begins at -5, and
      // the clip, if on, cuts both ends evenly.
      x = rect.left + (rect.Width() - width) / 2;
    } else if (format & DT_RIGHT) {
      x = rect.right - width;
    }
    if (impl_->state.bkMode == OPAQUE) p.fillRect(QRect(x, y, width, lineHeight), Q(impl_->state.bk));
    p.setPen(Q(impl_->state.text));
    p.drawText(QPoint(x, y + tm.ascent), line);
    y += lineHeight;
  }
  return totalHeight;
}

// --- bitmaps -----------------------------------------------------------------------------

Bitmap Dc::SelectBitmap(const Bitmap& bitmap) {
  Bitmap old = impl_->selected;
  impl_->selected = bitmap;
  // A null bitmap leaves the context without a target, so drawing calls do nothing until another
  // bitmap is selected.
  if (bitmap.IsNull()) {
    impl_->SetTarget(nullptr, nullptr, false);
  } else {
    QImage& image = BitmapImage(bitmap);
    impl_->SetTarget(&image, &image, bitmap.IsMonochrome());
  }
  return old;
}

const Bitmap& Dc::GetSelectedBitmap() const { return impl_->selected; }

namespace {

// The source pixels as they land in the destination: monochrome sources take
// the destination's colours, colour sources drawn into a mask become 0 or 1.
QImage PrepareSource(const Dc::Impl& source, const Dc::Impl& dest, const QRect& deviceRect) {
  QImage pixels = source.Snapshot(deviceRect);
  if (pixels.isNull()) return pixels;
  // Dark source pixels take the destination's text colour and light ones its background colour, so
  // the caller picks both by setting them on the destination beforehand.
  if (source.monochrome && !dest.monochrome) {
    pixels = pixels.convertToFormat(QImage::Format_RGB32);
    const QRgb zero = ToQColor(dest.state.text).rgb();
    const QRgb one = ToQColor(dest.state.bk).rgb();
    for (int y = 0; y < pixels.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
      for (int x = 0; x < pixels.width(); ++x) row[x] = (qGray(row[x]) >= 128) ? one : zero;
    }
  } else if (!source.monochrome && dest.monochrome) {
    pixels = pixels.convertToFormat(QImage::Format_RGB32);
    // Going into a mask, pixels that equal the source's background colour turn white and the rest
    // black. Setting that colour on the source is thus how a caller chooses what the mask leaves
    // out.
    const QRgb key = ToQColor(source.state.bk).rgb() & 0x00FFFFFF;
    for (int y = 0; y < pixels.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
      for (int x = 0; x < pixels.width(); ++x) row[x] = ((row[x] & 0x00FFFFFF) == key) ? 0xFFFFFFFF : 0xFF000000;
    }
  }
  return pixels;
}

}  // namespace

bool Dc::BitBlt(int x, int y, int width, int height, const Dc& source, int sx, int sy, DWORD rop) {
  if (!impl_->Usable() || width <= 0 || height <= 0) return false;
  QPainter& p = impl_->Painter();
  // These two codes and DSTINVERT return before the source is looked at, so they work even if it
  // has no image.
  if (rop == BLACKNESS || rop == WHITENESS) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(x, y, width, height), rop == BLACKNESS ? Qt::black : Qt::white);
    return true;
  }
  if (rop == DSTINVERT) {
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    // The mode inverts what is already there and ignores the fill colour, so black is only a
    // filler.
    p.fillRect(QRect(x, y, width, height), Qt::black);
    return true;
  }
  const QPoint s = source.impl().ToDevice(sx, sy);
  QImage pixels = PrepareSource(source.impl(), *impl_, QRect(s, QSize(width, height)));
  if (pixels.isNull()) return false;
  // The other codes combine colour bits, so an alpha channel is dropped first; a plain copy
  // carries it over.
  if (rop != SRCCOPY && pixels.hasAlphaChannel()) pixels = pixels.convertToFormat(QImage::Format_RGB32);
  QPainter& q = impl_->Painter();
  q.setCompositionMode(ModeOf(rop));
  q.drawImage(QPoint(x, y), pixels);
  return true;
}

bool Dc::StretchBlt(int x, int y, int width, int height, const Dc& source, int sx, int sy, int sw, int sh, DWORD rop) {
  if (!impl_->Usable() || width == 0 || height == 0 || sw == 0 || sh == 0) return false;
  const QPoint s = source.impl().ToDevice(sx, sy);
  QImage pixels = PrepareSource(source.impl(), *impl_, QRect(s, QSize(std::abs(sw), std::abs(sh))));
  if (pixels.isNull()) return false;
  // Opposite signs mirror the picture, while two negative sizes cancel out.
  const bool mirrorX = (width < 0) != (sw < 0);
  const bool mirrorY = (height < 0) != (sh < 0);
  if (mirrorX || mirrorY) pixels = pixels.mirrored(mirrorX, mirrorY);
  const int w = std::abs(width);
  const int h = std::abs(height);
  // A negative size extends back from the given point: x = 10 with width -4 covers 6..10.
  const int left = width < 0 ? x + width : x;
  const int top = height < 0 ? y + height : y;
  // Nearest-pixel scaling adds no mixed colours, so a mask stays purely black and white.
  pixels = pixels.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (rop != SRCCOPY && pixels.hasAlphaChannel()) pixels = pixels.convertToFormat(QImage::Format_RGB32);
  QPainter& p = impl_->Painter();
  p.setCompositionMode(ModeOf(rop));
  p.drawImage(QPoint(left, top), pixels);
  return true;
}

bool Dc::TransparentBlt(int x, int y, int width, int height, const Dc& source, int sx, int sy, int sw, int sh,
                        COLORREF keyColor) {
  if (!impl_->Usable() || width <= 0 || height <= 0 || sw <= 0 || sh <= 0) return false;
  const QPoint s = source.impl().ToDevice(sx, sy);
  // The pixels are taken as they are, without PrepareSource, so a monochrome source is not
  // recoloured here.
  QImage pixels = source.impl().Snapshot(QRect(s, QSize(sw, sh)));
  if (pixels.isNull()) return false;
  pixels = pixels.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = ToQColor(keyColor).rgb() & 0x00FFFFFF;
  for (int row = 0; row < pixels.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(row));
    for (int col = 0; col < pixels.width(); ++col) {
      // Zero is fully transparent, and Painter() leaves the blending mode on, so the destination
      // shows through at these pixels.
      if ((line[col] & 0x00FFFFFF) == key) line[col] = 0;
    }
  }
  // Scaling follows the keying and takes nearest pixels, so no blend of the key colour appears
  // along the edges.
  if (width != sw || height != sh) pixels = pixels.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  QPainter& p = impl_->Painter();
  p.drawImage(QPoint(x, y), pixels);
  return true;
}

void Dc::DrawImage(const Bitmap& picture, const Rect& destination, const Rect& source) {
  if (picture.IsNull() || !impl_->Usable() || destination.IsEmpty()) return;
  QPainter& p = impl_->Painter();
  // Unlike the blits, this scales with smoothing and blends the picture's alpha with what lies
  // beneath.
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(ToQRect(destination), BitmapImage(picture), ToQRect(source));
}

void Dc::DrawImage(const Bitmap& picture, int x, int y) {
  if (picture.IsNull()) return;
  DrawImage(picture, Rect{x, y, x + picture.Width(), y + picture.Height()},
            Rect{0, 0, picture.Width(), picture.Height()});
}

void Dc::DrawBitmap(const Bitmap& bitmap, int x, int y, COLORREF keyColor) {
  if (bitmap.IsNull() || !impl_->Usable()) return;
  MemoryDc source(bitmap);
  // CLR_NONE means there is no key colour, and the whole bitmap is copied.
  if (keyColor == CLR_NONE) {
    BitBlt(x, y, bitmap.Width(), bitmap.Height(), source, 0, 0, SRCCOPY);
  } else {
    TransparentBlt(x, y, bitmap.Width(), bitmap.Height(), source, 0, 0, bitmap.Width(), bitmap.Height(), keyColor);
  }
}

void Dc::DrawDisabled(const Bitmap& picture, int x, int y) {
  if (picture.IsNull() || !impl_->Usable()) return;
  const QImage& source = BitmapImage(picture);
  QImage highlight(source.size(), QImage::Format_ARGB32);
  QImage shadow(source.size(), QImage::Format_ARGB32);
  highlight.fill(Qt::transparent);
  shadow.fill(Qt::transparent);
  const QRgb light = ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)).rgb();
  const QRgb dark = ToQColor(GetSysColor(COLOR_BTNSHADOW)).rgb();
  for (int row = 0; row < source.height(); ++row) {
    for (int col = 0; col < source.width(); ++col) {
      const QRgb px = source.pixel(col, row);
      // Only pixels that are at least half opaque and darker than grey 192 count as drawn; light
      // areas and see-through ones leave no trace in either layer.
      const bool ink = qAlpha(px) >= 128 && qGray(px) < 192;
      if (ink) {
        highlight.setPixel(col, row, light);
        shadow.setPixel(col, row, dark);
      }
    }
  }
  QPainter& p = impl_->Painter();
  // The highlight goes first, one pixel down and to the right, so that the shadow covers it where
  // they overlap and the light shows only as a rim.
  p.drawImage(QPoint(x + 1, y + 1), highlight);
  p.drawImage(QPoint(x, y), shadow);
}

Bitmap Dc::MakeMask(const Bitmap& picture, COLORREF transparentColor) {
  if (picture.IsNull()) return Bitmap();
  const QImage& source = BitmapImage(picture);
  QImage mask(source.size(), QImage::Format_RGB32);
  const QRgb key = ToQColor(transparentColor).rgb() & 0x00FFFFFF;
  for (int row = 0; row < source.height(); ++row) {
    // Rows are read as QRgb, so the picture's image must have 32 bits per pixel.
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(row));
    auto* out = reinterpret_cast<QRgb*>(mask.scanLine(row));
    // White marks the transparent pixels and black the rest, the same sense that PrepareSource
    // uses for masks.
    for (int col = 0; col < source.width(); ++col) out[col] = ((in[col] & 0x00FFFFFF) == key) ? 0xFFFFFFFF : 0xFF000000;
  }
  return BitmapFromImage(std::move(mask), true);
}

// --- kinds ---------------------------------------------------------------------------------

MemoryDc::MemoryDc(const Dc*) {}

MemoryDc::MemoryDc(const Bitmap& bitmap) { SelectBitmap(bitmap); }

MemoryDc::~MemoryDc() { impl_->End(); }

namespace {

// What a context outside painting draws on: the window's overlay, shown over
// the client widget at its next paint.
QImage& Overlay(Window::Impl& w) {
  // The overlay keeps earlier drawing while the client's size stays the same; after a size change
  // it starts again fully transparent. The window must have a client widget here.
  if (w.paint.overlay.size() != w.client->size()) {
    w.paint.overlay = QImage(w.client->size(), QImage::Format_ARGB32_Premultiplied);
    w.paint.overlay.fill(Qt::transparent);
  }
  return w.paint.overlay;
}

}  // namespace

PaintDc::PaintDc(Window& window) : Dc(window.GetFont()) {
  Window::Impl& w = window.impl();
  // Qt lets a widget be painted only during its paint event, so outside one the drawing goes to
  // the overlay. The direct case has no image, so this context cannot then serve as the source of
  // a blit.
  if (w.client && w.paint.inPaint) {
    impl_->SetTarget(w.client.data(), nullptr, false);
  } else if (w.client) {
    impl_->SetTarget(&Overlay(w), &Overlay(w), false);
  }
  impl_->base = ClientOrigin(w);
  // Sent last because the handler may draw through this context and needs its target and origin in
  // place. The pointer is turned into a Dc pointer before it goes into the message, so the
  // receiver has to read it back as that type.
  if (impl_->Usable()) window.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(static_cast<Dc*>(this)), 0);
}

PaintDc::~PaintDc() { impl_->End(); }

ClientDc::ClientDc(Window& window) : Dc(window.GetFont()), window_(window) {
  Window::Impl& w = window.impl();
  // The overlay is used even while the window is painting, and unlike PaintDc no background erase
  // is sent.
  if (w.client) impl_->SetTarget(&Overlay(w), &Overlay(w), false);
  impl_->base = ClientOrigin(w);
}

ClientDc::~ClientDc() {
  // The painter must finish with the overlay before the repaint that will show it is requested.
  impl_->End();
  if (window_.impl().client) window_.impl().client->update();
}

SurfaceDc::SurfaceDc(platform::media::DrawSurface& surface) {
  // A surface with no area is not asked for pixels, and without them the context has no target and
  // draws nothing.
  std::uint8_t* pixels = surface.width > 0 && surface.height > 0 ? surface.Pixels() : nullptr;
  if (pixels != nullptr) {
    // The image wraps the surface's own memory without copying, so drawing lands there directly
    // and that memory has to outlive this context.
    impl_->ownImage = QImage(pixels, surface.width, surface.height, surface.stride, QImage::Format_RGB32);
    impl_->SetTarget(&impl_->ownImage, &impl_->ownImage, false);
  }
}

SurfaceDc::~SurfaceDc() { impl_->End(); }

}  // namespace ui
