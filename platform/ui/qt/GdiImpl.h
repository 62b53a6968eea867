#pragma once
// The Qt data behind the drawing objects.
#include <QFont>
#include <QImage>

#include "platform/ui/Gdi.h"

namespace ui {

struct Font::Data {
  LogFont log;
  QFont font;
  TextMetrics metrics;
  std::string face;
};

struct Bitmap::Data {
  QImage image;  // Format_RGB32, or Format_ARGB32_Premultiplied with alpha
  bool monochrome = false;
};

QImage& BitmapImage(const Bitmap& bitmap);
Bitmap BitmapFromImage(QImage image, bool monochrome = false);

}  // namespace ui
