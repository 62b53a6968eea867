#pragma once
// The state of a device context over a Qt paint device.
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRegion>
#include <memory>
#include <vector>

#include "platform/ui/Dc.h"

namespace ui {

struct DcState {
  DcState() = default;
  explicit DcState(const Font& startFont) : font(startFont) {}

  COLORREF text = 0;
  COLORREF bk = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  Brush brush = Brush::Solid(RGB(255, 255, 255));
  Pen pen;
  Font font;
  Point position;
  Point windowOrg;
  Point viewportOrg;
  bool hasClip = false;
  QRegion clip;  // device coordinates
};

struct Dc::Impl {
  Impl() = default;
  explicit Impl(const Font& font) : state(font) {}
  ~Impl();
  // The painter over the target, set up for the current origin and clip.
  QPainter& Painter();
  void End();
  bool Usable() const;
  QImage Snapshot(const QRect& deviceRect) const;
  QPoint ToDevice(int x, int y) const;
  // Device = logical - window origin + viewport origin + base.
  QPoint Offset() const {
    return base + QPoint(state.viewportOrg.x - state.windowOrg.x, state.viewportOrg.y - state.windowOrg.y);
  }
  void SetTarget(QPaintDevice* device, QImage* image, bool monochrome);

  // Where the logical origin lies on the device before the context's own
  // origins: a window's client origin on its client widget.
  QPoint base;
  QPaintDevice* device = nullptr;
  QImage* image = nullptr;  // the pixels, when the target is an image
  bool monochrome = false;
  std::unique_ptr<QPainter> painter;
  Bitmap selected;
  QImage ownImage;
  DcState state;
  std::vector<DcState> saved;
};

}  // namespace ui
