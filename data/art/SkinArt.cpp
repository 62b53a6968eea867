// Skins of the menu, title strips, slider and list header, and the two large
// pictures: the splash and the login background.
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "data/art/Glyphs.h"
#include "data/art/Recipes.h"

namespace art::recipes {
namespace {

QColor KeyColor(const ArtEntry& entry) {
  return QColor((entry.colorKey >> 16) & 0xFF, (entry.colorKey >> 8) & 0xFF, entry.colorKey & 0xFF);
}

// The slider's track rows: the thumb (10 high, 3 from the top) is centred on them.
constexpr qreal kTrackTop = 5.5;
constexpr qreal kTrackHeight = 4.0;

}  // namespace

QImage MenuStrip(const ArtEntry& entry) {
  QImage image(entry.Width(), entry.height, QImage::Format_RGB32);
  image.fill(style::Slate());
  return image.convertToFormat(QImage::Format_RGB888);
}

QImage MenuCheck(const ArtEntry& entry) {
  // Copied onto the menu strip at (2, 2), so its corners are the strip's colour.
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  p.setPen(Qt::NoPen);
  p.setBrush(style::Accent());
  p.drawRoundedRect(QRectF(0.5, 0.5, entry.Width() - 1, entry.height - 1), 3, 3);
  p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({{3.6, 7.2}, {6, 9.7}, {10.5, 4.4}}));
  p.end();
  return style::Flatten(image, style::Slate());
}

QImage TitleStrip(const ArtEntry& entry) {
  // Stretched sideways under white title text: a top hairline over slate.
  QImage image(entry.Width(), entry.height, QImage::Format_RGB32);
  image.fill(style::Slate());
  QPainter p(&image);
  p.fillRect(0, 0, entry.Width(), 1, style::SlateLine());
  p.fillRect(0, entry.height - 1, entry.Width(), 1, style::Ink());
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

QImage SliderChannel(const ArtEntry& entry, bool active) {
  // The slider takes the active channel's left end and the normal channel's
  // right end, and stretches the middle columns: the track is rounded at the
  // ends and straight in between.
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  p.setPen(Qt::NoPen);
  p.setBrush(active ? style::Accent() : QColor(0x5A, 0x66, 0x75));
  const qreal w = entry.Width();
  p.drawRoundedRect(QRectF(1, kTrackTop, w - 2, kTrackHeight), kTrackHeight / 2, kTrackHeight / 2);
  p.end();
  return style::Flatten(image, style::Ink());
}

QImage SliderThumb(const ArtEntry& entry, bool active) {
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  const QRectF disc(0.5, 0.5, entry.Width() - 1, entry.height - 1);
  if (active) {
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(style::Accent());
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
  } else {
    p.setPen(QPen(style::Accent(), 1.5));
    p.setBrush(Qt::white);
    p.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
  }
  p.end();
  // Shown over the slider's track, whose ground is Ink.
  return style::KeyOut(image, style::Ink(), KeyColor(entry));
}

QImage CheckAllImages(const ArtEntry& entry) {
  // Three 16 x 16 boxes on the colour key: partly checked, not all checked, all checked.
  QImage image(entry.Width(), entry.height, QImage::Format_RGB32);
  image.fill(KeyColor(entry));
  QPainter p(&image);
  for (int i = 0; i < entry.states; ++i) {
    const int x = i * entry.stateWidth;
    const QRect box(x + 2, 2, 12, 12);
    const bool all = i == 2;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(box, all ? style::Accent() : QColor(Qt::white));
    p.setPen(all ? style::AccentDark() : QColor(0x5A, 0x66, 0x75));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (i == 0) {
      p.fillRect(QRect(x + 5, 7, 6, 2), style::Accent());
    } else if (all) {
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({{x + 4.6, 8.2}, {x + 7.0, 10.6}, {x + 11.4, 5.4}}));
    }
  }
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

QImage Splash(const ArtEntry& entry) {
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  const QRectF card(0, 0, entry.Width(), entry.height);
  QPainterPath shape;
  shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  p.setClipPath(shape);
  p.fillRect(card, style::Ink());
  // A band of slate along the bottom, parted by a line of the accent colour.
  p.fillRect(QRectF(0, entry.height - 40, entry.Width(), 40), style::Slate());
  p.fillRect(QRectF(0, entry.height - 42, entry.Width(), 2), style::Accent());
  // The emblem on a soft disc, and small split layouts in the band: the many cameras of the program.
  p.setPen(Qt::NoPen);
  p.setBrush(style::Slate());
  p.drawEllipse(QPointF(115, 125), 78, 78);
  glyph::Lens(p, QRectF(55, 65, 120, 120), style::Accent(), style::Ink());
  QColor faint = style::SlateLine();
  int x = 24;
  for (int windows : {1, 4, 9, 10, 13, 16}) {
    glyph::SplitLayout(p, QRectF(x, entry.height - 28, 17, 17), windows, faint);
    x += 27;
  }
  p.setClipping(false);

  QFont title("DejaVu Sans");
  title.setPixelSize(50);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRectF(215, 78, 250, 64), Qt::AlignLeft | Qt::AlignVCenter, "Vistrel");
  QFont subtitle("DejaVu Sans");
  subtitle.setPixelSize(17);
  p.setFont(subtitle);
  p.setPen(style::GlyphMuted());
  p.drawText(QRectF(218, 142, 250, 28), Qt::AlignLeft | Qt::AlignVCenter, "Video surveillance client");
  p.fillRect(QRectF(219, 178, 56, 3), style::Accent());

  p.setPen(QPen(style::SlateLine(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  return image;
}

QImage LoginBackground(const ArtEntry& entry) {
  // Stretched over the 356 x 234 login dialog: a band for the title at the
  // top, a panel behind the name and password rows and the check boxes, and
  // the buttons below on the ground.
  QImage image = style::NewImage(entry.Width(), entry.height);
  QPainter p(&image);
  style::PrepareAntialiased(p);
  const qreal w = entry.Width();
  const qreal h = entry.height;
  p.fillRect(QRectF(0, 0, w, h), style::Ink());
  p.fillRect(QRectF(0, 0, w, 62), style::Slate());
  p.fillRect(QRectF(0, 62, w, 2), style::Accent());
  glyph::Lens(p, QRectF(112, 16, 30, 30), style::Accent(), style::Ink());
  p.setPen(QPen(style::SlateLine(), 1));
  p.setBrush(QColor(0x27, 0x30, 0x3A));
  p.drawRoundedRect(QRectF(40.5, 96.5, w - 81, 92), 6, 6);
  p.end();
  return image;
}

}  // namespace art::recipes
