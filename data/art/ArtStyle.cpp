/*
 * Supplies the palette, state colours and image helpers for drawing art with QPainter. DrawStrip
 * lays state images side by side and hands the caller's draw function each slice's rectangle and
 * State, which DrawPlate, GlyphInk and GlyphAccent turn into colours. The scale returned by
 * BeginGlyph is meant for StrokePen, so that lines keep a minimum thickness. Flatten and KeyOut
 * turn a picture with alpha into a 24-bit one.
 */
#include "data/art/ArtStyle.h"

#include <QPainterPath>
#include <algorithm>

namespace art::style {

QColor Ink() { return QColor(0x1E, 0x25, 0x2E); }
QColor Slate() { return QColor(0x2F, 0x39, 0x44); }
QColor SlateRaised() { return QColor(0x3E, 0x4A, 0x59); }
QColor SlateLine() { return QColor(0x55, 0x62, 0x72); }
QColor Accent() { return QColor(0x04, 0x99, 0xD3); }
QColor AccentDark() { return QColor(0x03, 0x74, 0xA2); }
QColor Glyph() { return QColor(0xE6, 0xEB, 0xF0); }
QColor GlyphMuted() { return QColor(0x8B, 0x97, 0xA4); }
QColor Alert() { return QColor(0xE5, 0x48, 0x4D); }
QColor Go() { return QColor(0x2F, 0xA8, 0x6A); }
QColor Folder() { return QColor(0xF0, 0xB1, 0x3C); }
QColor Outline() { return QColor(0x1A, 0x20, 0x28); }

// This fixes the slice order of a strip: 0 normal, 1 hover, 2 pressed, 3 disabled. Any other index
// counts as normal.
State StateOfSlice(int slice) {
  switch (slice) {
    case 1:
      return State::Hover;
    case 2:
      return State::Pressed;
    case 3:
      return State::Disabled;
    default:
      return State::Normal;
  }
}

namespace {
constexpr qreal kGrid = 24.0;
constexpr qreal kStrokeUnits = 2.0;
constexpr qreal kMinStrokePixels = 1.5;
}  // namespace

// Moves the painter to the box and scales it so that 24 units span the box width; a 36-pixel box
// gives 1.5. The height plays no part. The transform stays on the painter, so callers save and
// restore around it, as DrawStrip does for each slice.
qreal BeginGlyph(QPainter& painter, const QRectF& box) {
  // The lower bound keeps the scale above zero for an empty box, since StrokePen divides by it.
  const qreal scale = std::max<qreal>(box.width() / kGrid, 1e-3);
  painter.translate(box.topLeft());
  painter.scale(scale, scale);
  return scale;
}

QPen StrokePen(qreal scale, const QColor& ink) {
  // The width is in grid units: at scale 1.5 it is 2 units, or 3 pixels, while at 0.5 it rises to
  // 3 units, which keeps 1.5 pixels.
  const qreal width = std::max(kStrokeUnits, kMinStrokePixels / scale);
  return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QImage NewImage(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it must be cleared before painting.
  image.fill(Qt::transparent);
  return image;
}

void PrepareAntialiased(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
}

void DrawPlate(QPainter& painter, const QRectF& rect, qreal radius, State state) {
  painter.save();
  painter.setPen(Qt::NoPen);
  switch (state) {
    case State::Normal:
      painter.setBrush(Slate());
      break;
    case State::Hover:
      painter.setBrush(SlateRaised());
      break;
    case State::Pressed:
      painter.setBrush(Accent());
      break;
    case State::Disabled: {
      QColor dim = Slate();
      dim.setAlpha(120);
      painter.setBrush(dim);
      break;
    }
  }
  painter.drawRoundedRect(rect, radius, radius);
  if (state == State::Hover) {
    // A fine accent ring tells hover from normal on light and dark bars alike.
    QColor ring = Accent();
    ring.setAlpha(190);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, 1.0));
    // The half-pixel inset keeps the 1-pixel ring inside the plate's rectangle.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  }
  painter.restore();
}

QColor GlyphInk(State state) {
  switch (state) {
    case State::Normal:
      return Glyph();
    case State::Hover:
    case State::Pressed:
      return Qt::white;
    case State::Disabled: {
      QColor muted = GlyphMuted();
      muted.setAlpha(150);
      return muted;
    }
  }
  return Glyph();
}

QColor GlyphAccent(State state) {
  if (state == State::Disabled) return GlyphInk(state);
  return Alert();
}

QImage DrawStrip(int sliceWidth, int height, int slices,
                 const std::function<void(QPainter&, const QRectF&, State)>& draw) {
  QImage image = NewImage(sliceWidth * slices, height);
  QPainter painter(&image);
  PrepareAntialiased(painter);
  for (int i = 0; i < slices; ++i) {
    painter.save();
    // The rectangle is in whole-image coordinates, so draw must position by it: slice 2 of a
    // 36-pixel strip starts at x 72.
    const QRectF slice(i * sliceWidth, 0, sliceWidth, height);
    painter.setClipRect(slice);
    draw(painter, slice, StateOfSlice(i));
    painter.restore();
  }
  return image;
}

QImage Flatten(const QImage& picture, const QColor& background) {
  QImage flat(picture.size(), QImage::Format_RGB32);
  flat.fill(background);
  QPainter painter(&flat);
  painter.drawImage(0, 0, picture);
  painter.end();
  return flat.convertToFormat(QImage::Format_RGB888);
}

// Pixels with alpha 128 or more are blended over blendOver; those at 127 or less become exactly
// the key colour, so no half-mixed key shades appear at the edges.
QImage KeyOut(const QImage& picture, const QColor& blendOver, const QColor& key) {
  const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
  const QImage blended = Flatten(source, blendOver).convertToFormat(QImage::Format_RGB32);
  QImage keyed(source.size(), QImage::Format_RGB32);
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      keyed.setPixel(x, y, qAlpha(source.pixel(x, y)) >= 128 ? blended.pixel(x, y) : key.rgb());
    }
  }
  return keyed.convertToFormat(QImage::Format_RGB888);
}

}  // namespace art::style
