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
  ~Impl();
  // The painter over the target, set up for the current origin and clip.
  QPainter& Painter();
  void End();
  bool Usable() const;
  QImage Snapshot(const QRect& deviceRect) const;
  QPoint ToDevice(int x, int y) const;
  void SetTarget(QPaintDevice* device, QImage* image, bool monochrome);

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
