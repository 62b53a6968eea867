#pragma once
// The device context: drawing with the system's rules over an image. Text
// colour and background mode, the selected pen, brush, font and bitmap, the
// current position, the window origin and the clip box are the context's
// state; SaveDC and RestoreDC keep and bring back all of it. Coordinates are
// logical: device = logical - window origin + viewport origin.
//
// Kinds: a memory context (CreateCompatibleDC: draws into its selected
// bitmap), the paint context of a window's WM_PAINT (PaintDc), a client
// context outside painting (ClientDc: what it draws shows until the window
// next paints), and a context over a video frame (SurfaceDc).
#include <memory>
#include <string>

#include "platform/media/VideoFrame.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/WinDefs.h"

namespace ui {

class Window;

class Dc {
 public:
  virtual ~Dc();
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;

  // --- state ------------------------------------------------------------------
  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const;
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const;
  int SetBkMode(int mode);  // TRANSPARENT or OPAQUE
  int GetBkMode() const;
  Brush SelectBrush(const Brush& brush);
  Pen SelectPen(const Pen& pen);
  Font SelectFont(const Font& font);
  const Brush& GetCurrentBrush() const;
  const Pen& GetCurrentPen() const;
  const Font& GetCurrentFont() const;
  int SaveDC();                // returns the level to restore
  bool RestoreDC(int level);   // -1 restores the last save
  Point SetWindowOrg(int x, int y);
  Point GetWindowOrg() const;
  Point OffsetWindowOrg(int dx, int dy);
  Point SetViewportOrg(int x, int y);
  Point GetViewportOrg() const;
  Rect GetClipBox() const;  // logical coordinates
  void IntersectClipRect(const Rect& rect);
  void ExcludeClipRect(const Rect& rect);
  void SelectClipRect(const Rect* rect);  // null removes the clip
  // The size of the surface in pixels.
  Size GetSurfaceSize() const;

  // --- shapes -------------------------------------------------------------------
  void FillRect(const Rect& rect, const Brush& brush);
  void FillSolidRect(const Rect& rect, COLORREF color);
  void FrameRect(const Rect& rect, const Brush& brush);
  // Outline with the pen inside the rectangle, filled with the brush.
  void Rectangle(const Rect& rect);
  void RoundRect(const Rect& rect, int ellipseWidth, int ellipseHeight);
  void Ellipse(const Rect& rect);
  Point MoveTo(int x, int y);
  Point MoveTo(Point p) { return MoveTo(p.x, p.y); }
  void LineTo(int x, int y);  // the end pixel is not drawn
  void LineTo(Point p) { LineTo(p.x, p.y); }
  void Polyline(const Point* points, int count);
  void DrawFocusRect(const Rect& rect);  // dotted XOR: drawing twice removes it
  void InvertRect(const Rect& rect);
  COLORREF SetPixel(int x, int y, COLORREF color);
  COLORREF GetPixel(int x, int y) const;
  // The embossed frames of buttons and group boxes (EDGE_ETCHED-like).
  void Draw3dRect(const Rect& rect, COLORREF topLeft, COLORREF bottomRight);

  // --- text ---------------------------------------------------------------------
  // At (x, y) as the top-left corner of the text cell; OPAQUE mode fills the cell.
  void TextOut(int x, int y, const std::string& text);
  // The DT_ flags; DT_CALCRECT changes rect and draws nothing. Returns the text height.
  int DrawText(const std::string& text, Rect& rect, UINT format);
  int DrawText(const std::string& text, const Rect& rect, UINT format) {
    Rect copy = rect;
    return DrawText(text, copy, format);
  }
  Size GetTextExtent(const std::string& text) const;
  TextMetrics GetTextMetrics() const;

  // --- bitmaps ------------------------------------------------------------------
  // The selected bitmap of a memory context (an empty one at first); drawing
  // goes into it. Returns the bitmap it replaced.
  Bitmap SelectBitmap(const Bitmap& bitmap);
  const Bitmap& GetSelectedBitmap() const;
  // Copies with a raster operation (SRCCOPY, SRCAND, SRCPAINT, SRCINVERT ...).
  // A monochrome source draws its 0 pixels in this context's text colour and
  // its 1 pixels in its background colour; a colour source drawn into a
  // monochrome bitmap gives 1 where it has the source context's background colour.
  bool BitBlt(int x, int y, int width, int height, const Dc& source, int sx, int sy, DWORD rop);
  bool StretchBlt(int x, int y, int width, int height, const Dc& source, int sx, int sy, int sw, int sh, DWORD rop);
  // Copies every source pixel except those of the key colour.
  bool TransparentBlt(int x, int y, int width, int height, const Dc& source, int sx, int sy, int sw, int sh,
                      COLORREF keyColor);
  // A picture with its alpha, the source rectangle scaled to the destination.
  void DrawImage(const Bitmap& picture, const Rect& destination, const Rect& source);
  void DrawImage(const Bitmap& picture, int x, int y);
  // A bitmap copied as it is (SRCCOPY) or, with a transparent key, without those pixels.
  void DrawBitmap(const Bitmap& bitmap, int x, int y, COLORREF keyColor = CLR_NONE);
  // The disabled look of a picture: its dark pixels embossed, once one pixel
  // down and right in COLOR_BTNHIGHLIGHT, then in place in COLOR_BTNSHADOW.
  void DrawDisabled(const Bitmap& picture, int x, int y);

  // A bitmap made from a colour bitmap: 1 (white) where it has the colour, 0 elsewhere.
  static Bitmap MakeMask(const Bitmap& picture, COLORREF transparentColor);

  struct Impl;
  Impl& impl() const { return *impl_; }

 protected:
  Dc();
  // Starting with this font (a window's) in place of the default one.
  explicit Dc(const Font& font);
  std::unique_ptr<Impl> impl_;
};

// CreateCompatibleDC: a memory context. Select a bitmap to draw into.
class MemoryDc : public Dc {
 public:
  explicit MemoryDc(const Dc* reference = nullptr);
  explicit MemoryDc(const Bitmap& bitmap);
  ~MemoryDc() override;
};

// The context of a WM_PAINT: constructed in OnPaint, it erases the background
// through WM_ERASEBKGND when the window asked for it. Outside painting it
// acts as a client context.
class PaintDc : public Dc {
 public:
  explicit PaintDc(Window& window);
  ~PaintDc() override;
};

// GetDC outside painting: what is drawn shows over the window until it paints next.
class ClientDc : public Dc {
 public:
  explicit ClientDc(Window& window);
  ~ClientDc() override;

 private:
  Window& window_;
};

// Over a video frame's pixels, in place (the per-frame draw hook); making it
// makes the surface's pixels.
class SurfaceDc : public Dc {
 public:
  explicit SurfaceDc(platform::media::DrawSurface& surface);
  ~SurfaceDc() override;
};

}  // namespace ui
